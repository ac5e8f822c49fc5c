#pragma once
// Heap hooks that pass every request to the process heap, count the blocks
// handed out and given back, poison every block given back, and refuse one
// chosen request.

#include <atomic>
#include <cstddef>

class FailingHeap {
  public:
    FailingHeap();   // installs the hooks
    ~FailingHeap();  // removes them
    FailingHeap(const FailingHeap&) = delete;
    FailingHeap& operator=(const FailingHeap&) = delete;

    // Refuses the (skip+1)-th allocation of exactly `size` bytes with that
    // zeroing, or the (skip+1)-th resize to `size` of a live block.
    void fail_alloc(size_t size, bool zeroed, int skip = 0);
    void fail_resize(size_t size, int skip = 0);
    bool failed() const { return failed_; }
    // Blocks handed out and not yet given back since the hooks were installed.
    long outstanding() const { return outstanding_; }

  private:
    static void* alloc(size_t size, bool zeroed, void* context);
    static void* resize(void* block, size_t size, void* context);
    static bool release(void* block, void* context);
    bool matches(bool is_resize, size_t size, bool zeroed);

    enum class Kind { kNone, kAlloc, kResize } kind_ = Kind::kNone;
    size_t size_ = 0;
    bool zeroed_ = false;
    int skip_ = 0;
    bool failed_ = false;
    std::atomic<long> outstanding_{0};  // kept right when many threads allocate
};
