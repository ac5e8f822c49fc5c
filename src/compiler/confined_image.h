#pragma once
// The code image of a confined compile: its own pages, writable while the
// compile fills them, then executable and read-only (a store into the code
// is a fault). The Windows form uses VirtualAlloc; elsewhere the image is
// only inspected and is a heap block.

#include <cstdint>

uint8_t* take_confined_image(uint32_t size);
// Executable and read-only from now on; false when the protection cannot be set.
bool seal_confined_image(uint8_t* image, uint32_t size);
void give_back_confined_image(uint8_t* image, uint32_t size);
