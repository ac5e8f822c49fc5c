#pragma once
// A call made from assembly with every register and the flags set to chosen
// values, recording what the callee left. Offsets are shared with
// call_with_registers.S.

#define RC_FUNCTION 0
#define RC_ARGC 4
#define RC_ARGS 8
#define RC_IN_EAX 32
#define RC_IN_EBX 36
#define RC_IN_ECX 40
#define RC_IN_EDX 44
#define RC_IN_ESI 48
#define RC_IN_EDI 52
#define RC_IN_EBP 56
#define RC_IN_EFLAGS 60
#define RC_OUT_EAX 64
#define RC_OUT_EBX 68
#define RC_OUT_ECX 72
#define RC_OUT_EDX 76
#define RC_OUT_ESI 80
#define RC_OUT_EDI 84
#define RC_OUT_EBP 88
#define RC_OUT_EFLAGS 92
#define RC_ESP_AT_CALL 96
#define RC_ESP_AFTER 100

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

struct RegisterCall {
    uint32_t function;
    uint32_t argc;  // at most 6
    uint32_t args[6];
    uint32_t in_eax, in_ebx, in_ecx, in_edx, in_esi, in_edi, in_ebp, in_eflags;
    uint32_t out_eax, out_ebx, out_ecx, out_edx, out_esi, out_edi, out_ebp, out_eflags;
    uint32_t esp_at_call;  // ESP at the call instruction (arguments pushed)
    uint32_t esp_after;    // ESP when the callee had returned
};
static_assert(offsetof(RegisterCall, in_eax) == RC_IN_EAX, "layout shared with the assembly");
static_assert(offsetof(RegisterCall, in_eflags) == RC_IN_EFLAGS, "layout shared with the assembly");
static_assert(offsetof(RegisterCall, out_eflags) == RC_OUT_EFLAGS,
              "layout shared with the assembly");
static_assert(offsetof(RegisterCall, esp_after) == RC_ESP_AFTER, "layout shared with the assembly");

extern "C" RegisterCall g_register_call;
// Pushes args (last first), loads the registers and flags, calls, records.
extern "C" void call_with_registers();

// Arithmetic flags that popfd sets and a callee could disturb: CF PF AF ZF SF OF.
constexpr uint32_t kArithmeticFlags = 0x8D5;
// Bit 1 is always set, IF (0x200) is kept, TF and DF stay clear.
constexpr uint32_t kFlagsAllArithmeticSet = 0x202 | kArithmeticFlags;
constexpr uint32_t kFlagsAllArithmeticClear = 0x202;

inline RegisterCall& register_call_to(const void* function) {
    g_register_call = RegisterCall{};
    g_register_call.function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
    g_register_call.in_eax = 0xA0A0A0A0;
    g_register_call.in_ebx = 0xB1B2B3B4;
    g_register_call.in_ecx = 0xC1C2C3C4;
    g_register_call.in_edx = 0xD1D2D3D4;
    g_register_call.in_esi = 0x51515151;
    g_register_call.in_edi = 0xD1D1D1D1;
    g_register_call.in_ebp = 0xBEBEBEBE;
    g_register_call.in_eflags = kFlagsAllArithmeticSet;
    return g_register_call;
}
#endif
