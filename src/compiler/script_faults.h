#pragma once
// Containment of faults in compiled script code (i386 Windows only).
//
// While containment is on, a call made with call_contained that faults (an
// access violation, a division by zero, a stack overflow, ...) with the fault's
// address inside the script image, or inside the module that holds the
// builtins (a builtin the script called), comes back as a failed call instead
// of ending the process: the stack, the registers and the exception chain are
// as before the call, the save block of call_compiled is given back, and a
// spent stack guard page is set again, so a second overflow on the same
// thread is caught too. A fault anywhere else, or outside call_contained, is
// left alone and reaches the process's own handlers unchanged.

#include <cstdint>

class ScriptCompiler;

struct ScriptFault {
    uint32_t code;          // the exception code, e.g. 0xC0000005 for an access violation
    uintptr_t address;      // the faulting instruction
    uintptr_t function;     // the script function that was called
    uint32_t image_offset;  // address - image start; kOutsideImage for a builtin
};
constexpr uint32_t kOutsideImage = 0xFFFFFFFFu;

// Installs the process's handler (first in line) and the per-thread record;
// false when either cannot be had, and containment stays off. Calling it
// again while on does nothing.
bool start_containing_script_faults();
// Removes the handler. No contained call may be running on any thread.
void stop_containing_script_faults();

// call_compiled(compiler, function, args[0], ..., args[count - 1]) for up to
// four arguments. True with *result when the function returned (or when the
// call could not be set up: *result is then 0, as with call_compiled); false
// with *fault filled when it faulted and the fault was contained.
bool call_contained(ScriptCompiler* compiler, uintptr_t function, const uint32_t* args, int count,
                    uint32_t* result, ScriptFault* fault);
