#pragma once
// The temporary areas of one compile: name pool, data, code, slots and index.

#include <cstdint>

#include "compiler/compiler_state.h"

// Sets up `s` for compiling `source`: takes the areas and writes their fixed
// heads (keyword list, data pointer and base routine). False (and an error)
// when the source or the area size is unusable or a block cannot be taken.
bool start_state(CompilerState& s, ScriptCompiler* owner, const char* source, uint32_t length);
// Ends the use of the areas; the owner keeps them for its next compile.
void finish_state(CompilerState& s);
// Gives back the work areas an owner keeps.
void give_back_work_areas(ScriptCompiler& owner);
