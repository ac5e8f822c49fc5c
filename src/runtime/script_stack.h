#pragma once
// The doors from script code into system code (i386 Windows only).
//
// A contained script call runs on a stack of the module's own (script_faults.h),
// whose top word holds the address of rt_system_gate as its mark. Code of the
// system may hold a lock of the system at any moment, so a stack overflow must
// never be taken inside it. Every way from the script into the system is
// therefore a door that first checks the room left on that stack: a system
// function the script calls by name is reached through rt_system_gate, and the
// builtins that call into the system (malloc, free and memcpy's library copy)
// check at their start. With less than kScriptStackRoom bytes left the door
// is refused: the script stops at rt_stack_refusal, an invalid instruction of
// this module, which the containment reports as the script's stack overflow.
// On any other stack (the game's own) the doors are always open.

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)

// What a system function may use below the door, and room for the
// exception dispatch on top of that (a macro too, for the gate's assembly).
#define VESK2_SCRIPT_STACK_ROOM 0x40000
constexpr uint32_t kScriptStackRoom = VESK2_SCRIPT_STACK_ROOM;

extern "C" {
// Jumped to instead of a system function, with the function's address in EAX
// and the stack exactly as the function expects it; changes ECX.
void rt_system_gate();
// The refused door: executing it faults with EXCEPTION_ILLEGAL_INSTRUCTION.
[[noreturn]] void rt_stack_refusal();
}

// True on the script stack with less than kScriptStackRoom bytes left.
inline bool script_stack_spent() {
    uintptr_t esp, top, bottom;
    __asm__ volatile(
        "movl %%esp, %0\n\t"
        "movl %%fs:0x04, %1\n\t"  // the stack's top (StackBase)
        "movl %%fs:0xE0C, %2"     // its lowest address (DeallocationStack)
        : "=r"(esp), "=r"(top), "=r"(bottom));
    const uintptr_t mark = reinterpret_cast<uintptr_t>(&rt_system_gate);
    return *reinterpret_cast<const uintptr_t*>(top - 4) == mark && esp - bottom < kScriptStackRoom;
}

// The mark a script stack's top word carries.
inline uintptr_t script_stack_mark() {
    return reinterpret_cast<uintptr_t>(&rt_system_gate);
}

#endif
