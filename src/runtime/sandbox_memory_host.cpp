// Sandbox pages on other systems (the host tests): anonymous mappings.
#include <sys/mman.h>

#include "runtime/sandbox_memory.h"

uint8_t* reserve_pages(uint32_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
}

bool commit_pages(uint8_t* at, uint32_t bytes) {
    return bytes == 0 || mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

void decommit_pages(uint8_t* at, uint32_t bytes) {
    if (bytes == 0) return;
    // Fresh pages, no access: what the reservation held before the commit.
    mmap(at, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

bool protect_pages_read_only(uint8_t* at, uint32_t bytes) {
    return mprotect(at, bytes, PROT_READ) == 0;
}

void release_pages(uint8_t* at, uint32_t bytes) {
    munmap(at, bytes);
}
