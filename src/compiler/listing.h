#pragma once
// A listing of generated code for people: one line per instruction with its
// offset, its bytes in hex and a mnemonic, for the instruction patterns this
// compiler emits (anything else is shown as "db"). Used by byte-test failure
// messages and by `brix dump`.
//
//   0000000e  55                    push ebp
//   0000000f  89 e5                 mov ebp, esp
//   00000011  81 ec 04 00 00 00     sub esp, 0x4
//
// Offsets are positions in `code` (an image or a code area); relative jumps and
// calls also show their target offset.

#include <cstddef>
#include <cstdint>

// Decodes code[begin, end) into `out` (at most out_size bytes, always
// terminated when out_size > 0). When begin is 0 the first four bytes are
// shown as the image's data pointer.
// Gives the length the whole listing needs, without the terminator, as
// snprintf does, so a caller can size a buffer with a first call.
size_t format_listing(const uint8_t* code, uint32_t begin, uint32_t end, char* out,
                      size_t out_size);

// Decodes the one instruction at code[at] (never reading at or past `end`):
// gives its length (1 or more) and writes its mnemonic into `text`.
uint32_t decode_instruction(const uint8_t* code, uint32_t at, uint32_t end, char* text,
                            size_t text_size);
