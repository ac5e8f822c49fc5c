#pragma once
// The compile's side of the observer (compile_observer.h): each hook puts what
// the lexer or parser meets into the observer's terms. Call them only when
// s.observer is set; they change nothing in the compile.

#include <cstdint>

#include "compiler/compiler_state.h"

// Whether the compile is observed; the module's usual compile (its log off) is
// not, so the hooks' code is laid out off the path it takes.
inline bool observed(const CompilerState& s) {
    return __builtin_expect(s.observer != nullptr, 0);
}

void observe_token(const CompilerState& s);
// `first` is reader_position() at the literal's first character, taken before
// the literal was read.
void observe_string_literal(const CompilerState& s, const uint8_t* opened, const uint8_t* first);
void observe_declared(const CompilerState& s, uint32_t p, SlotKind kind, const uint8_t* where);
void observe_function_value(const CompilerState& s, uint32_t p, const uint8_t* where);
// The byte the current character was read from: in the source or in a macro body.
const uint8_t* reader_position(const CompilerState& s);
