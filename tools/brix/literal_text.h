#pragma once
// How the compiler reads the bytes of a string literal, seen from Shift-JIS
// text: the characters that an escape breaks, and text saved in another
// encoding.

#include <cstddef>
#include <cstdint>
#include <vector>

bool is_sjis_lead(uint8_t byte);   // 0x81-0x9F, 0xE0-0xFC
bool is_sjis_trail(uint8_t byte);  // 0x40-0x7E, 0x80-0xFC

// The double-byte characters of a literal (its bytes between the quotes, as
// written) whose second byte 0x5C the compiler reads as the start of an
// escape, in order of appearance, each as lead + 256 * 0x5C. A character
// followed by one more backslash ("表\") is read right and not listed.
std::vector<uint16_t> characters_broken_by_escape(const uint8_t* raw, size_t length);

// Text that holds characters beyond ASCII, is valid UTF-8 and does not read as
// Shift-JIS text: bytes that are no Shift-JIS, or only UTF-8 sequences of
// Japanese characters (kana, kanji, full-width forms and punctuation), which
// Shift-JIS text almost never forms.
bool looks_like_utf8(const uint8_t* text, size_t length);
