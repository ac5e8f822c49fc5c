#include "literal_text.h"

#include "runtime/shift_jis.h"

namespace {

constexpr uint8_t kBackslash = 0x5C;

// Length of the UTF-8 sequence at text[i] and its code point, or 0 when the
// bytes there form none.
size_t utf8_sequence(const uint8_t* text, size_t length, size_t i, uint32_t* code) {
    const uint8_t b = text[i];
    size_t n;
    uint32_t c;
    if (b < 0x80) {
        *code = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > length) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((text[i + k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (text[i + k] & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return n;
}

bool is_japanese(uint32_t code) {
    return (code >= 0x2000 && code <= 0x2FFF) ||  // punctuation, symbols
           (code >= 0x3000 && code <= 0x30FF) ||  // ideographic punctuation, kana
           (code >= 0x3400 && code <= 0x9FFF) ||  // kanji
           (code >= 0xFF00 && code <= 0xFFEF);    // full-width and half-width forms
}

// Every byte is ASCII, a half-width katakana or a lead byte with its trail.
bool reads_as_sjis(const uint8_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = text[i];
        if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
        if (!is_sjis_lead(b) || i + 1 >= length || !is_sjis_trail(text[i + 1])) return false;
        ++i;
    }
    return true;
}

}  // namespace

bool is_sjis_lead(uint8_t byte) {
    return is_lead_byte(byte);
}

bool is_sjis_trail(uint8_t byte) {
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

std::vector<uint16_t> characters_broken_by_escape(const uint8_t* raw, size_t length) {
    // The compiler reads a literal byte by byte: a backslash takes the next
    // byte (and an 'x' two more) whatever they are, every other byte stands
    // for itself. The walk follows it, noting where a lead byte is followed
    // by a backslash that this reading makes the start of an escape.
    std::vector<uint16_t> broken;
    size_t i = 0;
    while (i < length) {
        const uint8_t b = raw[i];
        if (b == kBackslash) {
            i += i + 1 < length && raw[i + 1] == 'x' ? 4 : 2;
        } else if (is_sjis_lead(b) && i + 1 < length && raw[i + 1] == kBackslash) {
            if (i + 2 < length && raw[i + 2] == kBackslash) {
                i += 3;  // "表\": the escape gives the 0x5C back
            } else {
                broken.push_back(static_cast<uint16_t>(b | kBackslash << 8));
                i += 1;  // the 0x5C starts an escape
            }
        } else if (is_sjis_lead(b) && i + 1 < length) {
            i += 2;
        } else {
            i += 1;
        }
    }
    return broken;
}

bool looks_like_utf8(const uint8_t* text, size_t length) {
    bool beyond_ascii = false;
    bool all_japanese = true;
    for (size_t i = 0; i < length;) {
        uint32_t code = 0;
        const size_t n = utf8_sequence(text, length, i, &code);
        if (n == 0) return false;
        if (n > 1) {
            beyond_ascii = true;
            if (!is_japanese(code)) all_japanese = false;
        }
        i += n;
    }
    return beyond_ascii && (all_japanese || !reads_as_sjis(text, length));
}
