// Reading a formatted English message back into its format's conversions, and
// writing them out again in the Japanese format.

#include "messages/message_catalogue.h"

#include <cstring>

#include "runtime/shift_jis.h"

namespace {

enum class Conversion { kNone, kPercent, kText, kTranslated, kSigned, kUnsigned, kHex, kCharacter };

// The conversion that starts at `format` (a '%'); *end is set past it.
Conversion read_conversion(const char* format, const char** end) {
    const char* p = format + 1;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    while ((*p >= '0' && *p <= '9') || *p == '*') ++p;
    if (*p == '.') {
        ++p;
        while ((*p >= '0' && *p <= '9') || *p == '*') ++p;
    }
    while (*p == 'l' || *p == 'z' || *p == 'h') ++p;
    *end = *p != '\0' ? p + 1 : p;
    switch (*p) {
        case '%':
            return Conversion::kPercent;
        case 's':
            return Conversion::kText;
        case 't':
            return Conversion::kTranslated;
        case 'c':
            return Conversion::kCharacter;
        case 'd':
        case 'i':
            return Conversion::kSigned;
        case 'u':
            return Conversion::kUnsigned;
        case 'x':
        case 'X':
            return Conversion::kHex;
        default:
            return Conversion::kNone;
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Far more than any message has; a format with more does not match.
constexpr int kMaxCaptures = 12;

struct Capture {
    const char* text;
    size_t length;
};

struct Match {
    Capture captures[kMaxCaptures];
    int count;
};

// True when `text` is what `format` gives for some arguments; the text of each
// conversion goes to m->captures. Text conversions are tried shortest first,
// numbers longest first, each against the rest of the format.
bool match_from(const char* format, const char* text, Match* m, int depth) {
    while (*format != '\0' && *format != '%') {
        if (*format++ != *text++) return false;
    }
    if (*format == '\0') return *text == '\0';
    const char* rest = nullptr;
    const Conversion conversion = read_conversion(format, &rest);
    if (conversion == Conversion::kPercent)
        return *text == '%' && match_from(rest, text + 1, m, depth);
    if (conversion == Conversion::kNone || depth == kMaxCaptures) return false;
    Capture& capture = m->captures[depth];
    capture.text = text;
    m->count = depth + 1;
    if (conversion == Conversion::kText || conversion == Conversion::kTranslated) {
        const size_t available = std::strlen(text);
        for (size_t n = 0; n <= available; ++n) {
            capture.length = n;
            if (match_from(rest, text + n, m, depth + 1)) return true;
        }
        return false;
    }
    if (conversion == Conversion::kCharacter) {
        if (*text == '\0') return false;
        capture.length = 1;
        return match_from(rest, text + 1, m, depth + 1);
    }
    size_t n = 0;
    if (conversion == Conversion::kSigned && text[0] == '-') n = 1;
    const size_t sign = n;
    const bool hex = conversion == Conversion::kHex;
    while (hex ? is_hex_digit(text[n]) : is_digit(text[n])) ++n;
    for (; n > sign; --n) {
        capture.length = n;
        if (match_from(rest, text + n, m, depth + 1)) return true;
    }
    return false;
}

// Bytes of `format` outside its conversions: how specific an entry is.
size_t literal_length(const char* format) {
    size_t length = 0;
    while (*format != '\0') {
        if (*format == '%') {
            const char* rest = nullptr;
            if (read_conversion(format, &rest) == Conversion::kPercent) ++length;
            format = rest;
        } else {
            ++length;
            ++format;
        }
    }
    return length;
}

const MessagePair* best_match(const char* english, const MessageTable* tables, size_t table_count,
                              Match* best) {
    const MessagePair* found = nullptr;
    size_t found_length = 0;
    for (size_t t = 0; t < table_count; ++t) {
        for (size_t i = 0; i < tables[t].count; ++i) {
            const MessagePair& pair = tables[t].pairs[i];
            Match m = {};
            if (!match_from(pair.english, english, &m, 0)) continue;
            const size_t length = literal_length(pair.english);
            if (found == nullptr || length > found_length) {
                found = &pair;
                found_length = length;
                *best = m;
            }
        }
    }
    return found;
}

// Appends to a bounded, always terminated buffer; a double-byte character that
// does not fit is left out whole.
struct Output {
    char* bytes;
    size_t size;
    size_t used;
    bool full;

    void append(const char* text, size_t length) {
        for (size_t i = 0; i < length && !full; ++i) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            const size_t width = is_lead_byte(b) && i + 1 < length ? 2 : 1;
            if (used + width >= size) {
                full = true;
                break;
            }
            std::memcpy(bytes + used, text + i, width);
            used += width;
            i += width - 1;
        }
        bytes[used] = '\0';
    }
};

// Nested messages: "SCRIPT:LINE: warning: MESSAGE" holds one, and a message may
// hold a piece of another ("expected ';' after the condition, ...").
constexpr int kMaxNesting = 3;
constexpr size_t kPieceSize = 512;

bool translate_nested(const char* english, const MessageTable* tables, size_t table_count,
                      Output* out, int nesting) {
    Match m = {};
    const MessagePair* pair = best_match(english, tables, table_count, &m);
    if (pair == nullptr) {
        out->append(english, std::strlen(english));
        return false;
    }
    int next = 0;
    for (const char* p = pair->japanese; *p != '\0';) {
        if (*p != '%') {
            const char* literal = p;
            while (*p != '\0' && *p != '%') ++p;
            out->append(literal, static_cast<size_t>(p - literal));
            continue;
        }
        const char* rest = nullptr;
        const Conversion conversion = read_conversion(p, &rest);
        p = rest;
        if (conversion == Conversion::kPercent) {
            out->append("%", 1);
            continue;
        }
        if (next >= m.count) continue;
        const Capture& capture = m.captures[next++];
        if (conversion == Conversion::kTranslated && nesting < kMaxNesting &&
            capture.length < kPieceSize) {
            char piece[kPieceSize];
            std::memcpy(piece, capture.text, capture.length);
            piece[capture.length] = '\0';
            translate_nested(piece, tables, table_count, out, nesting + 1);
        } else {
            out->append(capture.text, capture.length);
        }
    }
    return true;
}

}  // namespace

bool translate_message(const char* english, const MessageTable* tables, size_t table_count,
                       char* out, size_t out_size) {
    if (out_size == 0) return false;
    Output output = {out, out_size, 0, false};
    out[0] = '\0';
    return translate_nested(english, tables, table_count, &output, 0);
}

const MessagePair* find_message(const char* english, const MessageTable* tables,
                                size_t table_count) {
    Match m = {};
    return best_match(english, tables, table_count, &m);
}

bool same_conversions(const char* english, const char* japanese) {
    for (;;) {
        while (*english != '\0' && *english != '%') ++english;
        while (*japanese != '\0' && *japanese != '%') ++japanese;
        if (*english == '\0' || *japanese == '\0') return *english == *japanese;
        const char* english_end = nullptr;
        const char* japanese_end = nullptr;
        Conversion e = read_conversion(english, &english_end);
        Conversion j = read_conversion(japanese, &japanese_end);
        if (e == Conversion::kNone || j == Conversion::kNone) return false;
        if (j == Conversion::kTranslated) j = Conversion::kText;
        if (e != j) return false;
        english = english_end;
        japanese = japanese_end;
    }
}
