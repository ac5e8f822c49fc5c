/*
 * Maps two adjacent pages and makes the second inaccessible, so data placed at the end of the
 * first faults when read or written past its end. If either step fails base_ stays null, and
 * placing then returns null.
 */
#include "support/guard_page.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

GuardedPages::GuardedPages() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    void* p = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old = 0;
    if (p != nullptr &&
        !VirtualProtect(static_cast<char*>(p) + page_, page_, PAGE_NOACCESS, &old)) {
        // Without the guard the pages would hide overruns, so they are given up.
        VirtualFree(p, 0, MEM_RELEASE);
        p = nullptr;
    }
    base_ = static_cast<char*>(p);
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        p = nullptr;
    } else if (mprotect(static_cast<char*>(p) + page_, page_, PROT_NONE) != 0) {
        munmap(p, 2 * page_);
        p = nullptr;
    }
    base_ = static_cast<char*>(p);
#endif
}

GuardedPages::~GuardedPages() {
    if (base_ == nullptr) return;
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 2 * page_);
#endif
}

void* GuardedPages::area_before_guard(size_t size) {
    if (base_ == nullptr || size > page_) return nullptr;
    // With 4096-byte pages, size 4 starts at offset 4092 and byte 4 is already in the guard. The
    // result is therefore not aligned in general.
    return base_ + page_ - size;
}

char* GuardedPages::place(const void* bytes, size_t size) {
    auto p = static_cast<char*>(area_before_guard(size));
    if (p != nullptr && size != 0) std::memcpy(p, bytes, size);
    return p;
}
