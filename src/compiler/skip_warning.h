#pragma once
// The warning for a token the parser passes over by its position alone
// (CompileObserver::skipped): "expected ';', found 'return'". brix prints it
// among its warnings; the module's message box for a script that does not
// compile shows the one on an earlier line, most often the real mistake (a
// missing ';' before the line that fails). One wording for both.

#include <cstdint>

#include "compiler/compile_observer.h"

// The token the parser passed over, as the author wrote it.
struct SkippedToken {
    ObservedToken::Kind kind;
    const char* text;  // the name, keyword, spelling or number as written
    uint32_t length;
};

// The spelling of `token` as written: its name, its characters, or for a
// number the digits and letters (a character constant with its quotes) read
// from the source up to `source_end`. Writes at most `room` bytes, a
// terminator included, and gives the length.
uint32_t token_spelling(const ObservedToken& token, const uint8_t* source_end, char* out,
                        uint32_t room);

// Writes the warning for skipping `found` where `expected` belongs (the text
// skipped() was given) into `out` (at most `room` bytes, terminated, cut when
// it does not fit); false, writing nothing, when the skip is no mistake (the
// token is what the grammar wants, or `expected` names no punctuation).
bool word_skip_warning(const char* expected, const SkippedToken& found, char* out, uint32_t room);
