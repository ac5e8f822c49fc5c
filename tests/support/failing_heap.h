#pragma once
// Heap hooks for tests: every request goes to the process heap (the C
// library's on other systems), the blocks handed out and given back are
// counted, every block given back is poisoned, and chosen requests are
// refused: the n-th allocation (and, if asked, every later one), the n-th
// request of either kind, or the (skip+1)-th allocation or resize of a given
// size.

#include <atomic>
#include <cstddef>

class FailingHeap {
  public:
    FailingHeap();   // installs the hooks
    ~FailingHeap();  // removes them
    FailingHeap(const FailingHeap&) = delete;
    FailingHeap& operator=(const FailingHeap&) = delete;

    // Refuses allocation number `n` (1-based; 0 refuses none) and, with
    // `keep_failing`, every later one.
    void fail_from(int n, bool keep_failing = false);
    // Refuses request number `n` (1-based), allocations and resizes counted alike.
    void fail_request(int n);
    // Refuses the (skip+1)-th allocation of exactly `size` bytes with that
    // zeroing, or the (skip+1)-th resize to `size` of a live block.
    void fail_alloc(size_t size, bool zeroed, int skip = 0);
    void fail_resize(size_t size, int skip = 0);
    bool failed() const { return failed_; }
    // Blocks handed out and not yet given back since the hooks were installed.
    long outstanding() const { return outstanding_; }
    // Allocation requests seen, and requests of both kinds, refused ones included.
    int allocations() const { return allocations_; }
    int requests() const { return requests_; }
    size_t last_refused_size() const { return refused_size_; }

  private:
    static void* alloc(size_t size, bool zeroed, void* context);
    static void* resize(void* block, size_t size, void* context);
    static bool release(void* block, void* context);
    bool refuses_allocation(size_t size, bool zeroed);
    bool refuses_request();
    bool matches(bool is_resize, size_t size, bool zeroed);

    enum class Kind { kNone, kAlloc, kResize, kFrom, kRequest } kind_ = Kind::kNone;
    size_t size_ = 0;
    bool zeroed_ = false;
    int skip_ = 0;
    int from_ = 0;
    bool keep_failing_ = false;
    bool failed_ = false;
    size_t refused_size_ = 0;
    // Kept right when many threads allocate.
    std::atomic<long> outstanding_{0};
    std::atomic<int> allocations_{0};
    std::atomic<int> requests_{0};
};
