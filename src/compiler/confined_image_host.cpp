// The code image of a confined compile on other systems: inspected only.
#include "compiler/confined_image.h"
#include "runtime/heap.h"

uint8_t* take_confined_image(uint32_t size) {
    return static_cast<uint8_t*>(heap_alloc(size));
}

bool seal_confined_image(uint8_t*, uint32_t) {
    return true;
}

void give_back_confined_image(uint8_t* image, uint32_t) {
    heap_free(image);
}
