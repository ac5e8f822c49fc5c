// Substring search. The haystack is scanned for the needle's first byte a word
// at a time; each candidate is then checked byte by byte.
#include "runtime/builtins.h"
#include "runtime/word_scan.h"

using namespace runtime_detail;

namespace {

// The first byte at or after p that is `x`, `y` or the terminator.
const unsigned char* find_either_or_end(const unsigned char* p, unsigned char x, unsigned char y) {
    for (;; ++p) {
        if (is_word_aligned(p)) {
            for (;;) {
                const Word w = load_aligned_word(p);
                if (has_zero_byte(w) || has_byte(w, x) || has_byte(w, y)) break;
                p += kWordSize;
            }
        }
        const unsigned char c = *p;
        if (c == 0 || c == x || c == y) return p;
    }
}

template <bool kFoldCase>
inline unsigned char fold(unsigned char c) {
    return kFoldCase ? fold_ascii(c) : c;
}

template <bool kFoldCase>
char* search(const char* haystack, const char* needle) {
    auto h = reinterpret_cast<const unsigned char*>(haystack);
    auto s = reinterpret_cast<const unsigned char*>(needle);
    // Positions run up to, not including, the haystack's terminator: an empty
    // haystack holds no position, even for an empty needle.
    if (*h == 0) return nullptr;
    if (*s == 0) return const_cast<char*>(haystack);
    // The scan looks for one byte of the needle. In Shift-JIS text a lead
    // byte recurs every few bytes while any one trail byte is rare, so a needle
    // that starts with a byte from 0x80 up is anchored on its second byte.
    const size_t at = (s[0] >= 0x80 && s[1] != 0) ? 1 : 0;
    const unsigned char anchor = fold<kFoldCase>(s[at]);
    // Only 'A'..'Z' fold, so a folded 'a'..'z' also stands for its capital;
    // any other byte is matched by itself alone.
    const unsigned char other =
        (kFoldCase && anchor >= 'a' && anchor <= 'z') ? anchor - 0x20 : anchor;
    // The bytes of a candidate before its anchor are never the terminator: the
    // first is checked above, and after a failed candidate they include the
    // anchor byte just found.
    const unsigned char* q = h;
    for (;;) {
        const unsigned char* found = find_either_or_end(q + at, anchor, other);
        if (*found == 0) return nullptr;
        q = found - at;
        size_t i = 0;
        while (s[i] != 0 && fold<kFoldCase>(q[i]) == fold<kFoldCase>(s[i])) ++i;
        if (s[i] == 0) return reinterpret_cast<char*>(const_cast<unsigned char*>(q));
        // The haystack ended inside the attempt: no later position has room.
        if (q[i] == 0) return nullptr;
        ++q;
    }
}

}  // namespace

char* rt_strstr(const char* haystack, const char* needle) {
    return search<false>(haystack, needle);
}

char* rt_stristr(const char* haystack, const char* needle) {
    return search<true>(haystack, needle);
}
