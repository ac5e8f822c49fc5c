/*
 * Turns a fault that reached no other handler into one line on standard error and an exit status.
 * The guard's constructor keeps the script's name and the image's range in file-wide variables,
 * since the system hands the filter nothing but the exception, and then installs the filter. There
 * is one set of these variables, so only one guard may stand at a time.
 */
#include "script_crash.h"

#include <windows.h>

#include <cstdio>

#include "commands.h"

namespace {

// Borrowed pointers: the name and the image must outlive the guard.
const char* g_script = nullptr;
const uint8_t* g_image = nullptr;
uint32_t g_image_size = 0;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;

const char* describe(DWORD code) {
    switch (code) {
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW:
            return "integer overflow in a division";
        case EXCEPTION_ACCESS_VIOLATION:
            return "access to memory that is not there";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        default:
            return "exception";
    }
}

// The end of the range is exclusive: with an image of 0x200 bytes at 0x500000, a fault at 0x500010
// gives offset 00000010, and one at 0x500200 counts as outside.
LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    const uint8_t* at = static_cast<const uint8_t*>(record->ExceptionAddress);
    std::fflush(stdout);
    if (g_image != nullptr && at >= g_image && at < g_image + g_image_size) {
        std::fprintf(stderr, "%s: the script crashed: %s (0x%08lX) at image offset %08lx\n",
                     g_script, describe(record->ExceptionCode),
                     static_cast<unsigned long>(record->ExceptionCode),
                     static_cast<unsigned long>(at - g_image));
    } else {
        std::fprintf(stderr, "%s: the script crashed: %s (0x%08lX) outside the script\n", g_script,
                     describe(record->ExceptionCode),
                     static_cast<unsigned long>(record->ExceptionCode));
    }
    std::fflush(stderr);
    ExitProcess(kExitScriptProblem);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

ScriptCrashGuard::ScriptCrashGuard(const char* script, const uint8_t* image, uint32_t image_size) {
    g_script = script;
    g_image = image;
    g_image_size = image_size;
    g_previous = SetUnhandledExceptionFilter(report_crash);
}

ScriptCrashGuard::~ScriptCrashGuard() {
    // The former filter goes back first, so that report_crash cannot run with the variables
    // already cleared.
    SetUnhandledExceptionFilter(g_previous);
    g_script = nullptr;
    g_image = nullptr;
    g_image_size = 0;
}
