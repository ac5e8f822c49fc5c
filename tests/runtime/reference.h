#pragma once
// Byte-at-a-time versions of the routines, written straight from their stated
// steps with no shortcuts. The routines under test skip whole words; the
// sweeps compare the two over many strings, lengths and alignments.

#include <cstdint>

namespace reference {

inline bool lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
inline unsigned char fold(unsigned char b) {
    return (b >= 'A' && b <= 'Z') ? b + 0x20 : b;
}

inline int32_t compare(const char* a, const char* b, uint32_t n, bool fold_case) {
    for (uint32_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca == 0 || cb == 0) return 0;
        if ((fold_case ? fold(ca) : ca) != (fold_case ? fold(cb) : cb)) {
            return static_cast<int8_t>(ca) - static_cast<int8_t>(cb);
        }
    }
    return 0;
}

inline const char* search(const char* h, const char* s, bool fold_case) {
    for (const char* q = h; *q != 0; ++q) {
        size_t j = 0;
        for (; s[j] != 0; ++j) {
            const auto x = static_cast<unsigned char>(q[j]);
            const auto y = static_cast<unsigned char>(s[j]);
            if ((fold_case ? fold(x) : x) != (fold_case ? fold(y) : y)) break;
        }
        if (s[j] == 0) return q;
    }
    return nullptr;
}

// The index of the match, or -1. `n` as the routine takes it; the bound is
// reached only when the string is that long, so no address arithmetic.
inline long jstrnchr(const char* p, int32_t c, uint32_t n) {
    if (n == 0) return -1;
    uint64_t q = 0;
    for (;;) {
        const auto b = static_cast<unsigned char>(p[q]);
        if (b == 0) return -1;
        const auto next = static_cast<unsigned char>(p[q + 1]);
        if (static_cast<int8_t>(b) == c || b + 256 * next == c) return static_cast<long>(q);
        q += (lead(b) && next != 0) ? 2 : 1;
        if (q >= n) return -1;
    }
}

inline uint32_t jstrncspn(const char* p, const char* set, uint32_t n) {
    uint32_t count = 0;
    while (count < n) {
        const auto b = static_cast<unsigned char>(p[count]);
        if (b == 0) return count;
        const auto next = static_cast<unsigned char>(p[count + 1]);
        const bool pair = lead(b) && next != 0;
        const uint32_t code = pair ? b + 256u * next : b;
        for (const char* s = set; *s != 0;) {
            const auto sb = static_cast<unsigned char>(s[0]);
            const auto st = static_cast<unsigned char>(s[1]);
            if (code == sb || code == sb + 256u * st) return count;
            s += (lead(sb) && st != 0) ? 2 : 1;
        }
        count += pair ? 2 : 1;
    }
    return count;
}

}  // namespace reference
