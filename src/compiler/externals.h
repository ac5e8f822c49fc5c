#pragma once
// Names a script calls without defining them.

#include <cstdint>

#include "compiler/compiler_state.h"

// The routine the name of `slot` stands for: a builtin first, then a function
// of the system libraries. 0 when neither has it; *callee_removes is set for
// a function that removes its own arguments. A confined compile takes the
// checked builtins instead, and fails at `where` for a name that only a
// system library has.
uint32_t resolve_external(CompilerState& s, uint32_t slot, bool* callee_removes,
                          const uint8_t* where);
