// The gate in front of the system functions a script calls (script_stack.h).
#include "runtime/script_stack.h"

#if defined(_WIN32) && defined(__i386__)
#define VESK2_TEXT(x) #x
#define VESK2_NUMBER(x) VESK2_TEXT(x)

__asm__(
    ".text\n"
    ".globl _rt_system_gate\n"
    "_rt_system_gate:\n"
    "    movl %fs:0x04, %ecx\n"                // the stack's top
    "    cmpl $_rt_system_gate, -4(%ecx)\n"    // marked: a script stack
    "    jne 1f\n"
    "    movl %fs:0xE0C, %ecx\n"               // its lowest address
    "    addl $" VESK2_NUMBER(VESK2_SCRIPT_STACK_ROOM) ", %ecx\n"
    "    cmpl %ecx, %esp\n"
    "    jb _rt_stack_refusal\n"
    "1:  jmp *%eax\n"
    ".globl _rt_stack_refusal\n"
    "_rt_stack_refusal:\n"
    "    ud2\n");
#endif
