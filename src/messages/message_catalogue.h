#pragma once
// Messages in two languages. The program formats its messages in English, as
// it always has; where the user reads Japanese, the formatted English text is
// matched against a table of English formats and given again in the Japanese
// format of the entry it matches, with the text each conversion stood for.
//
// A table entry's `english` is the program's printf format (conversions %s,
// %.*s, %c, %d, %i, %u, %x, %X with flags, width and the length letters l, z).
// Its `japanese` holds the same conversions in the same order, except that
// %t stands where the English %s (or %.*s) is itself a message (a compiler
// error inside "SCRIPT:LINE: ..."): that text is shown translated too. %%
// stands for a percent sign in both.

#include <cstddef>

struct MessagePair {
    const char* english;
    const char* japanese;
};

struct MessageTable {
    const MessagePair* pairs;
    size_t count;
};

// The Japanese of `english` (a whole formatted message, no line end), written
// to `out` (always terminated; a double-byte character cut by `out_size` is
// left out whole). Of the entries that match, the one with the most literal
// text wins, so "expected an expression, found '%c'" is preferred to
// "expected %s, found '%c'". False, and `english` copied, when no entry
// matches.
bool translate_message(const char* english, const MessageTable* tables, size_t table_count,
                       char* out, size_t out_size);

// The entry whose English format `english` matches, or null.
const MessagePair* find_message(const char* english, const MessageTable* tables,
                                size_t table_count);

// True when the two formats hold the same conversions in the same order (%t
// counting as %s): the check every table passes.
bool same_conversions(const char* english, const char* japanese);
