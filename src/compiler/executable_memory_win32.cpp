// Page protection of the script image on Windows. The image is an ordinary heap
// block, so the pages it spans may be shared with other heap data; they stay
// writable (execute/read/write) while the image lives.

#include <windows.h>

#include "compiler/executable_memory.h"

bool make_executable(void* block, uint32_t size, uint32_t* old_protect) {
    // A null block or an empty range spans no page: nothing could be run there.
    if (block == nullptr || size == 0 || old_protect == nullptr) return false;
    DWORD previous = 0;
    if (!VirtualProtect(block, size, PAGE_EXECUTE_READWRITE, &previous)) return false;
    *old_protect = previous;
    return true;
}

void restore_protection(void* block, uint32_t size, uint32_t old_protect) {
    if (block == nullptr || size == 0 || old_protect == 0) return;
    DWORD ignored = 0;
    VirtualProtect(block, size, old_protect, &ignored);
}
