#pragma once
// Two pages, the second no-access: bytes placed against the guard end exactly
// where readable memory ends, so a routine that reads one byte too far faults.

#include <cstddef>

class GuardedPages {
  public:
    GuardedPages();
    ~GuardedPages();
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    bool ok() const { return base_ != nullptr; }
    // Copies `size` bytes so that the last one sits right before the guard page;
    // gives the first.
    char* place(const void* bytes, size_t size);
    // The start of a writable area of `size` bytes that ends at the guard page.
    void* area_before_guard(size_t size);

  private:
    char* base_ = nullptr;
    size_t page_ = 0;
};
