// Bounded comparisons. Both stop with 0 as soon as either string ends: the
// terminators are never compared, so a string that ends within the count equals
// any string that agrees with it up to there.
#include "runtime/builtins.h"
#include "runtime/word_scan.h"

using namespace runtime_detail;

namespace {

inline int32_t signed_difference(unsigned char a, unsigned char b) {
    return static_cast<int32_t>(static_cast<int8_t>(a)) -
           static_cast<int32_t>(static_cast<int8_t>(b));
}

template <unsigned char (*Fold)(unsigned char)>
int32_t compare_bounded(const char* a_text, const char* b_text, uint32_t n) {
    auto a = reinterpret_cast<const unsigned char*>(a_text);
    auto b = reinterpret_cast<const unsigned char*>(b_text);
    size_t left = n;
    // With both strings at the same offset within a word, whole words that are
    // equal and hold no terminator are skipped; any other word is left to the
    // byte loop, which decides.
    const bool same_phase =
        ((reinterpret_cast<uintptr_t>(a) ^ reinterpret_cast<uintptr_t>(b)) & (kWordSize - 1)) == 0;
    while (left != 0) {
        if (same_phase && is_word_aligned(a)) {
            while (left >= kWordSize) {
                const Word wa = load_aligned_word(a);
                if (wa != load_aligned_word(b) || has_zero_byte(wa)) break;
                a += kWordSize;
                b += kWordSize;
                left -= kWordSize;
            }
            if (left == 0) break;
        }
        const unsigned char ca = *a;
        const unsigned char cb = *b;
        if (ca == 0 || cb == 0) return 0;
        if (Fold(ca) != Fold(cb)) return signed_difference(ca, cb);
        ++a;
        ++b;
        --left;
    }
    return 0;
}

inline unsigned char no_fold(unsigned char c) {
    return c;
}

}  // namespace

int32_t rt_strncmp(const char* a, const char* b, uint32_t n) {
    return compare_bounded<no_fold>(a, b, n);
}

int32_t rt_strnicmp(const char* a, const char* b, uint32_t n) {
    return compare_bounded<fold_ascii>(a, b, n);
}
