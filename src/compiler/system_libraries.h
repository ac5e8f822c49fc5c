#pragma once
// Names a script calls without defining them may be exported by kernel32.dll or
// user32.dll (searched in that order). Windows only finds anything.

#include <cstdint>

// Address of the exported function `name` (NUL-terminated), or 0. Sets
// *callee_removes to true for a function that removes its own arguments (every
// export except those whose names begin with "wsprintf"); leaves it otherwise.
uint32_t lookup_system_function(const char* name, bool* callee_removes);
