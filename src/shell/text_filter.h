#pragma once
// Removal of the line-break markers that the rewrite script puts into Japanese
// text. A marker is the byte pair 0x20 0xFF where a character starts; drawing
// and measuring must see the text as if the markers had never been there.
// Portable: no Windows types, built for the host tests too.

#include <cstddef>

extern "C" {
// Copies `text` into `out` (room for `out_size` bytes, terminator included)
// in one pass, without measuring `text` first:
// - a 0xFF as the very first byte is dropped (only that one);
// - each 0x20 0xFF pair that starts a character is dropped;
// - a Shift-JIS lead byte (0x81..0x9F, 0xE0..0xFC) and the byte after it are
//   copied as one character, unexamined, so a marker never starts inside one;
// - every other byte, 0x00 ends the copy.
// A lead byte right before the terminator is copied as a single byte; the copy
// never reads past the terminator.
// When the result does not fit, it is cut after the last whole character that
// fits; `out` is always terminated when `out_size` > 0.
// Gives the number of bytes written before the terminator. `out_size` 0 or a
// null `out` writes nothing; a null `text` gives an empty string.
size_t strip_markers(char* out, size_t out_size, const char* text);
}
