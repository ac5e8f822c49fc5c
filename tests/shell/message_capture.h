#pragma once
// Records the module's message boxes instead of showing them: the first bytes
// of USER32's MessageBoxA are overwritten, in this process, with a jump to a
// recorder, so every caller (the module included) lands there.

#include <windows.h>

#include <string>
#include <vector>

struct CapturedMessage {
    HWND owner;
    std::string text;  // bytes as given (code page 932)
    std::string caption;
    UINT type;
};

// Installs the recorder once per process; later calls only clear the list.
void capture_message_boxes();
const std::vector<CapturedMessage>& captured_messages();
