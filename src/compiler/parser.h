#pragma once
// The expression and statement parsers, which emit code as they read.

#include <cstdint>

#include "compiler/compiler_state.h"

// A full expression: its value in EAX.
void parse_expression(CompilerState& s);
// Operators of level max_level and tighter.
void parse_binary(CompilerState& s, int max_level);
// One operand with its call suffix; `assign` allows name = expr.
void parse_unary(CompilerState& s, bool assign);
// One statement; `exit_chain` collects the jumps of 'break' (null outside a loop).
void parse_statement(CompilerState& s, uint32_t* exit_chain);
// Declarations and definitions: at the top level to the end of the input,
// or (local) the declarations at the head of a block.
void parse_definitions(CompilerState& s, bool local);
// Advances past a token that stands at a fixed place; fails at the end of input.
void skip_token(CompilerState& s, const char* expected, const uint8_t* opened);
