// The compile's first error and the line it stands on.

#include "compiler/errors.h"

#include <cstdarg>
#include <cstdio>

#include "compiler/operator_table.h"

void fail(CompilerState& s, const uint8_t* where, const char* format, ...) {
    if (s.diag.failed) return;
    s.diag.failed = true;
    s.diag.where = where;
    va_list args;
    va_start(args, format);
    std::vsnprintf(s.diag.text, sizeof s.diag.text, format, args);
    va_end(args);
    // Clearing the level as well as the token matters because parse_binary loops on the level and
    // the argument loop tests the token.
    s.lexer.token = kTokEnd;
    s.lexer.level = kLevelNone;
}

int line_of(const CompilerState& s, const uint8_t* where) {
    if (where == nullptr || s.reader.source == nullptr) return 0;
    if (where > s.reader.end) where = s.reader.end;
    int line = 1;
    // Stops before `where` itself, so a newline byte is counted on the line it ends.
    for (const uint8_t* p = s.reader.source; p < where; ++p)
        if (*p == '\n') ++line;
    return line;
}
