/*
 * Puts counting and failure injection between the runtime heap and the process heap for as long as
 * a FailingHeap object lives. The hooks get the object back through their context pointer and ask
 * matches whether to refuse the request. Refused requests reach neither the process heap nor the
 * count.
 */
#include "failing_heap.h"

#include <windows.h>

#include <cstring>

#include "runtime/heap.h"

FailingHeap::FailingHeap() {
    const HeapHooks hooks = {&FailingHeap::alloc, &FailingHeap::resize, &FailingHeap::release,
                             this};
    set_heap_hooks(&hooks);
}

FailingHeap::~FailingHeap() {
    set_heap_hooks(nullptr);
}

void FailingHeap::fail_alloc(size_t size, bool zeroed, int skip) {
    kind_ = Kind::kAlloc;
    size_ = size;
    zeroed_ = zeroed;
    skip_ = skip;
}

void FailingHeap::fail_resize(size_t size, int skip) {
    kind_ = Kind::kResize;
    size_ = size;
    skip_ = skip;
}

bool FailingHeap::matches(bool is_resize, size_t size, bool zeroed) {
    // One refusal per object: failed_ is not cleared when another request is chosen.
    if (kind_ == Kind::kNone || failed_ || size != size_) return false;
    if (is_resize != (kind_ == Kind::kResize)) return false;
    if (!is_resize && zeroed != zeroed_) return false;
    // Reached only by requests that match in full, so others do not use up the skips. With skip 1
    // the first match passes and the second is refused.
    if (skip_-- > 0) return false;
    failed_ = true;
    return true;
}

void* FailingHeap::alloc(size_t size, bool zeroed, void* context) {
    FailingHeap* self = static_cast<FailingHeap*>(context);
    if (self->matches(false, size, zeroed)) return nullptr;
    void* block = HeapAlloc(GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, size);
    if (block != nullptr) ++self->outstanding_;
    return block;
}

void* FailingHeap::resize(void* block, size_t size, void* context) {
    FailingHeap* self = static_cast<FailingHeap*>(context);
    if (self->matches(true, size, false)) return nullptr;
    // The count stays as it is, since one live block replaces another.
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

bool FailingHeap::release(void* block, void* context) {
    FailingHeap* self = static_cast<FailingHeap*>(context);
    // Blocks allocated before the hooks were installed are counted here too, so the count can fall
    // below zero.
    --self->outstanding_;
    // Poisoned first, so a block that is still read after its release shows.
    const SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
    if (size != static_cast<SIZE_T>(-1)) memset(block, 0xDD, size);
    return HeapFree(GetProcessHeap(), 0, block) != FALSE;
}
