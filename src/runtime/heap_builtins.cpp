// The builtins that touch memory: malloc (also bound as calloc), free, memcpy.
#include <cstring>

#include "runtime/builtins.h"
#include "runtime/heap.h"

#if defined(_WIN32) && defined(__i386__)
#include <windows.h>

#include "runtime/script_stack.h"

namespace {

DWORD g_copy_slot = TLS_OUT_OF_INDEXES;

// The heap's code may take the heap's lock: it is a door into the system.
void check_door() {
    if (script_stack_spent()) rt_stack_refusal();
}

}  // namespace

void rt_mark_library_copies(unsigned long slot) {
    g_copy_slot = slot;
}
#else
namespace {
void check_door() {}
}  // namespace
#endif

void* rt_malloc(uint32_t n) {
    check_door();
    return heap_alloc_zeroed(n);
}

int32_t rt_free(void* p) {
    check_door();
    // A made-up or interior address goes nowhere near the heap's free.
    if (!heap_holds(p)) return 0;
    return heap_free(p) ? 1 : 0;
}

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
    check_door();
#if defined(_WIN32) && defined(__i386__)
    // The copy is marked on the thread while it runs, so that a fault inside
    // it is known for the builtin's (and a fault anywhere else is not).
    const DWORD slot = g_copy_slot;
    if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, reinterpret_cast<void*>(1));
    std::memmove(d, s, n);
    if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, nullptr);
#else
    std::memmove(d, s, n);
#endif
    return d;
}
