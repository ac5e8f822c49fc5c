// The builtins that touch memory: malloc (also bound as calloc), free, memcpy.
#include <cstring>

#include "runtime/builtins.h"
#include "runtime/heap.h"

void* rt_malloc(uint32_t n) {
    return heap_alloc_zeroed(n);
}

int32_t rt_free(void* p) {
    return heap_free(p) ? 1 : 0;
}

void* rt_memcpy(void* d, const void* s, uint32_t n) {
    // A script may pass null pointers with a count of 0; memmove must not see them.
    if (n != 0) std::memmove(d, s, n);
    return d;
}
