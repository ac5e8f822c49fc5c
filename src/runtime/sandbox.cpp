// The regions of confined scripts: their layout, the budget of address space
// they share, and moving a region to a larger or a smaller one between calls.

#include "runtime/sandbox.h"

#include <cstring>

#include "runtime/heap.h"
#include "runtime/sandbox_memory.h"

namespace {

uint32_t g_address_space = 0;  // held by all regions; changed atomically

constexpr uint32_t kCommitStep = 0x10000;
constexpr uint32_t kFirstBlocks = 64;

uint32_t round_up(uint64_t value, uint32_t step) {
    return static_cast<uint32_t>((value + step - 1) / step * step);
}

// The smallest power of two from kSandboxLeastSize that holds `bytes`, or 0.
uint32_t region_size_for(uint64_t bytes) {
    uint64_t size = kSandboxLeastSize;
    while (size < bytes) size *= 2;
    return size > (1u << 30) ? 0 : static_cast<uint32_t>(size);
}

bool take_address_space(uint32_t bytes) {
    uint32_t held = __atomic_load_n(&g_address_space, __ATOMIC_RELAXED);
    for (;;) {
        if (bytes > kSandboxAddressBudget || held > kSandboxAddressBudget - bytes) return false;
        if (__atomic_compare_exchange_n(&g_address_space, &held, held + bytes, false,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return true;
    }
}

void give_back_address_space(uint32_t bytes) {
    __atomic_fetch_sub(&g_address_space, bytes, __ATOMIC_RELAXED);
}

void write_control_page(Sandbox& sandbox) {
    auto word = [&](int32_t displacement, uint32_t value) {
        std::memcpy(sandbox.base + displacement, &value, 4);
    };
    word(kControlMask, sandbox.size - 1);
    word(kControlStackLow, kSandboxStackLow);
    word(kControlStackSpan, kSandboxStackTop - kSandboxStackLow);
    word(kControlCodeStart, sandbox.code_start);
    word(kControlCodeSize, sandbox.code_size);
    word(kControlEntries, sandbox.entries);
    word(kControlSandbox, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sandbox)));
}

// A region of `size` bytes with the control page above and the guard below
// it, and its committed part set up from `from` (null: fresh). The first
// region of a sandbox uses the address space its compile took (the size and
// reservation sandbox_create set); a later one takes its own. False leaves
// the sandbox as it was.
bool place_region(Sandbox& sandbox, uint32_t size, uint32_t committed, const uint8_t* from) {
    const uint32_t reserved = size + 2 * kSandboxPage;
    const bool held = sandbox.base == nullptr;
    if (!held && !take_address_space(reserved)) return false;
    uint8_t* reservation = reserve_pages(reserved);
    uint8_t* base = reservation != nullptr ? reservation + kSandboxPage : nullptr;
    if (base == nullptr || !commit_pages(reservation, kSandboxPage) ||
        !commit_pages(base + kSandboxNullZone, committed - kSandboxNullZone)) {
        if (reservation != nullptr) release_pages(reservation, reserved);
        if (!held) give_back_address_space(reserved);
        return false;
    }
    if (from != nullptr) {
        std::memcpy(base + kSandboxNullZone, from + kSandboxNullZone, committed - kSandboxNullZone);
    }
    uint8_t* old_base = sandbox.base;
    const uint32_t old_reserved = sandbox.reserved;
    sandbox.base = base;
    sandbox.size = size;
    sandbox.reserved = reserved;
    sandbox.committed = committed;
    write_control_page(sandbox);
    protect_pages_read_only(reservation, kSandboxPage);
    if (old_base != nullptr) {
        release_pages(old_base - kSandboxPage, old_reserved);
        give_back_address_space(old_reserved);
    }
    return true;
}

// What the heap needs committed: its top, rounded up to the commit step.
uint32_t committed_for(const Sandbox& sandbox, uint64_t top) {
    const uint32_t wanted = round_up(top, kCommitStep);
    return wanted < sandbox.size ? wanted : sandbox.size;
}

}  // namespace

Sandbox* sandbox_create(const uint8_t* data, uint32_t data_size, uint32_t heap_bytes,
                        uint32_t code_start, uint32_t code_size, uint32_t entries) {
    Sandbox* sandbox = static_cast<Sandbox*>(heap_alloc_zeroed(sizeof(Sandbox)));
    if (sandbox == nullptr) return nullptr;
    sandbox->data_size = data_size;
    sandbox->code_start = code_start;
    sandbox->code_size = code_size;
    sandbox->entries = entries;
    sandbox->heap_start = round_up(uint64_t{kSandboxDataOffset} + data_size, 16);
    sandbox->heap_top = sandbox->heap_start;
    const uint32_t size =
        region_size_for(uint64_t{sandbox->heap_start} + heap_bytes + kSandboxPage);
    // The region's address space is taken now, so a script the budget has no
    // room for is refused by its compile; its pages come at the first use.
    const uint32_t reserved = size + 2 * kSandboxPage;
    if (size == 0 || !take_address_space(reserved)) {
        sandbox_destroy(sandbox);
        return nullptr;
    }
    sandbox->size = size;
    sandbox->reserved = reserved;
    if (data_size != 0) {
        sandbox->pending_data = static_cast<uint8_t*>(heap_alloc(data_size));
        if (sandbox->pending_data != nullptr) std::memcpy(sandbox->pending_data, data, data_size);
    }
    sandbox->blocks =
        static_cast<SandboxBlock*>(heap_alloc_zeroed(kFirstBlocks * sizeof(SandboxBlock)));
    sandbox->block_capacity = kFirstBlocks;
    if (sandbox->blocks == nullptr || (data_size != 0 && sandbox->pending_data == nullptr)) {
        sandbox_destroy(sandbox);
        return nullptr;
    }
    return sandbox;
}

bool sandbox_open(Sandbox* sandbox) {
    if (sandbox->base != nullptr) return true;
    // Uncleared: an entry of the shadow stack is always written before it is read.
    if (sandbox->shadow == nullptr)
        sandbox->shadow =
            static_cast<uint8_t*>(heap_alloc(kSandboxStackTop - kSandboxStackLow + 64));
    if (sandbox->shadow == nullptr ||
        !place_region(*sandbox, sandbox->size, round_up(sandbox->heap_start, kSandboxPage),
                      nullptr))
        return false;
    if (sandbox->data_size != 0)
        std::memcpy(sandbox->base + kSandboxDataOffset, sandbox->pending_data, sandbox->data_size);
    heap_free(sandbox->pending_data);
    sandbox->pending_data = nullptr;
    return true;
}

void sandbox_destroy(Sandbox* sandbox) {
    if (sandbox == nullptr) return;
    if (sandbox->base != nullptr) release_pages(sandbox->base - kSandboxPage, sandbox->reserved);
    if (sandbox->reserved != 0) give_back_address_space(sandbox->reserved);
    heap_free(sandbox->pending_data);
    heap_free(sandbox->shadow);
    heap_free(sandbox->blocks);
    heap_free(sandbox);
}

bool sandbox_make_room(Sandbox* sandbox, uint32_t bytes) {
    if (!sandbox_open(sandbox)) return false;
    const uint64_t top = uint64_t{sandbox->heap_top} + round_up(bytes, 16) + 16;
    if (top + kSandboxPage <= sandbox->size) return true;
    const uint32_t size = region_size_for(top + kSandboxPage);
    return size != 0 && place_region(*sandbox, size, sandbox->committed, sandbox->base);
}

void sandbox_trim(Sandbox* sandbox) {
    if (sandbox->base == nullptr) return;
    const uint32_t keep =
        committed_for(*sandbox, sandbox->heap_top > sandbox->heap_start ? sandbox->heap_top
                                                                        : sandbox->heap_start);
    const uint32_t least = round_up(sandbox->heap_start, kSandboxPage);
    const uint32_t wanted = keep > least ? keep : least;
    if (wanted < sandbox->committed) {
        decommit_pages(sandbox->base + wanted, sandbox->committed - wanted);
        sandbox->committed = wanted;
    }
    // A region grown for a large file goes back to the size its heap needs.
    const uint32_t size = region_size_for(uint64_t{sandbox->committed} + kSandboxPage);
    if (size != 0 && size < sandbox->size)
        place_region(*sandbox, size, sandbox->committed, sandbox->base);
}

bool sandbox_holds(const Sandbox* sandbox, uint32_t offset, uint32_t length) {
    return offset >= kSandboxNullZone && offset <= sandbox->committed &&
           length <= sandbox->committed - offset;
}

int32_t sandbox_string_length(const Sandbox* sandbox, uint32_t offset) {
    if (offset < kSandboxNullZone || offset >= sandbox->committed) return -1;
    const void* end = std::memchr(sandbox->base + offset, 0, sandbox->committed - offset);
    if (end == nullptr) return -1;
    return static_cast<int32_t>(static_cast<const uint8_t*>(end) - (sandbox->base + offset));
}

uint32_t sandbox_address_space_in_use() {
    return __atomic_load_n(&g_address_space, __ATOMIC_RELAXED);
}

// The heap's pages up to `top` (an offset below the size), committed.
bool sandbox_commit_to(Sandbox* sandbox, uint64_t top) {
    if (top <= sandbox->committed) return true;
    const uint32_t wanted = committed_for(*sandbox, top);
    if (!commit_pages(sandbox->base + sandbox->committed, wanted - sandbox->committed))
        return false;
    sandbox->committed = wanted;
    return true;
}
