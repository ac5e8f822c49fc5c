// Entry of each stand-in function: keep the caller's registers and flags, let
// standin_capture record them with the stack, then continue in the C++ body
// with everything as it arrived.
    .intel_syntax noprefix
    .text

.macro ENTRY name, slot
    .globl _\name
    .p2align 4
_\name:
    pushfd
    pushad
    mov eax, esp                // the saved block
    mov ebp, esp
    and esp, -16
    sub esp, 8
    push eax
    push \slot
    cld
    call _standin_capture
    mov esp, ebp
    popad
    popfd
    jmp dword ptr [_standin_functions + 4 * \slot]
    .section .drectve
    .ascii " -export:\name"
    .text
.endm

ENTRY mciSendCommandA, 0
ENTRY timeBeginPeriod, 1
ENTRY timeGetDevCaps, 2
ENTRY timeGetTime, 3
#ifndef STANDIN_LACKS_TIME_KILL_EVENT
ENTRY timeKillEvent, 4
#endif
ENTRY timeSetEvent, 5
ENTRY TextOutDC0, 6
ENTRY GetTextWidth, 7
