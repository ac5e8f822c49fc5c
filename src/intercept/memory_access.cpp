#include "intercept/memory_access.h"

bool pages_allow(uintptr_t start, uintptr_t size, DWORD protections) {
    const uintptr_t last = start + size - 1;
    if (size == 0 || last < start) return false;
    for (uintptr_t at = start;;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) !=
                sizeof region ||
            region.State != MEM_COMMIT || (region.Protect & protections) == 0 ||
            (region.Protect & PAGE_GUARD) != 0) {
            return false;
        }
        const uintptr_t end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (end == 0 || end > last) return true;
        at = end;
    }
}
