#pragma once
// Command-line integers for `brix run`.

#include <cstdint>

// Parses a 32-bit argument: decimal from -2147483648 to 2147483647, or "0x"/"0X"
// and 1 to 8 hexadecimal digits giving the bit pattern (0xffffffff is -1).
// Nothing else is accepted: no blanks, no "+", no sign before "0x", no empty
// text. False leaves *value unchanged.
bool parse_int_argument(const char* text, uint32_t* value);
