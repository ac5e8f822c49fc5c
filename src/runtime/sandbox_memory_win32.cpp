// Sandbox pages on Windows.
#include <windows.h>

#include "runtime/sandbox_memory.h"

uint8_t* reserve_pages(uint32_t bytes) {
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
}

bool commit_pages(uint8_t* at, uint32_t bytes) {
    return bytes == 0 || VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void decommit_pages(uint8_t* at, uint32_t bytes) {
    // With MEM_DECOMMIT a zero size would decommit the whole reservation when `at` is its base, so
    // zero bytes must be skipped.
    if (bytes != 0) VirtualFree(at, bytes, MEM_DECOMMIT);
}

bool protect_pages_read_only(uint8_t* at, uint32_t bytes) {
    DWORD old = 0;
    return VirtualProtect(at, bytes, PAGE_READONLY, &old) != FALSE;
}

void release_pages(uint8_t* at, uint32_t) {
    // MEM_RELEASE accepts only size 0 and the base that reserve_pages returned.
    VirtualFree(at, 0, MEM_RELEASE);
}
