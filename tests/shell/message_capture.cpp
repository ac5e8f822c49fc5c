/*
 * Keeps the recorded calls in one process-wide list: capture_message_boxes empties it and
 * record_message_box appends to it, answering IDOK so that the caller goes on without waiting. The
 * five-byte jump is written once, and g_installed guards against a second write.
 */
#include "shell/message_capture.h"

#include <cstdint>
#include <cstring>

namespace {
std::vector<CapturedMessage> g_messages;
bool g_installed = false;

int WINAPI record_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    g_messages.push_back({owner, text ? text : "<null>", caption ? caption : "<null>", type});
    return IDOK;
}
}  // namespace

void capture_message_boxes() {
    g_messages.clear();
    if (g_installed) return;
    HMODULE user32 = LoadLibraryA("user32.dll");
    auto* target = reinterpret_cast<uint8_t*>(GetProcAddress(user32, "MessageBoxA"));
    DWORD old = 0;
    VirtualProtect(target, 5, PAGE_EXECUTE_READWRITE, &old);
    target[0] = 0xE9;  // jmp rel32
    // The operand counts from the end of the jump: a recorder at target + 0x105 gives 0x100.
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<uintptr_t>(record_message_box) -
                                             reinterpret_cast<uintptr_t>(target + 5));
    std::memcpy(target + 1, &rel, 4);
    VirtualProtect(target, 5, old, &old);
    FlushInstructionCache(GetCurrentProcess(), target, 5);
    g_installed = true;
}

const std::vector<CapturedMessage>& captured_messages() {
    return g_messages;
}
