// Character classes. The argument is compared as a signed 32-bit value, so a
// byte read as signed (-128..-1) or any value above 0xFF is in no class.
#include "runtime/builtins.h"

int32_t rt_iskanji1(int32_t c) {
    return ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 1 : 0;
}

int32_t rt_isspace(int32_t c) {
    return ((c >= 0x09 && c <= 0x0D) || c == 0x20) ? 1 : 0;
}

int32_t rt_isalpha(int32_t c) {
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? 1 : 0;
}

int32_t rt_isalnum(int32_t c) {
    return (rt_isalpha(c) || (c >= '0' && c <= '9')) ? 1 : 0;
}
