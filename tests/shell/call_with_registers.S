// call_with_registers: the caller side of the register tests. Everything is
// addressed absolutely through g_register_call, so no register is needed for
// it while the chosen values are loaded.
#include "shell/register_call.h"

    .intel_syntax noprefix
    .data
saved_esp:
    .long 0
    .text
    .globl _call_with_registers
    .p2align 4
_call_with_registers:
    push ebp
    push ebx
    push esi
    push edi
    mov [saved_esp], esp
    mov ecx, [_g_register_call + RC_ARGC]
1:  test ecx, ecx
    jz 2f
    push dword ptr [_g_register_call + RC_ARGS - 4 + 4 * ecx]
    dec ecx
    jmp 1b
2:  mov [_g_register_call + RC_ESP_AT_CALL], esp
    push dword ptr [_g_register_call + RC_IN_EFLAGS]
    popfd                       // the flags are the test's from here; mov leaves them
    mov eax, [_g_register_call + RC_IN_EAX]
    mov ebx, [_g_register_call + RC_IN_EBX]
    mov ecx, [_g_register_call + RC_IN_ECX]
    mov edx, [_g_register_call + RC_IN_EDX]
    mov esi, [_g_register_call + RC_IN_ESI]
    mov edi, [_g_register_call + RC_IN_EDI]
    mov ebp, [_g_register_call + RC_IN_EBP]
    call dword ptr [_g_register_call + RC_FUNCTION]
    mov [_g_register_call + RC_ESP_AFTER], esp
    mov [_g_register_call + RC_OUT_EAX], eax
    mov [_g_register_call + RC_OUT_EBX], ebx
    mov [_g_register_call + RC_OUT_ECX], ecx
    mov [_g_register_call + RC_OUT_EDX], edx
    mov [_g_register_call + RC_OUT_ESI], esi
    mov [_g_register_call + RC_OUT_EDI], edi
    mov [_g_register_call + RC_OUT_EBP], ebp
    pushfd
    pop dword ptr [_g_register_call + RC_OUT_EFLAGS]
    mov esp, [saved_esp]        // whatever the callee removed or left
    cld
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

    .bss
    .globl _g_register_call
    .p2align 2
_g_register_call:
    .space RC_ESP_AFTER + 4
