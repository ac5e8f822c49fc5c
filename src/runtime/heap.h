#pragma once
// The one door to the process heap. Every block the module takes (the module
// shell, the file interception, the compiler, the builtin malloc) comes through
// here, so tests can make an allocation fail on purpose or place a block right
// before a guard page.

#include <cstddef>

// A block of `size` bytes, contents undefined; null when the heap refuses.
void* heap_alloc(size_t size);
// A block of `size` bytes, all zero; null when the heap refuses.
void* heap_alloc_zeroed(size_t size);
// Resizes in place or moves: a null `block` allocates, a `size` of 0 frees the
// block and gives null; on failure gives null and `block` stays valid.
void* heap_resize(void* block, size_t size);
// Gives a block back; true when the heap reports success. A null block gives false.
bool heap_free(void* block);
// True when `block` is the start of a live block of the heap, told without
// touching the memory at `block` (any address may be asked). The C library
// of other systems cannot tell: there every non-null address counts.
bool heap_holds(const void* block);

// Test seam: while installed, every call above goes to these functions instead
// of the process heap. Pass null to return to the process heap. The hooks are
// copied. The edge cases of heap_resize (null block, size 0) and heap_free of
// null are settled before a hook is called, so `resize` only sees a live block
// and a non-zero size, and `free` a non-null block. A null `holds` counts
// every non-null address as a block of the hooks.
struct HeapHooks {
    void* (*alloc)(size_t size, bool zeroed, void* context);
    void* (*resize)(void* block, size_t size, void* context);
    bool (*free)(void* block, void* context);
    void* context;
    bool (*holds)(const void* block, void* context);
};
void set_heap_hooks(const HeapHooks* hooks);
