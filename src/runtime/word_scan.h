#pragma once
// Word-at-a-time helpers for the string routines. Only aligned words are read:
// an aligned word never straddles a page boundary, so reading the bytes after a
// terminator that lies inside the word cannot touch an unmapped page.

#include <cstddef>
#include <cstdint>

#include "runtime/shift_jis.h"

namespace runtime_detail {

using Word = uintptr_t;
constexpr size_t kWordSize = sizeof(Word);
constexpr Word kLowBits = ~Word(0) / 0xFF;   // 0x01 in every byte
constexpr Word kHighBits = kLowBits * 0x80;  // 0x80 in every byte

inline Word repeat_byte(unsigned char b) {
    return kLowBits * b;
}

// True when some byte of w is zero. Exact as a yes/no answer; it does not tell
// which byte.
inline bool has_zero_byte(Word w) {
    return ((w - kLowBits) & ~w & kHighBits) != 0;
}

// True when some byte of w equals b.
inline bool has_byte(Word w, unsigned char b) {
    return has_zero_byte(w ^ repeat_byte(b));
}

// True when some byte of w is 0x80 or above.
inline bool has_high_byte(Word w) {
    return (w & kHighBits) != 0;
}

inline bool is_word_aligned(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & (kWordSize - 1)) == 0;
}

// The read may cover bytes after the string's terminator (on the same page, see
// above). AddressSanitizer cannot know that such bytes are harmless, so the load
// is exempt from its checks.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
inline Word
load_aligned_word(const unsigned char* p) {
    typedef Word __attribute__((may_alias)) AliasedWord;
    return *reinterpret_cast<const AliasedWord*>(p);
}

// Folds only 'A'..'Z' to 'a'..'z'; every other byte, 0x80 and up included,
// stands as it is.
inline unsigned char fold_ascii(unsigned char b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 0x20) : b;
}

}  // namespace runtime_detail
