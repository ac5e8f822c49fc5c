#pragma once
// The three tables built after a compile: undefined names, globals, functions.

#include <cstdint>

#include "compiler/compiler_state.h"

struct SymbolCounts {
    uint32_t undefined;
    uint32_t data;
    uint32_t code;
    uint32_t arrays_size;
};
// First pass (block null): counts and gives the size of the block. Second
// pass: fills the block and the owner's three table pointers.
uint32_t collect_symbols(CompilerState& s, uint8_t* block, SymbolCounts& counts,
                         const uint8_t* image);
