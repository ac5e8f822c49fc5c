#pragma once
// A fault inside compiled code (a division by zero, a bad pointer) would end
// brix with the system's crash report. While a guard is in place such a fault
// instead gives one line on standard error and exit status 1.

#include <cstdint>

class ScriptCrashGuard {
  public:
    // `script` names the script in the message; `image` and `image_size` let
    // the message give the fault's offset in the image, as `brix dump` shows it.
    ScriptCrashGuard(const char* script, const uint8_t* image, uint32_t image_size);
    ~ScriptCrashGuard();
    ScriptCrashGuard(const ScriptCrashGuard&) = delete;
    ScriptCrashGuard& operator=(const ScriptCrashGuard&) = delete;
};
