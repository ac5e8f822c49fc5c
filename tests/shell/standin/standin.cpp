// A stand-in for the wrapped library: eight functions under the forwarded
// names (entered through standin_entry.S, which records the registers first),
// mixing both calling conventions so the module is seen to leave the stack to
// whoever owns it.
#include <cstring>

#include "shell/standin/standin_record.h"

namespace {
StandinRecord g_record;
StandinTextObserver g_observer = nullptr;

void take_text(const char* text) {
    g_record.text_pointer = text;
    if (text == nullptr) {
        g_record.text_length = 0;
        g_record.text[0] = '\0';
        return;
    }
    uint32_t n = 0;
    while (text[n] != '\0' && n < kStandinTextCapacity - 1) {
        g_record.text[n] = text[n];
        ++n;
    }
    g_record.text[n] = '\0';
    g_record.text_length = n;
}

uint32_t plain(int slot) {
    return standin_result(slot, g_record.calls[slot].arguments, kStandinSignatures[slot].arguments);
}

uint32_t __stdcall mci_send_command(uint32_t, uint32_t, uint32_t, uint32_t) {
    return plain(0);
}
uint32_t __stdcall time_begin_period(uint32_t) {
    return plain(1);
}
uint32_t __stdcall time_get_dev_caps(uint32_t, uint32_t) {
    return plain(2);
}
uint32_t __stdcall time_get_time() {
    return plain(3);
}
uint32_t __stdcall time_kill_event(uint32_t) {
    return plain(4);
}
uint32_t __cdecl time_set_event(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return plain(5);
}
uint32_t __stdcall text_out_dc0(uint32_t, uint32_t, const char* text, uint32_t) {
    if (g_observer != nullptr) g_observer(6, text);
    take_text(text);
    return standin_text_result(6, g_record.text_length);
}
uint32_t __cdecl get_text_width(const char* text) {
    if (g_observer != nullptr) g_observer(7, text);
    take_text(text);
    return standin_text_result(7, g_record.text_length);
}
}  // namespace

extern "C" {
// Where each entry stub goes after recording, in slot order.
void* standin_functions[kStandinFunctions] = {
    reinterpret_cast<void*>(mci_send_command),  reinterpret_cast<void*>(time_begin_period),
    reinterpret_cast<void*>(time_get_dev_caps), reinterpret_cast<void*>(time_get_time),
    reinterpret_cast<void*>(time_kill_event),   reinterpret_cast<void*>(time_set_event),
    reinterpret_cast<void*>(text_out_dc0),      reinterpret_cast<void*>(get_text_width),
};

// Called by the entry stubs with the block that pushfd and pushad left:
// edi esi ebp esp ebx edx ecx eax, eflags, then the return address and arguments.
void standin_capture(int slot, const uint32_t* saved) {
    StandinCall& call = g_record.calls[slot];
    ++call.count;
    call.edi = saved[0];
    call.esi = saved[1];
    call.ebp = saved[2];
    call.esp_inside = saved[3];
    call.ebx = saved[4];
    call.edx = saved[5];
    call.ecx = saved[6];
    call.eax = saved[7];
    call.eflags = saved[8];
    call.esp = saved[3] + 4;
    call.return_address = saved[9];
    std::memcpy(call.arguments, saved + 10, sizeof call.arguments);
}

__declspec(dllexport) StandinRecord* standin_record() {
    return &g_record;
}

__declspec(dllexport) void standin_observe_text(StandinTextObserver observer) {
    g_observer = observer;
}
}
