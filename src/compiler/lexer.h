#pragma once
// The character reader and the lexer: characters from the source or a macro
// body, tokens for the parsers, identifiers interned in the name pool.

#include <cstdint>

#include "compiler/compiler_state.h"

// The next character into s.reader.current (-1 past the end of the source).
void read_char(CompilerState& s);
// When the current character is a backslash: replaces it by the character the
// escape stands for (\n, \xHH, or the next character itself).
void read_escape(CompilerState& s);
// The next token into s.lexer; the character after it stays current.
void next_token(CompilerState& s);
// Value of a decimal, 0-octal or 0x-hexadecimal number text, modulo 2^32.
uint32_t scan_integer(const char* text, uint32_t length);
// Records `length` bytes of pool text at `offset` + 1 as a word whose first
// occurrence is the space at `offset`, unless the word is known already.
void hash_word(CompilerState& s, uint32_t offset, uint32_t length);
