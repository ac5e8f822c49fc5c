#pragma once
// A heap for the start-up tests: counts the blocks it hands out and can refuse
// chosen allocations, so the module's answers to a full heap can be seen.

#include <windows.h>

#include "runtime/heap.h"

class TestHeap {
  public:
    // Refuses allocation number `first_failure` (1-based) and, when `keep_failing`,
    // every later one; 0 refuses none.
    explicit TestHeap(int first_failure = 0, bool keep_failing = false)
        : first_failure_(first_failure), keep_failing_(keep_failing) {
        hooks_ = {alloc, resize, release, this};
        set_heap_hooks(&hooks_);
    }
    ~TestHeap() { set_heap_hooks(nullptr); }
    TestHeap(const TestHeap&) = delete;
    TestHeap& operator=(const TestHeap&) = delete;

    int allocations() const { return allocations_; }
    int live_blocks() const { return live_; }
    size_t last_refused_size() const { return refused_size_; }

  private:
    static void* alloc(size_t size, bool zeroed, void* context) {
        TestHeap* self = static_cast<TestHeap*>(context);
        const int number = ++self->allocations_;
        if (self->first_failure_ != 0 && (number == self->first_failure_ ||
                                          (self->keep_failing_ && number > self->first_failure_))) {
            self->refused_size_ = size;
            return nullptr;
        }
        void* block = HeapAlloc(GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, size);
        if (block != nullptr) ++self->live_;
        return block;
    }
    static void* resize(void* block, size_t size, void* context) {
        TestHeap* self = static_cast<TestHeap*>(context);
        if (block == nullptr) return alloc(size, false, context);
        if (size == 0) {
            release(block, context);
            return nullptr;
        }
        return HeapReAlloc(GetProcessHeap(), 0, block, size);
        (void)self;
    }
    static bool release(void* block, void* context) {
        TestHeap* self = static_cast<TestHeap*>(context);
        if (block == nullptr) return false;
        --self->live_;
        return HeapFree(GetProcessHeap(), 0, block) != 0;
    }

    HeapHooks hooks_;
    int first_failure_;
    bool keep_failing_;
    int allocations_ = 0;
    int live_ = 0;
    size_t refused_size_ = 0;
};
