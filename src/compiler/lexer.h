#pragma once
// The character reader and the lexer: characters from the source or a macro
// body, tokens for the parsers, identifiers interned in the name pool.

#include <cstdint>

#include "compiler/compiler_state.h"

// The next character into s.reader.current (-1 past the end of the source).
void read_macro_char(CompilerState& s);
inline void read_char(CompilerState& s) {
    if (s.reader.in_macro) return read_macro_char(s);
    if (s.reader.pos < s.reader.end) {
        s.reader.where = s.reader.pos;
        s.reader.current = *s.reader.pos++;
    } else {
        s.reader.where = s.reader.end;
        s.reader.current = -1;
    }
}
// When the current character is a backslash: replaces it by the character the
// escape stands for (\n, \xHH, or the next character itself).
void read_escape(CompilerState& s);
// The next token into s.lexer; the character after it stays current.
void next_token(CompilerState& s);

// The characters of a string literal from the current one up to its closing
// quote, escapes applied, into out[0, capacity): their number goes to *length.
// kQuote: the closing quote is current. kFull: one more character did not
// fit; with `can_resume` it is left unread (an escape too), so that a call
// with more room goes on where this one stopped. kOpen: the input ended first
// (or the compile had failed).
enum class LiteralEnd { kQuote, kFull, kOpen };
LiteralEnd read_literal(CompilerState& s, uint8_t* out, uint32_t capacity, bool can_resume,
                        uint32_t* length);
// Value of a decimal, 0-octal or 0x-hexadecimal number text, modulo 2^32.
uint32_t scan_integer(const char* text, uint32_t length);
