// The two scans that step over Shift-JIS double-byte characters as units.
//
// Both treat a lead byte followed by the terminator as a single-byte character,
// in the string and in jstrncspn's set alike: stepping two bytes there would
// walk past the end of the string.
//
// Whole words of ASCII text are skipped at once where nothing in them can
// match: with no byte from 0x80 up there is no lead byte, so every byte of the
// word starts a character and the next word starts on a character boundary.
#include "runtime/builtins.h"
#include "runtime/word_scan.h"

using namespace runtime_detail;

namespace {

inline uint32_t pair_value(unsigned char lead, unsigned char trail) {
    return static_cast<uint32_t>(lead) | (static_cast<uint32_t>(trail) << 8);
}

// Length in bytes of the character at p, whose first byte is not the terminator.
inline size_t character_length(const unsigned char* p) {
    return (is_lead_byte(p[0]) && p[1] != 0) ? 2 : 1;
}

}  // namespace

namespace {

// Whether the byte b occurs before the terminator at some position before
// bound. Every character that starts with b is such a position, so a "no" here
// settles a search without stepping through the characters.
bool byte_occurs(const unsigned char* q, unsigned char b, uintptr_t bound) {
    for (;;) {
        if (is_word_aligned(q)) {
            while (bound - reinterpret_cast<uintptr_t>(q) >= kWordSize) {
                const Word w = load_aligned_word(q);
                if (has_zero_byte(w) || has_byte(w, b)) break;
                q += kWordSize;
            }
        }
        if (reinterpret_cast<uintptr_t>(q) >= bound) return false;
        if (*q == b) return true;
        if (*q == 0) return false;
        ++q;
    }
}

}  // namespace

char* rt_jstrnchr(const char* text, int32_t c, uint32_t n) {
    if (n == 0) return nullptr;
    // A code that no signed byte and no pair of bytes can have is never found;
    // 0 stops the walk before it could match.
    if (c == 0 || c < -128 || c > 0xFFFF) return nullptr;
    // Either way of matching (the byte as a signed value, or the byte with the
    // next one as a pair) needs the byte to equal the code's low byte, which
    // the terminator never does.
    const auto low = static_cast<unsigned char>(c & 0xFF);
    if (low == 0) return nullptr;
    // -128..127 match the byte alone (a pair is never below 0, and a pair
    // equal to 1..127 is that byte before the terminator). From 0x80 up only
    // the pair can match, so the next byte must be the code's high byte:
    // the terminator for 0x80..0xFF.
    const bool check_next = c >= 0x80;
    const auto high = static_cast<unsigned char>((c >> 8) & 0xFF);

    auto q = reinterpret_cast<const unsigned char*>(text);
    // A bound that passes the top of the address space is no bound.
    const uintptr_t start = reinterpret_cast<uintptr_t>(q);
    uintptr_t bound = start + n;
    if (bound < start) bound = UINTPTR_MAX;
    if (!byte_occurs(q, low, bound)) return nullptr;

    for (;;) {
        if (is_word_aligned(q)) {
            while (bound - reinterpret_cast<uintptr_t>(q) >= kWordSize) {
                const Word w = load_aligned_word(q);
                if (has_zero_byte(w) || has_high_byte(w) || has_byte(w, low)) break;
                q += kWordSize;
            }
            if (reinterpret_cast<uintptr_t>(q) >= bound) return nullptr;
        }
        const unsigned char b = q[0];
        if (b == 0) return nullptr;
        // The byte after a non-zero byte is at most the terminator: readable.
        const unsigned char next = q[1];
        if (b == low && (!check_next || next == high)) {
            return reinterpret_cast<char*>(const_cast<unsigned char*>(q));
        }
        q += (is_lead_byte(b) && next != 0) ? 2 : 1;
        // A character that starts before the bound was examined whole.
        if (reinterpret_cast<uintptr_t>(q) >= bound) return nullptr;
    }
}

namespace {

// The first bytes of the set's characters: a string character can only match
// a set character that starts with the same byte. Built per call on the stack.
struct SetFilter {
    uint32_t first_bytes[8] = {};
    // Up to four ASCII first bytes, for the word skip; more than that and the
    // skip is off.
    unsigned char ascii[4] = {};
    int ascii_count = 0;
    bool word_skip = true;

    explicit SetFilter(const unsigned char* s) {
        for (; *s != 0; s += character_length(s)) {
            const unsigned char b = *s;
            if ((first_bytes[b >> 5] >> (b & 31)) & 1) continue;
            first_bytes[b >> 5] |= 1u << (b & 31);
            if (b < 0x80) {
                if (ascii_count < 4) {
                    ascii[ascii_count++] = b;
                } else {
                    word_skip = false;
                }
            }
        }
        // Unused slots repeat a real member (or the terminator, which no
        // skipped word holds), so the word test needs no count.
        for (int i = ascii_count; i < 4; ++i) ascii[i] = ascii_count != 0 ? ascii[0] : 0;
    }

    bool may_start(unsigned char b) const { return (first_bytes[b >> 5] >> (b & 31)) & 1; }

    // True when no byte of the ASCII word w starts a set character.
    bool word_clear(Word w) const {
        return !has_byte(w, ascii[0]) && !has_byte(w, ascii[1]) && !has_byte(w, ascii[2]) &&
               !has_byte(w, ascii[3]);
    }
};

// Whether `code` equals a character of the set: its byte (unsigned) or the
// pair it forms with the byte after it.
bool set_holds(const unsigned char* s, uint32_t code) {
    for (; *s != 0; s += character_length(s)) {
        if (code == s[0] || code == pair_value(s[0], s[1])) return true;
    }
    return false;
}

}  // namespace

namespace {

// jstrncspn for a set of at most four single bytes below 0x80, the usual case
// (";\n", say): no filter to build. Such a byte is never a lead byte, so a
// string character matches exactly when it is a single byte equal to one of
// them. Unused slots repeat a member, or hold the terminator for an empty set.
uint32_t span_to_small_set(const unsigned char* p, const unsigned char (&m)[4], uint32_t n) {
    uint32_t count = 0;
    while (count < n) {
        if (is_word_aligned(p + count)) {
            while (n - count >= kWordSize) {
                const Word w = load_aligned_word(p + count);
                if (has_zero_byte(w) || has_high_byte(w) || has_byte(w, m[0]) ||
                    has_byte(w, m[1]) || has_byte(w, m[2]) || has_byte(w, m[3])) {
                    break;
                }
                count += kWordSize;
            }
            if (count >= n) break;
        }
        const unsigned char b = p[count];
        if (b == 0 || b == m[0] || b == m[1] || b == m[2] || b == m[3]) return count;
        // A double-byte character at the last position is counted whole.
        count += (is_lead_byte(b) && p[count + 1] != 0) ? 2 : 1;
    }
    return count;
}

}  // namespace

uint32_t rt_jstrncspn(const char* text, const char* set, uint32_t n) {
    if (n == 0) return 0;
    auto p = reinterpret_cast<const unsigned char*>(text);
    auto s = reinterpret_cast<const unsigned char*>(set);

    // Bytes are read only while the ones before them are not the terminator.
    unsigned char small[4];
    int small_count = 0;
    while (small_count < 4 && s[small_count] != 0 && s[small_count] < 0x80) {
        small[small_count] = s[small_count];
        ++small_count;
    }
    if (s[small_count] == 0) {
        for (int i = small_count; i < 4; ++i) small[i] = small_count != 0 ? small[0] : 0;
        return span_to_small_set(p, small, n);
    }

    const SetFilter filter(s);

    uint32_t count = 0;
    while (count < n) {
        if (filter.word_skip && is_word_aligned(p + count)) {
            while (n - count >= kWordSize) {
                const Word w = load_aligned_word(p + count);
                if (has_zero_byte(w) || has_high_byte(w) || !filter.word_clear(w)) break;
                count += kWordSize;
            }
            if (count >= n) break;
        }
        const unsigned char b = p[count];
        if (b == 0) return count;
        const size_t length = character_length(p + count);
        const uint32_t code = length == 2 ? pair_value(b, p[count + 1]) : b;
        if (filter.may_start(b) && set_holds(s, code)) return count;
        // A double-byte character at the last position is counted whole, so the
        // result can be n + 1.
        count += static_cast<uint32_t>(length);
    }
    return count;
}
