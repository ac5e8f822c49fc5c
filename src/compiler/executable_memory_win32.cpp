// Page protection of the script image on Windows.
//
// The image is an ordinary heap block, so the pages it spans may hold other
// heap data, and another image too (a test or a tool may hold several compiled
// scripts at once). Restoring one image's former protection must not take
// execution away from a page another live image still runs on, so the ranges
// made executable are remembered until they are restored, and a page is only
// given back its protection when no other live range covers it.

#include <windows.h>

#include "compiler/executable_memory.h"

namespace {

constexpr uintptr_t kPageSize = 4096;

struct LiveRange {
    uintptr_t first_page;
    uintptr_t last_page;
    uint32_t original;  // protection before any live range covered first_page
};

// A process holds one image in the module; this leaves room for test programs.
constexpr int kMaxLiveRanges = 64;
LiveRange g_live[kMaxLiveRanges];
int g_live_count = 0;
// Set when a range could not be remembered: from then on no protection is
// restored, since a page might belong to the range that was not recorded.
bool g_untracked = false;
volatile LONG g_lock = 0;

class Lock {
  public:
    Lock() {
        while (InterlockedExchange(&g_lock, 1) != 0) Sleep(0);
    }
    ~Lock() { InterlockedExchange(&g_lock, 0); }
};

uintptr_t first_page_of(const void* block) {
    return reinterpret_cast<uintptr_t>(block) & ~(kPageSize - 1);
}
uintptr_t last_page_of(const void* block, uint32_t size) {
    return (reinterpret_cast<uintptr_t>(block) + size - 1) & ~(kPageSize - 1);
}

bool covered_by_live_range(uintptr_t page) {
    for (int i = 0; i < g_live_count; ++i) {
        if (g_live[i].first_page <= page && page <= g_live[i].last_page) return true;
    }
    return false;
}

}  // namespace

bool make_executable(void* block, uint32_t size, uint32_t* old_protect) {
    // A null block or an empty range spans no page: nothing could be run there.
    if (block == nullptr || size == 0 || old_protect == nullptr) return false;
    Lock lock;
    DWORD previous = 0;
    if (!VirtualProtect(block, size, PAGE_EXECUTE_READWRITE, &previous)) return false;
    LiveRange range = {first_page_of(block), last_page_of(block, size), previous};
    // A page another live range made executable had that range's former
    // protection before, and that is what this one must give back too.
    for (int i = 0; i < g_live_count; ++i) {
        if (g_live[i].first_page <= range.first_page && range.first_page <= g_live[i].last_page) {
            range.original = g_live[i].original;
            break;
        }
    }
    if (g_live_count < kMaxLiveRanges) {
        g_live[g_live_count++] = range;
    } else {
        g_untracked = true;
    }
    *old_protect = range.original;
    return true;
}

void restore_protection(void* block, uint32_t size, uint32_t old_protect) {
    if (block == nullptr || size == 0 || old_protect == 0) return;
    Lock lock;
    uintptr_t first = first_page_of(block);
    uintptr_t last = last_page_of(block, size);
    for (int i = 0; i < g_live_count; ++i) {
        if (g_live[i].first_page == first && g_live[i].last_page == last) {
            g_live[i] = g_live[--g_live_count];
            break;
        }
    }
    if (g_untracked) return;
    for (uintptr_t page = first;; page += kPageSize) {
        if (!covered_by_live_range(page)) {
            DWORD ignored = 0;
            VirtualProtect(reinterpret_cast<void*>(page), 1, old_protect, &ignored);
        }
        if (page == last) break;
    }
}
