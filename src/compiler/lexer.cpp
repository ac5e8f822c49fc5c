// Character reader and lexer: characters from the source or from a macro body,
// tokens for the parsers, identifiers interned in the name pool.

#include <cstring>

#include "compiler/compiler_state.h"
#include "compiler/operator_table.h"

namespace {

constexpr uint8_t kMacroEnd = 0x02;  // ends every macro body in the pool

bool is_blank(int32_t c) {
    return (c >= 9 && c <= 13) || c == ' ';
}
bool is_digit(int32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ident(int32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_';
}
int hex_digit(int32_t c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t hash_text(const uint8_t* text, uint32_t length) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (uint32_t i = 0; i < length; ++i) h = (h ^ text[i]) * 16777619u;
    return h;
}

// Pool offset of the space before the first occurrence of the word, or -1.
int64_t find_word(const CompilerState& s, const uint8_t* text, uint32_t length) {
    for (uint32_t i = hash_text(text, length) & s.word_hash_mask;; i = (i + 1) & s.word_hash_mask) {
        uint32_t entry = s.word_hash[i];
        if (entry == 0) return -1;
        const uint8_t* word = s.name_pool + entry;  // entry is offset + 1
        if (std::memcmp(word, text, length) == 0 && word[length] == ' ') return entry - 1;
    }
}

// Whether the pool bytes can be the text of an identifier: only such words are
// ever looked up.
bool is_identifier_text(const uint8_t* text, uint32_t length) {
    if (length == 0 || is_digit(text[0])) return false;
    for (uint32_t i = 0; i < length; ++i)
        if (!is_ident(text[i])) return false;
    return true;
}

// Reads the identifier starting at the current character into the pool just
// beyond its end and finds its slot. Returns the pool offset of the space
// before its first occurrence, or -1 after an error.
int64_t intern_identifier(CompilerState& s) {
    const uint32_t start = s.pool_end;
    uint32_t length = 0;
    while (is_ident(s.current_char)) {
        // The space before, the text and the space after must all fit.
        if (start + length + 2 >= s.area_size) {
            fail(s, s.token_where, "the name pool is full (%u bytes)", s.area_size);
            return -1;
        }
        s.name_pool[start + 1 + length] = static_cast<uint8_t>(s.current_char);
        ++length;
        read_char(s);
    }
    s.name_pool[start] = ' ';
    s.name_pool[start + 1 + length] = ' ';
    s.last_name = start + 1;
    s.last_name_length = length;

    int64_t found = find_word(s, s.name_pool + start + 1, length);
    if (found < 0) {
        if (start > s.slot_limit) {
            fail(s, s.token_where, "too many names: the symbol area is full (%u bytes)",
                 s.area_size);
            return -1;
        }
        hash_word(s, start, length);
        s.pool_end = start + 1 + length;
        found = start;
    }
    if (found >= kKeywordListLength) s.slot_info[found] |= kSlotIsName;
    return found;
}

// Number token text: decimal, 0-prefixed octal or 0x-prefixed hexadecimal; the
// digits end at the first character that does not belong, and the rest of the
// run of identifier characters is read and ignored.
uint32_t read_number(CompilerState& s) {
    uint32_t value = 0;
    int base = 10;
    bool digits_over = false;
    if (s.current_char == '0') {
        read_char(s);
        base = 8;
        if (s.current_char == 'x' || s.current_char == 'X') {
            read_char(s);
            base = 16;
        }
    }
    while (is_ident(s.current_char)) {
        int d = hex_digit(s.current_char);
        if (!digits_over && d >= 0 && d < base) {
            value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
        } else {
            digits_over = true;
        }
        read_char(s);
    }
    return value;
}

// '#' directive. Only #define does anything; every other directive line is
// skipped whole. The current character is the one after '#'.
void read_directive(CompilerState& s, const uint8_t* where) {
    if (s.in_macro) {
        fail(s, where, "a directive cannot stand inside a macro body");
        return;
    }
    while (is_blank(s.current_char)) read_char(s);
    if (!is_ident(s.current_char) || is_digit(s.current_char)) {
        fail(s, where, "expected a directive name after '#'");
        return;
    }
    static const char kDefine[] = "define";
    uint32_t length = 0;
    bool is_define = true;
    while (is_ident(s.current_char)) {
        if (length >= 6 || s.current_char != kDefine[length]) is_define = false;
        ++length;
        read_char(s);
    }
    if (!is_define || length != 6) {
        while (s.current_char != '\n' && s.current_char != -1) read_char(s);
        if (s.current_char == '\n') read_char(s);
        return;
    }

    // #define NAME body: the name must be an identifier that is not in use yet.
    s.token_where = where;
    while (is_blank(s.current_char)) read_char(s);
    const uint8_t* name_where = s.current_where;
    if (!is_ident(s.current_char) || is_digit(s.current_char)) {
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
    if (s.slot_info[p] & kSlotUsedUndeclared) {
        // Those reads and stores went to the frame; they cannot become the body.
        fail(s, s.source + s.first_undeclared_use[p],
             "'%.*s' is used before its #define on line %d", slot_name_length(s, p),
             slot_name(s, p), line_of(s, name_where));
        return;
    }
    if (slot_kind(s, p) == kSlotMacro) {
        fail(s, name_where, "'%.*s' is already a macro", slot_name_length(s, p), slot_name(s, p));
        return;
    }
    if (slot_kind(s, p) != kSlotUnknown || slot_word1(s, p) != 0) {
        fail(s, name_where, "#define of '%.*s', which is already in use", slot_name_length(s, p),
             slot_name(s, p));
        return;
    }

    // Body: a space, the rest of the line, the newline and the end marker.
    const uint32_t space = s.pool_end;
    uint32_t at = space + 1;
    while (s.current_char != '\n' && s.current_char != -1) {
        if (s.current_char == 0 || s.current_char == kMacroEnd) {
            fail(s, s.current_where, "a #define body cannot hold the byte 0x%02X",
                 static_cast<unsigned>(s.current_char));
            return;
        }
        if (at + 2 >= s.area_size) {
            fail(s, name_where, "the name pool is full (%u bytes)", s.area_size);
            return;
        }
        s.name_pool[at++] = static_cast<uint8_t>(s.current_char);
        read_char(s);
    }
    if (at + 2 > s.area_size) {
        fail(s, name_where, "the name pool is full (%u bytes)", s.area_size);
        return;
    }
    s.name_pool[space] = ' ';
    s.name_pool[at++] = '\n';
    s.name_pool[at++] = kMacroEnd;
    s.pool_end = at;
    set_slot_kind(s, p, kSlotMacro);
    slot_value(s, p) = 1;
    slot_word1(s, p) = space + 1;

    // Words of the body count as occurrences for later look-ups: a word
    // between two spaces is found there first.
    uint32_t word = space;
    for (uint32_t i = space + 1; i < at; ++i) {
        if (s.name_pool[i] == ' ') {
            hash_word(s, word, i - word - 1);
            word = i;
        }
    }
    if (s.current_char == '\n') read_char(s);
}

}  // namespace

void hash_word(CompilerState& s, uint32_t offset, uint32_t length) {
    const uint8_t* text = s.name_pool + offset + 1;
    if (offset > s.slot_limit || !is_identifier_text(text, length)) return;
    uint32_t i = hash_text(text, length) & s.word_hash_mask;
    for (;; i = (i + 1) & s.word_hash_mask) {
        uint32_t entry = s.word_hash[i];
        if (entry == 0) break;
        const uint8_t* word = s.name_pool + entry;
        if (std::memcmp(word, text, length) == 0 && word[length] == ' ') return;
    }
    s.word_hash[i] = offset + 1;
}

int slot_name_length(const CompilerState& s, uint32_t p) {
    const uint8_t* text = s.name_pool + p + 1;
    int n = 0;
    while (p + 1 + n < s.area_size && text[n] != ' ' && text[n] != 0) ++n;
    return n;
}

void read_char(CompilerState& s) {
    if (s.in_macro) {
        uint8_t byte = s.name_pool[s.macro_pos++];
        if (byte == kMacroEnd) {
            s.current_char = s.macro_saved_char;
            s.current_where = s.macro_where;
            s.in_macro = false;
        } else {
            s.current_char = byte;
        }
        return;
    }
    if (s.source_pos < s.source_end) {
        s.current_where = s.source_pos;
        s.current_char = *s.source_pos++;
    } else {
        s.current_where = s.source_end;
        s.current_char = -1;
    }
}

void read_escape(CompilerState& s) {
    if (s.current_char != '\\') return;
    read_char(s);
    if (s.current_char == 'n') {
        s.current_char = 10;
    } else if (s.current_char == 'x') {
        // Exactly two characters follow; the hexadecimal digits among them
        // from the first on give the value ("\x4g" is 4, "\xg1" is 0).
        char text[] = "0xff";  // the two characters go over "ff"
        for (int i = 2; i < 4; ++i) {
            read_char(s);
            text[i] = static_cast<char>(s.current_char);
        }
        s.current_char = static_cast<int32_t>(scan_integer(text, 4));
    }
    // Every other character stands for itself, -1 included (the caller
    // reports the end of input).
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

void next_token(CompilerState& s) {
    for (;;) {
        if (s.failed) {
            s.token = kTokEnd;
            s.token_value = 0;
            s.token_level = 0;
            return;
        }
        const int32_t c = s.current_char;
        s.token_where = s.current_where;
        if (c == -1) {
            s.token = kTokEnd;
            s.token_value = 0;
            s.token_level = 0;
            return;
        }
        if (is_blank(c)) {
            read_char(s);
            continue;
        }
        if (c == '#') {
            const uint8_t* where = s.token_where;
            read_char(s);
            read_directive(s, where);
            continue;
        }
        s.token_level = 0;
        s.token = c;
        if (is_ident(c)) {
            if (is_digit(c)) {
                s.token_value = static_cast<int32_t>(read_number(s));
                s.token = kTokNumber;
                return;
            }
            int64_t found = intern_identifier(s);
            if (found < 0) continue;  // failed: the loop returns the end token
            const uint32_t p = static_cast<uint32_t>(found);
            s.token = static_cast<int32_t>(256 + 8 * p);
            if (p < kKeywordListLength || slot_kind(s, p) != kSlotMacro) return;
            if (s.in_macro) {
                fail(s, s.token_where, "macro '%.*s' is used inside the body of macro '%.*s'",
                     slot_name_length(s, p), slot_name(s, p), slot_name_length(s, s.macro_slot),
                     slot_name(s, s.macro_slot));
                continue;
            }
            s.macro_saved_char = s.current_char;
            s.macro_where = s.current_where;
            s.macro_slot = p;
            s.macro_pos = slot_word1(s, p);
            s.in_macro = true;
            read_char(s);
            continue;
        }
        read_char(s);
        if (c == '\'') {
            const uint8_t* where = s.token_where;
            s.token = kTokNumber;
            read_escape(s);
            if (s.current_char == -1) {
                fail(s, where, "unterminated character constant");
                continue;
            }
            s.token_value = s.current_char;
            read_char(s);  // taken for the closing quote
            if (s.current_char == -1) {
                fail(s, where, "unterminated character constant");
                continue;
            }
            read_char(s);
            return;
        }
        if (c == '/' && s.current_char == '*') {
            const uint8_t* where = s.token_where;
            read_char(s);
            for (;;) {
                if (s.current_char == -1) {
                    fail(s, where, "unterminated comment: expected '*/'");
                    break;
                }
                if (s.current_char != '*') {
                    read_char(s);
                    continue;
                }
                while (s.current_char == '*') read_char(s);
                if (s.current_char == '/') {
                    read_char(s);
                    break;
                }
            }
            continue;
        }
        if (c == '/' && s.current_char == '/') {
            while (s.current_char != '\n' && s.current_char != -1) read_char(s);
            if (s.current_char == '\n') read_char(s);
            continue;
        }
        const OperatorRow* row = find_operator(c, s.current_char);
        s.token_value = row ? static_cast<int32_t>(row->value) : 0;
        s.token_level = row ? row->level : 0;
        if (row && row->second == s.current_char) {
            read_char(s);
            s.token = kTokTwoChar;
        }
        return;
    }
}
