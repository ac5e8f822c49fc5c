// The code image of a confined compile on Windows: whole pages of a heap
// block, so that taking and giving back an image costs no page call of its
// own (only the protection of its pages changes, there and back).
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "compiler/confined_image.h"
#include "runtime/heap.h"

namespace {

constexpr uintptr_t kPage = 4096;

// The heap block an image lies in is kept in the word before the image, on
// a page of the block that is never sealed.
void* block_of(uint8_t* image) {
    void* block = nullptr;
    std::memcpy(&block, image - sizeof block, sizeof block);
    return block;
}

}  // namespace

uint8_t* take_confined_image(uint32_t size) {
    // Two pages more: the image starts on a page of its own and its last
    // page ends inside the block, so no other heap data shares its pages.
    if (size > UINT32_MAX - 2 * kPage) return nullptr;
    void* block = heap_alloc(size + 2 * kPage);
    if (block == nullptr) return nullptr;
    const uintptr_t start =
        (reinterpret_cast<uintptr_t>(block) + sizeof block + kPage - 1) & ~(kPage - 1);
    uint8_t* image = reinterpret_cast<uint8_t*>(start);
    std::memcpy(image - sizeof block, &block, sizeof block);
    return image;
}

bool seal_confined_image(uint8_t* image, uint32_t size) {
    DWORD old = 0;
    // No flush of the instruction cache: i386 keeps it coherent with the
    // stores that wrote the code, as the plain image relies on too.
    return VirtualProtect(image, size, PAGE_EXECUTE_READ, &old) != FALSE;
}

void give_back_confined_image(uint8_t* image, uint32_t size) {
    DWORD old = 0;
    // Writable again before the heap has the pages back. Should that fail,
    // the block is left to the process rather than handed out read-only.
    if (size != 0 && VirtualProtect(image, size, PAGE_READWRITE, &old) == FALSE) return;
    heap_free(block_of(image));
}
