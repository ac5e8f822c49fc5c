/*
 * Written in assembly so that no compiler-generated code runs between loading the register
 * patterns, the call and storing the results; the C++ check then compares the stored values with
 * the same patterns.
 */
#include "compiler/exec_fixtures/register_probe.h"

#include <gtest/gtest.h>

// Each push lowers ESP by 4, so the same [esp+28] reads argument, function, then compiler. The
// result is pushed before EAX becomes the out pointer, which moves out from [esp+32] to [esp+36];
// ECX is reused only once stored.
__asm__(
    ".intel_syntax noprefix\n"
    ".text\n"
    ".globl _probe_call_compiled\n"
    "_probe_call_compiled:\n"
    "  push ebp\n"
    "  push ebx\n"
    "  push esi\n"
    "  push edi\n"
    // [esp+20] compiler, [esp+24] function, [esp+28] argument, [esp+32] out
    "  mov eax, [esp+32]\n"
    "  mov [eax+24], esp\n"
    "  push dword ptr [esp+28]\n"  // the argument
    "  push dword ptr [esp+28]\n"  // the function
    "  push dword ptr [esp+28]\n"  // the compiler
    "  mov ebx, 0x11111111\n"
    "  mov ecx, 0x22222222\n"
    "  mov edx, 0x33333333\n"
    "  mov esi, 0x44444444\n"
    "  mov edi, 0x55555555\n"
    "  mov ebp, 0x66666666\n"
    "  call _call_compiled\n"
    "  add esp, 12\n"
    "  push eax\n"
    "  mov eax, [esp+36]\n"
    "  mov [eax], ebx\n"
    "  mov [eax+4], ecx\n"
    "  mov [eax+8], edx\n"
    "  mov [eax+12], esi\n"
    "  mov [eax+16], edi\n"
    "  mov [eax+20], ebp\n"
    "  lea ecx, [esp+4]\n"
    "  mov [eax+28], ecx\n"
    "  pop eax\n"
    "  pop edi\n"
    "  pop esi\n"
    "  pop ebx\n"
    "  pop ebp\n"
    "  ret\n"
    ".att_syntax\n");

// ECX and EDX are checked too, though cdecl lets a callee change them.
void expect_registers_kept(const Registers& r) {
    EXPECT_EQ(r.ebx, 0x11111111u);
    EXPECT_EQ(r.ecx, 0x22222222u);
    EXPECT_EQ(r.edx, 0x33333333u);
    EXPECT_EQ(r.esi, 0x44444444u);
    EXPECT_EQ(r.edi, 0x55555555u);
    EXPECT_EQ(r.ebp, 0x66666666u);
    EXPECT_EQ(r.esp_after, r.esp_before);
}
