#pragma once
// The one test of a Shift-JIS lead byte, shared by the builtins, the module
// and brix: a lead byte is 0x81..0x9F or 0xE0..0xFC, and the byte after it is
// its trail byte (any value but the terminator).

inline bool is_lead_byte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
