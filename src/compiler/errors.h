#pragma once
// The compile's first error, and the guard on the parser's recursion depth.

#include <cstdint>

#include "compiler/compiler_state.h"

// Keeps the first error only; later calls do nothing. `where` is the source
// byte the error is reported at (its line goes with the message). The lexer
// then delivers only the end token, so every parser loop comes to an end.
void fail(CompilerState& s, const uint8_t* where, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// 1-based line of the source byte `where`; 0 for none.
int line_of(const CompilerState& s, const uint8_t* where);

// Deepest nesting of the recursive parser functions. Every recursive path
// passes only through guarded functions, so the depth counts parser frames.
// Measured: about 320 bytes a frame in the sanitizer build, under 100 in the
// module, so the deepest compile takes at most 128 KB of stack, half of the
// quarter of the loading thread's 1 MB it may use. In script terms: 400
// nested blocks, statements or unary operators, 200 nested parentheses or
// casts, 100 nested calls.
constexpr int kMaxParseDepth = 400;

// Counts one level of parser recursion for its scope; past the limit the
// compile fails (the caller sees s.diag.failed and returns).
struct DepthGuard {
    CompilerState& s;
    explicit DepthGuard(CompilerState& state) : s(state) {
        if (++s.parser.depth > kMaxParseDepth)
            fail(s, s.lexer.where, "nesting too deep (more than %d levels)", kMaxParseDepth);
    }
    ~DepthGuard() { --s.parser.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};
