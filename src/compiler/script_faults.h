#pragma once
// Containment of faults in compiled script code (i386 Windows only).
//
// While containment is on, a call made with call_contained that faults (an
// access violation, a division by zero, a stack overflow, ...) with the fault's
// address inside the script image, inside the module that holds the builtins
// (a builtin the script called), or inside the C library's copy while the
// builtin memcpy runs it, comes back as a failed call instead of ending the
// process: the stack, the registers and the exception chain are as before the
// call and the save block of call_compiled is given back. A fault anywhere
// else, or outside call_contained, is left alone and reaches whoever handles it
// (a system function's own handler, then the process's).
//
// The outermost contained call of a thread runs on a stack of the module's
// own (2 MB, kept for the thread's next calls). A script compiled with
// lookup_gated_system_function as its system lookup reaches the system only
// through doors that stop it, as a stack overflow of the script, while less
// than kScriptStackRoom bytes of that stack are left (runtime/script_stack.h):
// so a runaway recursion is stopped in the script's own code or at a door,
// never inside a system function, whatever the script calls on each level.
// A stack that overflowed is replaced; the thread's own stack is never used
// up by a script. Exceptions of the call that no one of its own frames
// handles go to the process's unhandled-exception filter, as on a fiber: the
// frames of the thread's own stack are not asked.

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
// Removes the handler and gives back every thread's script stack. No
// contained call may be running on any thread.
void stop_containing_script_faults();
// Gives back the calling thread's script stack (at the thread's end).
void release_thread_script_stack();

// The system lookup (ScriptCompiler::system_lookup) that leads every system
// function through the stack door: the address of a stub of the module's own
// in front of the function, or 0 when no library has the name.
uint32_t lookup_gated_system_function(const char* name, bool* callee_removes);

// call_compiled(compiler, function, args[0], ..., args[count - 1]) for up to
// four arguments. True with *result when the function returned (or when the
// call could not be set up: *result is then 0, as with call_compiled); false
// with *fault filled when it faulted and the fault was contained.
bool call_contained(ScriptCompiler* compiler, uintptr_t function, const uint32_t* args, int count,
                    uint32_t* result, ScriptFault* fault);
