// On systems other than Windows the image is only inspected, never run: the
// protection calls succeed and change nothing.

#include "compiler/executable_memory.h"

bool make_executable(void* block, uint32_t size, uint32_t* old_protect) {
    if (block == nullptr || size == 0 || old_protect == nullptr) return false;
    *old_protect = 0;
    return true;
}

void restore_protection(void* block, uint32_t size, uint32_t old_protect) {}
