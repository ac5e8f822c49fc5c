// Character classes. The argument is compared as a signed 32-bit value, so a
// byte read as signed (-128..-1) or any value above 0xFF is in no class.
//
// A script calls these once per character, so each is a few arithmetic steps
// with no branch: a range test is one unsigned subtraction and compare, which
// also rejects every negative value.
#include "runtime/builtins.h"

int32_t rt_iskanji1(int32_t c) {
    // Flipping bit 5 moves 0x81..0x9F to 0xA1..0xBF and 0xE0..0xFC to
    // 0xC0..0xDC: the two lead ranges become one.
    return ((static_cast<uint32_t>(c) ^ 0x20u) - 0xA1u) < 0x3Cu ? 1 : 0;
}

int32_t rt_isspace(int32_t c) {
    // Bits 0..4 stand for 0x09..0x0D, bit 23 for 0x20.
    const uint32_t d = static_cast<uint32_t>(c) - 0x09u;
    return static_cast<int32_t>((d < 24u) & (0x80001Fu >> (d & 31u)));
}

int32_t rt_isalpha(int32_t c) {
    // Setting bit 5 folds 'A'..'Z' onto 'a'..'z' and maps no other value there.
    return ((static_cast<uint32_t>(c) | 0x20u) - 'a') < 26u ? 1 : 0;
}

int32_t rt_isalnum(int32_t c) {
    const uint32_t u = static_cast<uint32_t>(c);
    return static_cast<int32_t>((((u | 0x20u) - 'a') < 26u) | ((u - '0') < 10u));
}
