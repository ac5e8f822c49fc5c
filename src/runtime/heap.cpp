#include "runtime/heap.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {

HeapHooks g_hooks;
bool g_hooked = false;

#ifdef _WIN32

void* process_alloc(size_t size, bool zeroed) {
    return HeapAlloc(GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, size);
}
void* process_resize(void* block, size_t size) {
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}
bool process_free(void* block) {
    return HeapFree(GetProcessHeap(), 0, block) != FALSE;
}
// Validating one block looks the address up among the heap's own regions
// before it reads a block header: an address that is no block gives false.
bool process_holds(const void* block) {
    return HeapValidate(GetProcessHeap(), 0, block) != FALSE;
}

#else

// A request for 0 bytes still takes a block, as the Windows heap does, so a null
// result always means the heap refused.
void* process_alloc(size_t size, bool zeroed) {
    if (size == 0) size = 1;
    return zeroed ? std::calloc(1, size) : std::malloc(size);
}
void* process_resize(void* block, size_t size) {
    return std::realloc(block, size);
}
bool process_free(void* block) {
    std::free(block);
    return true;
}
bool process_holds(const void*) {
    return true;
}

#endif

void* route_alloc(size_t size, bool zeroed) {
    return g_hooked ? g_hooks.alloc(size, zeroed, g_hooks.context) : process_alloc(size, zeroed);
}

}  // namespace

void* heap_alloc(size_t size) {
    return route_alloc(size, false);
}

void* heap_alloc_zeroed(size_t size) {
    return route_alloc(size, true);
}

void* heap_resize(void* block, size_t size) {
    // The edge cases are settled here, so the process heap and a hook only ever
    // see a live block and a non-zero size.
    if (block == nullptr) return heap_alloc(size);
    if (size == 0) {
        heap_free(block);
        return nullptr;
    }
    return g_hooked ? g_hooks.resize(block, size, g_hooks.context) : process_resize(block, size);
}

bool heap_free(void* block) {
    if (block == nullptr) return false;
    return g_hooked ? g_hooks.free(block, g_hooks.context) : process_free(block);
}

bool heap_holds(const void* block) {
    if (block == nullptr) return false;
    if (!g_hooked) return process_holds(block);
    return g_hooks.holds == nullptr || g_hooks.holds(block, g_hooks.context);
}

void set_heap_hooks(const HeapHooks* hooks) {
    if (hooks == nullptr) {
        g_hooked = false;
        g_hooks = HeapHooks{};
        return;
    }
    g_hooks = *hooks;
    g_hooked = true;
}
