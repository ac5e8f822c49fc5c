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

// The areas start small and grow as they fill, up to the area size: these
// make room for `end` bytes of the code area, the data area or the name pool
// (with the slots and kind bytes of its offsets), or for `entries` entries of
// the word hash. The caller has checked that `end` is within the area size.
// False, with an error, when the heap refuses; the area is then unchanged.
bool grow_code(CompilerState& s, uint32_t end);
bool grow_data(CompilerState& s, uint32_t end);
bool grow_pool(CompilerState& s, uint32_t end);
bool take_hash(CompilerState& s, uint32_t entries);

inline bool code_fits(CompilerState& s, uint32_t end) {
    return end <= s.code.capacity || grow_code(s, end);
}
inline bool data_fits(CompilerState& s, uint32_t end) {
    return end <= s.data.capacity || grow_data(s, end);
}
inline bool pool_fits(CompilerState& s, uint32_t end) {
    return end <= s.names.capacity || grow_pool(s, end);
}
