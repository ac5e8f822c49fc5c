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

#if defined(_WIN32) && defined(__i386__)
// The C library's memmove, called from a place of this module's own: a fault
// inside that copy has rt_memcpy_library_return on the stack just above it,
// and the module's fault containment takes it for a fault of the builtin.
extern "C" void* library_copy(void* d, const void* s, uint32_t n);
__asm__(
    ".text\n"
    "_library_copy:\n"
    "    pushl 12(%esp)\n"  // n
    "    pushl 12(%esp)\n"  // s
    "    pushl 12(%esp)\n"  // d
    "    call _memmove\n"
    ".globl _rt_memcpy_library_return\n"
    "_rt_memcpy_library_return:\n"
    "    addl $12, %esp\n"
    "    ret\n");
#endif

void* rt_memcpy(void* d, const void* s, uint32_t n) {
    // A script copies a few bytes at a time (a key, the end of a line), where
    // the call into the C library costs more than the copy. Short copies are
    // done here, in the direction that is safe when the ranges overlap.
    if (n <= 16) {
        auto to = static_cast<unsigned char*>(d);
        auto from = static_cast<const unsigned char*>(s);
        if (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from) >= n) {
            for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
        } else {
            for (uint32_t i = n; i != 0; --i) to[i - 1] = from[i - 1];
        }
        return d;
    }
#if defined(_WIN32) && defined(__i386__)
    return library_copy(d, s, n);
#else
    std::memmove(d, s, n);
    return d;
#endif
}
