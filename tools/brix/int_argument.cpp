/*
 * Turns one command-line word into 32 bits: the prefix picks the hexadecimal or the decimal path,
 * and the result is stored only once the whole word has been accepted.
 */
#include "int_argument.h"

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parse_int_argument(const char* text, uint32_t* value) {
    if (text == nullptr) return false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char* p = text + 2;
        uint32_t result = 0;
        int digits = 0;
        for (; *p != '\0'; ++p, ++digits) {
            int digit = hex_digit(*p);
            // A ninth digit is refused before it is added, so the multiplication by 16 cannot push
            // bits out; leading zeros count as digits too.
            if (digit < 0 || digits == 8) return false;
            result = result * 16 + static_cast<uint32_t>(digit);
        }
        if (digits == 0) return false;
        *value = result;
        return true;
    }
    bool negative = text[0] == '-';
    const char* p = negative ? text + 1 : text;
    // The magnitude is checked against its limit before it can overflow 64 bits.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    if (*p == '\0') return false;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > limit) return false;
    }
    // Negation works modulo 2^32, so -1 becomes 0xffffffff and -2147483648 becomes 0x80000000.
    uint32_t bits = static_cast<uint32_t>(magnitude);
    *value = negative ? 0u - bits : bits;
    return true;
}
