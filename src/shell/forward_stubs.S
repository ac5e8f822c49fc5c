// The eight exports. Each hands the caller's call to the wrapped library's
// function of the same name, through its forward slot, with the stack, every
// register and the flags exactly as the caller left them: the wrapped
// functions' parameter lists and calling conventions are unknown, and
// registers may carry arguments.
//
// A slot is null when the wrapped library lacks that name. Such a call never
// jumps to the slot: it returns 0 in EAX and EDX and removes no arguments.
// Removing none is right for a caller that removes its own arguments; a caller
// that expects the callee to remove them finds ESP lower by the argument bytes,
// which a frame-pointer epilogue absorbs. Removing a guessed amount instead
// would leave a caller that pops its own arguments with ESP above its frame,
// and the next push would overwrite the caller's saved registers.
//
// Encodings are given for the fixed bytes; <slot> is the 32-bit absolute
// address of the slot (a relocation).

#include "shell/export_table.h"

    .intel_syntax noprefix
    .text

    .p2align 4
forward_missing:
    xor eax, eax                // 31 C0
    xor edx, edx                // 31 D2
    ret                         // C3

// Tail of every stub, with the caller's flags pushed and everything else as
// the caller left it: pop the flags and jump through the slot, or to
// forward_missing when the slot is null.
.macro JUMP_THROUGH_SLOT slot
    cmp dword ptr [_g_forward_slots + 4 * \slot], 0   // 83 3D <slot> 00
    je 9f                                             // 74 rel8
    popfd                                             // 9D
    jmp dword ptr [_g_forward_slots + 4 * \slot]      // FF 25 <slot>
9:  popfd                                             // 9D
    jmp forward_missing                               // EB/E9 rel
.endm

// Passed on untouched: the compare needs the flags, so they are kept around it.
.macro PASS_STUB name, slot, argument
    .globl _\name
    .p2align 4
_\name:
    pushfd                      // 9C
    JUMP_THROUGH_SLOT \slot
.endm

// Filtered: after pushfd and pushad the caller's ESP is EBP + 36 and the
// string argument k stands at [EBP + 36 + 4k]. thread_text_buffer and
// strip_markers are C code: they get a 16-byte aligned stack and a clear
// direction flag; pushad/popad and popfd give the caller's registers and flags
// back. Each thread has a buffer of its own (text_buffers.h). A null string,
// or no buffer for this thread, leaves the argument as it is.
.macro FILTER_STUB name, slot, argument
    .globl _\name
    .p2align 4
_\name:
    pushfd                                  // 9C
    pushad                                  // 60
    mov ebp, esp                            // 89 E5
    and esp, -16                            // 83 E4 F0
    cld                                     // FC
    call _thread_text_buffer                // E8 rel32: this thread's buffer, or 0
    mov ecx, [ebp + 36 + 4 * \argument]     // 8B 4D disp8: the caller's string
    test eax, eax                           // 85 C0
    jz 8f                                   // 74 rel8
    test ecx, ecx                           // 85 C9
    jz 8f                                   // 74 rel8
    mov ebx, eax                            // 89 C3: kept across the call
    sub esp, 4                              // 83 EC 04: 16-byte aligned at the call
    push ecx                                // 51: text
    push VESK2_TEXT_BUFFER_SIZE             // 68 00 78 00 00: out_size
    push eax                                // 50: out
    call _strip_markers                     // E8 rel32
    mov [ebp + 36 + 4 * \argument], ebx     // 89 5D disp8: the argument now names the copy
8:  mov esp, ebp                            // 89 EC
    popad                                   // 61
    JUMP_THROUGH_SLOT \slot
.endm

#define VESK2_STUB(slot, name, ordinal, kind, argument) kind##_STUB name, slot, argument;
VESK2_FORWARDED_EXPORTS(VESK2_STUB)
