// The code image of a confined compile on Windows.
#include <windows.h>

#include "compiler/confined_image.h"

uint8_t* take_confined_image(uint32_t size) {
    return static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

bool seal_confined_image(uint8_t* image, uint32_t size) {
    DWORD old = 0;
    // No flush of the instruction cache: i386 keeps it coherent with the
    // stores that wrote the code, as the plain image relies on too.
    return VirtualProtect(image, size, PAGE_EXECUTE_READ, &old) != FALSE;
}

void give_back_confined_image(uint8_t* image, uint32_t) {
    VirtualFree(image, 0, MEM_RELEASE);
}
