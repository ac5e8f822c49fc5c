// Character reader and lexer: characters from the source or from a macro body,
// tokens for the parsers, identifiers interned in the name pool.
//
// While no macro body is being read, the lexer works on the source bytes
// themselves: a run of blanks, a comment, an identifier or a number is passed
// over in one loop instead of one read_char per character, and an identifier
// is hashed while it is scanned. Between tokens the reader is in the same
// state either way: the current character stands at reader.where, and
// reader.pos is the byte after it.

#include "compiler/lexer.h"

#include <cstring>

#include "compiler/errors.h"
#include "compiler/name_table.h"
#include "compiler/observer_hooks.h"
#include "compiler/operator_table.h"
#include "compiler/work_areas.h"

namespace {

constexpr uint8_t kMacroEnd = 0x02;  // ends every macro body in the pool

// Character classes: blanks are 9..13 and 32; identifiers are made of letters,
// digits and the underscore; bytes from 128 up belong to neither.
enum : uint8_t { kBlank = 1, kIdentifier = 2, kDigit = 4 };
struct CharClasses {
    uint8_t of[256];
};
constexpr CharClasses make_char_classes() {
    CharClasses t{};
    for (int c = 9; c <= 13; ++c) t.of[c] = kBlank;
    t.of[static_cast<uint8_t>(' ')] = kBlank;
    for (int c = 'A'; c <= 'Z'; ++c) t.of[c] = kIdentifier;
    for (int c = 'a'; c <= 'z'; ++c) t.of[c] = kIdentifier;
    for (int c = '0'; c <= '9'; ++c) t.of[c] = kIdentifier | kDigit;
    t.of[static_cast<uint8_t>('_')] = kIdentifier;
    return t;
}
constexpr CharClasses kClasses = make_char_classes();

// `c` is a character or -1.
bool in_class(int32_t c, uint8_t cls) {
    return static_cast<uint32_t>(c) < 256 && (kClasses.of[c] & cls) != 0;
}
bool is_blank(int32_t c) {
    return in_class(c, kBlank);
}
bool is_digit(int32_t c) {
    return in_class(c, kDigit);
}
bool is_ident(int32_t c) {
    return in_class(c, kIdentifier);
}
int hex_digit(int32_t c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool reading_source(const CompilerState& s) {
    return !s.reader.in_macro;
}

// Makes the source byte at `at` (or the end, at or past it) the current one.
void seek(CompilerState& s, const uint8_t* at) {
    if (at < s.reader.end) {
        s.reader.where = at;
        s.reader.current = *at;
        s.reader.pos = at + 1;
    } else {
        s.reader.where = s.reader.end;
        s.reader.current = -1;
        s.reader.pos = s.reader.end;
    }
}

// The first source byte from `from` on that is not in `cls`.
const uint8_t* skip_class(const CompilerState& s, const uint8_t* from, uint8_t cls) {
    while (from < s.reader.end && (kClasses.of[*from] & cls)) ++from;
    return from;
}

// The space before the text, the text and the space after it must fit in
// the pool's area; false (and an error) when they do not.
bool name_fits(CompilerState& s, uint32_t start, uint32_t length) {
    if (start + length + 2 > s.area_size) {
        fail(s, s.lexer.where, "the name pool is full (%u bytes)", s.area_size);
        return false;
    }
    return pool_fits(s, start + length + 2);
}

// The identifier whose `length` bytes of text stand after the space at the
// pool's end (`start`) gets its slot; the pool offset of the space before its
// first occurrence, or -1 after an error.
int64_t find_slot(CompilerState& s, uint32_t start, uint32_t length, uint32_t hash) {
    s.names.pool[start] = ' ';
    s.names.pool[start + 1 + length] = ' ';
    s.lexer.last_name = start + 1;
    s.lexer.last_name_length = length;
    const int64_t found = intern_word(s, start, length, hash);
    if (found < 0) {
        fail(s, s.lexer.where, "too many names: the symbol area is full (%u bytes)", s.area_size);
        return -1;
    }
    if (found >= kKeywordListLength) slot_flags(s, static_cast<uint32_t>(found)) |= kSlotIsName;
    return found;
}

// The identifier whose first character is the source byte `text`: scanned
// and hashed in one loop, then copied where the pool has room, the reader
// left on the byte after it. As intern_identifier. Inline in the lexer's
// loop, which reads a name in most of its tokens.
inline __attribute__((always_inline)) int64_t intern_source_identifier(CompilerState& s,
                                                                       const uint8_t* text) {
    const uint32_t start = s.names.pool_end;
    uint32_t hash = kWordHashStart;
    const uint8_t* end = text;
    for (; end < s.reader.end && (kClasses.of[*end] & kIdentifier); ++end)
        hash = word_hash_step(hash, *end);
    const uint32_t length = static_cast<uint32_t>(end - text);
    if (!name_fits(s, start, length)) return -1;
    uint8_t* copy = s.names.pool + start + 1;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) std::memcpy(copy + i, text + i, 4);
    for (; i < length; ++i) copy[i] = text[i];
    seek(s, end);
    return find_slot(s, start, length, hash);
}

// Reads the identifier starting at the current character into the pool just
// beyond its end and finds its slot. Returns the pool offset of the space
// before its first occurrence, or -1 after an error.
int64_t intern_identifier(CompilerState& s) {
    if (reading_source(s)) return intern_source_identifier(s, s.reader.where);
    const uint32_t start = s.names.pool_end;
    uint32_t length = 0;
    uint32_t hash = kWordHashStart;
    while (is_ident(s.reader.current)) {
        if (start + length + 2 >= s.area_size) {
            fail(s, s.lexer.where, "the name pool is full (%u bytes)", s.area_size);
            return -1;
        }
        if (!pool_fits(s, start + length + 2)) return -1;
        s.names.pool[start + 1 + length++] = static_cast<uint8_t>(s.reader.current);
        hash = word_hash_step(hash, static_cast<uint8_t>(s.reader.current));
        read_char(s);
    }
    if (!pool_fits(s, start + length + 2)) return -1;
    return find_slot(s, start, length, hash);
}

// Number token text: decimal, 0-prefixed octal or 0x-prefixed hexadecimal; the
// digits end at the first character that does not belong, and the rest of the
// run of identifier characters is read and ignored.
struct NumberText {
    uint32_t value = 0;
    uint32_t base = 10;
    bool digits_over = false;
    void take(int32_t c) {
        const int d = hex_digit(c);
        if (!digits_over && d >= 0 && static_cast<uint32_t>(d) < base)
            value = value * base + static_cast<uint32_t>(d);
        else
            digits_over = true;
    }
};

// The number whose first digit is the source byte `at`; the reader is left on
// the byte after its run of identifier characters.
uint32_t read_source_number(CompilerState& s, const uint8_t* at) {
    NumberText number;
    if (*at == '0') {
        ++at;
        number.base = 8;
        if (at < s.reader.end && (*at == 'x' || *at == 'X')) {
            ++at;
            number.base = 16;
        }
    }
    const uint8_t* end = skip_class(s, at, kIdentifier);
    for (; at < end; ++at) number.take(*at);
    seek(s, end);
    return number.value;
}

uint32_t read_number(CompilerState& s) {
    if (reading_source(s)) return read_source_number(s, s.reader.where);
    NumberText number;
    if (s.reader.current == '0') {
        read_char(s);
        number.base = 8;
        if (s.reader.current == 'x' || s.reader.current == 'X') {
            read_char(s);
            number.base = 16;
        }
    }
    for (; is_ident(s.reader.current); read_char(s)) number.take(s.reader.current);
    return number.value;
}

// The first byte equal to `byte` in [from, end), or null. A word at a time:
// the C library of some systems the module runs on reads a byte at a time.
const uint8_t* find_byte(const uint8_t* from, const uint8_t* end, uint8_t byte) {
    using Word = size_t;
    constexpr Word kOnes = ~Word{0} / 0xFF;
    constexpr Word kHighs = kOnes * 0x80;
    const Word pattern = kOnes * byte;
    while (static_cast<size_t>(end - from) >= sizeof(Word)) {
        Word word;
        std::memcpy(&word, from, sizeof word);
        word ^= pattern;
        if ((word - kOnes) & ~word & kHighs) break;  // a byte of the word is `byte`
        from += sizeof(Word);
    }
    for (; from < end; ++from)
        if (*from == byte) return from;
    return nullptr;
}

// The first "*/" whose '*' is at `from` or later: the byte after it, or null
// when the source ends first. Comments are full of '*', rarely of '/'.
const uint8_t* block_comment_end(const uint8_t* from, const uint8_t* end) {
    if (end - from < 2) return nullptr;
    for (const uint8_t* at = from + 1; at < end; ++at) {
        at = find_byte(at, end, '/');
        if (at == nullptr) return nullptr;
        if (at[-1] == '*') return at + 1;
    }
    return nullptr;
}

// The byte after the first newline from `from` on, or the end.
const uint8_t* line_end(const uint8_t* from, const uint8_t* end) {
    const uint8_t* newline = find_byte(from, end, '\n');
    return newline ? newline + 1 : end;
}

// After "/*" (the '*' current): past the first "*/" that follows.
void skip_block_comment(CompilerState& s, const uint8_t* opened) {
    if (reading_source(s)) {
        const uint8_t* closed = block_comment_end(s.reader.where + 1, s.reader.end);
        if (closed != nullptr) return seek(s, closed);
        fail(s, opened, "unterminated comment: expected '*/'");
        return;
    }
    read_char(s);
    for (;;) {
        if (s.reader.current == -1) {
            fail(s, opened, "unterminated comment: expected '*/'");
            return;
        }
        if (s.reader.current != '*') {
            read_char(s);
            continue;
        }
        while (s.reader.current == '*') read_char(s);
        if (s.reader.current == '/') {
            read_char(s);
            return;
        }
    }
}

// From the current character: past the next newline, or to the end.
void skip_line(CompilerState& s) {
    if (reading_source(s) && s.reader.current != -1)
        return seek(s, line_end(s.reader.where, s.reader.end));
    while (s.reader.current != '\n' && s.reader.current != -1) read_char(s);
    if (s.reader.current == '\n') read_char(s);
}

// '#' directive. Only #define does anything; every other directive line is
// skipped whole. The current character is the one after '#'.
void read_directive(CompilerState& s, const uint8_t* where) {
    if (s.reader.in_macro) {
        fail(s, where, "a directive cannot stand inside a macro body");
        return;
    }
    while (is_blank(s.reader.current)) read_char(s);
    if (!is_ident(s.reader.current) || is_digit(s.reader.current)) {
        fail(s, where, "expected a directive name after '#'");
        return;
    }
    static const char kDefine[] = "define";
    uint32_t length = 0;
    bool is_define = true;
    while (is_ident(s.reader.current)) {
        if (length >= 6 || s.reader.current != kDefine[length]) is_define = false;
        ++length;
        read_char(s);
    }
    if (!is_define || length != 6) {
        skip_line(s);
        return;
    }

    // #define NAME body: the name must be an identifier that is not in use yet.
    s.lexer.where = where;
    while (is_blank(s.reader.current)) read_char(s);
    const uint8_t* name_where = s.reader.where;
    if (!is_ident(s.reader.current) || is_digit(s.reader.current)) {
        fail(s, name_where, "expected a macro name after #define");
        return;
    }
    int64_t found = intern_identifier(s);
    if (found < 0) return;
    uint32_t p = static_cast<uint32_t>(found);
    if (p < kKeywordListLength) {
        fail(s, name_where, "#define of the keyword '%.*s'", slot_name_length(s, p),
             slot_name(s, p));
        return;
    }
    if (slot_flags(s, p) & kSlotUsedUndeclared) {
        // Those reads and stores went to the frame; they cannot become the body.
        fail(s, s.reader.source + first_undeclared_use(s, p),
             "'%.*s' is used before its #define on line %d", slot_name_length(s, p),
             slot_name(s, p), line_of(s, name_where));
        return;
    }
    if (slot_kind(s, p) == kSlotMacro) {
        fail(s, name_where, "'%.*s' is already a macro", slot_name_length(s, p), slot_name(s, p));
        return;
    }
    if (slot_kind(s, p) != kSlotUnknown || forward_chain(s, p) != 0) {
        fail(s, name_where, "#define of '%.*s', which is already in use", slot_name_length(s, p),
             slot_name(s, p));
        return;
    }

    // Body: a space, the rest of the line, the newline and the end marker.
    const uint32_t space = s.names.pool_end;
    uint32_t at = space + 1;
    while (s.reader.current != '\n' && s.reader.current != -1) {
        if (s.reader.current == 0 || s.reader.current == kMacroEnd) {
            fail(s, s.reader.where, "a #define body cannot hold the byte 0x%02X",
                 static_cast<unsigned>(s.reader.current));
            return;
        }
        if (at + 2 >= s.area_size) {
            fail(s, name_where, "the name pool is full (%u bytes)", s.area_size);
            return;
        }
        if (!pool_fits(s, at + 1)) return;
        s.names.pool[at++] = static_cast<uint8_t>(s.reader.current);
        read_char(s);
    }
    if (at + 2 > s.area_size) {
        fail(s, name_where, "the name pool is full (%u bytes)", s.area_size);
        return;
    }
    if (!pool_fits(s, at + 2)) return;
    s.names.pool[space] = ' ';
    s.names.pool[at++] = '\n';
    s.names.pool[at++] = kMacroEnd;
    extend_pool(s, at);
    set_slot_kind(s, p, kSlotMacro);
    slot_value(s, p) = 1;
    macro_body(s, p) = space + 1;
    if (observed(s)) observe_declared(s, p, kSlotMacro, name_where);

    // Words of the body count as occurrences for later look-ups: a word
    // between two spaces is found there first.
    uint32_t word = space;
    for (uint32_t i = space + 1; i < at; ++i) {
        if (s.names.pool[i] == ' ') {
            hash_word(s, word, i - word - 1);
            word = i;
        }
    }
    if (s.reader.current == '\n') read_char(s);
}

}  // namespace

void read_macro_char(CompilerState& s) {
    const uint8_t byte = s.names.pool[s.reader.macro_pos++];
    if (byte == kMacroEnd) {
        s.reader.current = s.reader.macro_saved_char;
        s.reader.where = s.reader.macro_where;
        s.reader.in_macro = false;
    } else {
        s.reader.current = byte;
    }
}

void read_escape(CompilerState& s) {
    if (s.reader.current != '\\') return;
    read_char(s);
    if (s.reader.current == 'n') {
        s.reader.current = 10;
    } else if (s.reader.current == 'x') {
        // Exactly two characters follow; the hexadecimal digits among them
        // from the first on give the value ("\x4g" is 4, "\xg1" is 0).
        char text[] = "0xff";  // the two characters go over "ff"
        for (int i = 2; i < 4; ++i) {
            read_char(s);
            text[i] = static_cast<char>(s.reader.current);
        }
        s.reader.current = static_cast<int32_t>(scan_integer(text, 4));
    }
    // Every other character stands for itself, -1 included (the caller
    // reports the end of input).
}

LiteralEnd read_literal(CompilerState& s, uint8_t* out, uint32_t capacity, bool can_resume,
                        uint32_t* length) {
    uint32_t n = 0;
    for (;;) {
        if (s.diag.failed) break;
        if (reading_source(s) && s.reader.current != -1 && s.reader.current != '"' &&
            s.reader.current != '\\') {
            // Plain bytes up to the next quote, backslash or the end, at once.
            const uint8_t* from = s.reader.where;
            const uint8_t* end = from;
            while (end < s.reader.end && *end != '"' && *end != '\\') ++end;
            const uint32_t run = static_cast<uint32_t>(end - from);
            if (run > capacity - n) {
                *length = n;
                return LiteralEnd::kFull;
            }
            std::memcpy(out + n, from, run);
            n += run;
            seek(s, end);
            continue;
        }
        if (s.reader.current == -1) break;
        if (s.reader.current == '"') {
            *length = n;
            return LiteralEnd::kQuote;
        }
        if (can_resume && n >= capacity) {
            *length = n;
            return LiteralEnd::kFull;
        }
        read_escape(s);
        if (s.reader.current == -1) break;
        if (n >= capacity) {
            *length = n;
            return LiteralEnd::kFull;
        }
        out[n++] = static_cast<uint8_t>(s.reader.current);
        read_char(s);
    }
    *length = n;
    return LiteralEnd::kOpen;
}

uint32_t scan_integer(const char* text, uint32_t length) {
    uint32_t i = 0, value = 0, base = 10;
    if (length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (length >= 1 && text[0] == '0') {
        base = 8;
        i = 1;
    }
    for (; i < length; ++i) {
        int d = hex_digit(static_cast<unsigned char>(text[i]));
        if (d < 0 || static_cast<uint32_t>(d) >= base) break;
        value = value * base + static_cast<uint32_t>(d);
    }
    return value;
}

namespace {

// The first byte from `from` on that is no blank. Most tokens follow no
// blank or a single one, so the first two bytes are looked at one by one
// before the loop; in it, indentation goes four spaces at a time.
const uint8_t* skip_blanks(const uint8_t* from, const uint8_t* end) {
    const auto blank_at = [end](const uint8_t* at) {
        return at != end && (kClasses.of[*at] & kBlank) != 0;
    };
    if (!blank_at(from)) return from;
    if (!blank_at(++from)) return from;
    for (++from;; ++from) {
        uint32_t four;
        while (end - from >= 4 && (std::memcpy(&four, from, 4), four == 0x20202020u)) from += 4;
        if (!blank_at(from)) return from;
    }
}

// A name was read whose slot is the macro p: its body is read from here on.
// False after an error.
bool open_macro(CompilerState& s, uint32_t p) {
    if (s.reader.in_macro) {
        fail(s, s.lexer.where, "macro '%.*s' is used inside the body of macro '%.*s'",
             slot_name_length(s, p), slot_name(s, p), slot_name_length(s, s.reader.macro_slot),
             slot_name(s, s.reader.macro_slot));
        return false;
    }
    s.reader.macro_saved_char = s.reader.current;
    s.reader.macro_where = s.reader.where;
    s.reader.macro_slot = p;
    s.reader.macro_pos = macro_body(s, p);
    s.reader.in_macro = true;
    read_char(s);
    return true;
}

// The token when no macro body is read and no error was met, straight from
// the source bytes: blanks and comments before it are passed over in loops of
// their own, and the reader's state is written at the token's first byte and
// after its end only. True when the token is complete; false when read_token
// goes on from the reader's state, which is then the same as its own loop
// would have reached: at the end of the source, at a directive, a character
// constant or an unterminated comment, after the name of a macro (its body
// open) or after an error.
bool read_source_token(CompilerState& s) {
    const uint8_t* p = s.reader.where;
    const uint8_t* const end = s.reader.end;
    for (;;) {
        p = skip_blanks(p, end);
        if (end - p < 2 || *p != '/') break;
        if (p[1] == '*') {
            const uint8_t* closed = block_comment_end(p + 2, end);
            if (closed == nullptr) break;
            p = closed;
        } else if (p[1] == '/') {
            p = line_end(p + 2, end);
        } else {
            break;
        }
    }
    seek(s, p);
    s.lexer.where = p;
    if (p == end) return false;
    const uint8_t c = *p;
    const uint8_t cls = kClasses.of[c];
    s.lexer.level = kLevelNone;
    s.lexer.token = c;
    if (cls & kIdentifier) {
        if (cls & kDigit) {
            s.lexer.value = static_cast<int32_t>(read_source_number(s, p));
            s.lexer.token = kTokNumber;
            return true;
        }
        const int64_t found = intern_source_identifier(s, p);
        if (found < 0) return false;
        const uint32_t slot = static_cast<uint32_t>(found);
        s.lexer.token = static_cast<int32_t>(256 + 8 * slot);
        if (slot < kKeywordListLength || slot_kind(s, slot) != kSlotMacro) return true;
        open_macro(s, slot);
        return false;
    }
    const int32_t next = end - p >= 2 ? p[1] : -1;
    if (c == '#' || c == '\'' || (c == '/' && next == '*')) return false;
    const OperatorRow* row = find_operator(c, next);
    s.lexer.value = row ? static_cast<int32_t>(row->value) : 0;
    s.lexer.level = row ? row->level : kLevelNone;
    if (row && row->second == next) {
        s.lexer.token = kTokTwoChar;
        seek(s, p + 2);
    } else {
        seek(s, p + 1);
    }
    return true;
}

// Every token read_source_token leaves, a character at a time. Kept out of
// next_token, whose usual path then needs few registers.
__attribute__((noinline)) void read_token(CompilerState& s) {
    for (;;) {
        const int32_t c = s.reader.current;
        s.lexer.where = s.reader.where;
        if (c == -1 || s.diag.failed) {
            s.lexer.token = kTokEnd;
            s.lexer.value = 0;
            s.lexer.level = kLevelNone;
            return;
        }
        if (is_blank(c)) {
            if (reading_source(s))
                seek(s, skip_class(s, s.reader.where + 1, kBlank));
            else
                read_char(s);
            continue;
        }
        if (c == '#') {
            const uint8_t* where = s.lexer.where;
            read_char(s);
            read_directive(s, where);
            continue;
        }
        s.lexer.level = kLevelNone;
        s.lexer.token = c;
        if (is_ident(c)) {
            if (is_digit(c)) {
                s.lexer.value = static_cast<int32_t>(read_number(s));
                s.lexer.token = kTokNumber;
                return;
            }
            int64_t found = intern_identifier(s);
            if (found < 0) continue;  // failed: the loop returns the end token
            const uint32_t p = static_cast<uint32_t>(found);
            s.lexer.token = static_cast<int32_t>(256 + 8 * p);
            if (p < kKeywordListLength || slot_kind(s, p) != kSlotMacro) return;
            open_macro(s, p);
            continue;
        }
        read_char(s);
        if (c == '\'') {
            const uint8_t* where = s.lexer.where;
            s.lexer.token = kTokNumber;
            read_escape(s);
            if (s.reader.current == -1) {
                fail(s, where, "unterminated character constant");
                continue;
            }
            s.lexer.value = s.reader.current;
            read_char(s);  // taken for the closing quote
            if (s.reader.current == -1) {
                fail(s, where, "unterminated character constant");
                continue;
            }
            if (observed(s)) s.observer->character_constant(s.lexer.value, s.reader.current, where);
            read_char(s);
            return;
        }
        if (c == '/' && s.reader.current == '*') {
            skip_block_comment(s, s.lexer.where);
            continue;
        }
        if (c == '/' && s.reader.current == '/') {
            skip_line(s);
            continue;
        }
        const OperatorRow* row = find_operator(c, s.reader.current);
        s.lexer.value = row ? static_cast<int32_t>(row->value) : 0;
        s.lexer.level = row ? row->level : kLevelNone;
        if (row && row->second == s.reader.current) {
            read_char(s);
            s.lexer.token = kTokTwoChar;
        }
        return;
    }
}

}  // namespace

void next_token(CompilerState& s) {
    if (!reading_source(s) || s.diag.failed || !read_source_token(s)) read_token(s);
    if (observed(s)) observe_token(s);
}
