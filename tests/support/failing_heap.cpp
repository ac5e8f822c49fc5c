#include "support/failing_heap.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>
#endif

#include "runtime/heap.h"

namespace {

void* system_alloc(size_t size, bool zeroed) {
#ifdef _WIN32
    return HeapAlloc(GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, size);
#else
    // A zero size becomes 1, because malloc(0) may return null and would look like a refusal.
    return zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
#endif
}

void* system_resize(void* block, size_t size) {
#ifdef _WIN32
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
#else
    return std::realloc(block, size);
#endif
}

// Poisoned first, so a block that is still read after its release shows.
bool system_free(void* block) {
#ifdef _WIN32
    const SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
    // HeapSize gives -1 when it fails; the fill is then skipped.
    if (size != static_cast<SIZE_T>(-1)) std::memset(block, 0xDD, size);
    return HeapFree(GetProcessHeap(), 0, block) != FALSE;
#else
    std::memset(block, 0xDD, malloc_usable_size(block));
    std::free(block);
    return true;
#endif
}

bool system_holds(const void* block, void*) {
#ifdef _WIN32
    return HeapValidate(GetProcessHeap(), 0, block) != FALSE;
#else
    return block != nullptr;
#endif
}

}  // namespace

FailingHeap::FailingHeap() {
    const HeapHooks hooks = {&FailingHeap::alloc, &FailingHeap::resize, &FailingHeap::release, this,
                             &system_holds};
    set_heap_hooks(&hooks);
}

FailingHeap::~FailingHeap() {
    set_heap_hooks(nullptr);
}

void FailingHeap::fail_from(int n, bool keep_failing) {
    kind_ = n > 0 ? Kind::kFrom : Kind::kNone;
    from_ = n;
    keep_failing_ = keep_failing;
}

void FailingHeap::fail_request(int n) {
    kind_ = Kind::kRequest;
    from_ = n;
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

bool FailingHeap::refuses_request() {
    // Counted before the plan is looked at, so the number is right under every plan.
    const int number = ++requests_;
    if (kind_ != Kind::kRequest || number != from_) return false;
    failed_ = true;
    return true;
}

bool FailingHeap::refuses_allocation(size_t size, bool zeroed) {
    const int number = ++allocations_;
    // Must run for each allocation, as it also advances requests_.
    if (refuses_request()) return true;
    if (kind_ != Kind::kFrom) return matches(false, size, zeroed);
    // With from_ 3, allocation 3 is refused, and 4 onwards only with keep_failing_.
    if (number != from_ && !(keep_failing_ && number > from_)) return false;
    failed_ = true;
    return true;
}

bool FailingHeap::matches(bool is_resize, size_t size, bool zeroed) {
    if (kind_ != Kind::kAlloc && kind_ != Kind::kResize) return false;
    // Once failed_ is set, no further request is refused by size.
    if (failed_ || size != size_) return false;
    if (is_resize != (kind_ == Kind::kResize)) return false;
    if (!is_resize && zeroed != zeroed_) return false;
    // Reached only by matching requests, so others do not use up the skip. With skip_ 1 the first
    // match passes and leaves 0, and the second is refused.
    if (skip_-- > 0) return false;
    failed_ = true;
    return true;
}

void* FailingHeap::alloc(size_t size, bool zeroed, void* context) {
    FailingHeap* self = static_cast<FailingHeap*>(context);
    if (self->refuses_allocation(size, zeroed)) {
        self->refused_size_ = size;
        return nullptr;
    }
    void* block = system_alloc(size, zeroed);
    if (block != nullptr) ++self->outstanding_;
    return block;
}

void* FailingHeap::resize(void* block, size_t size, void* context) {
    FailingHeap* self = static_cast<FailingHeap*>(context);
    // A refused resize leaves the old block valid and still counted; a successful one replaces a
    // block, so outstanding_ stays the same either way.
    if (self->refuses_request() || self->matches(true, size, false)) {
        self->refused_size_ = size;
        return nullptr;
    }
    return system_resize(block, size);
}

bool FailingHeap::release(void* block, void* context) {
    FailingHeap* self = static_cast<FailingHeap*>(context);
    --self->outstanding_;
    return system_free(block);
}
