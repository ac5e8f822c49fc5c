// The heap inside a sandbox region. Its bookkeeping lives in module memory,
// out of the script's reach: whatever the script writes over its blocks, the
// heap only ever hands out and takes back blocks inside the region.

#include <cstring>

#include "runtime/heap.h"
#include "runtime/sandbox.h"

namespace {

constexpr uint32_t kMostBlocks = 1u << 20;

bool grow_table(Sandbox* sandbox) {
    if (sandbox->block_capacity >= kMostBlocks) return false;
    const uint32_t capacity = sandbox->block_capacity * 2;
    void* table = heap_resize(sandbox->blocks, capacity * sizeof(SandboxBlock));
    if (table == nullptr) return false;
    sandbox->blocks = static_cast<SandboxBlock*>(table);
    sandbox->block_capacity = capacity;
    return true;
}

// The index of the block starting at `offset`, or -1.
int32_t find_block(const Sandbox* sandbox, uint32_t offset) {
    uint32_t low = 0;
    uint32_t high = sandbox->block_count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const uint32_t at = sandbox->blocks[middle].offset;
        if (at == offset) return static_cast<int32_t>(middle);
        if (at < offset)
            low = middle + 1;
        else
            high = middle;
    }
    return -1;
}

// A block of n bytes as an offset (0 when it does not fit), zero-filled past
// its first `filled` bytes, which the caller writes at once.
uint32_t take_block(Sandbox* sandbox, uint32_t n, uint32_t filled) {
    if (!sandbox_open(sandbox)) return 0;
    const uint64_t size = (uint64_t{n} + 15) / 16 * 16 + (n == 0 ? 16 : 0);
    if (size >= sandbox->size) return 0;
    // A freed block that is large enough first: the common pattern of a
    // script, one buffer per file given back in Destroy, reuses the same one.
    for (uint32_t i = 0; i < sandbox->block_count; ++i) {
        SandboxBlock& block = sandbox->blocks[i];
        if (!block.live && block.size >= size) {
            block.live = true;
            std::memset(sandbox->base + block.offset + filled, 0, block.size - filled);
            return block.offset;
        }
    }
    const uint64_t top = uint64_t{sandbox->heap_top} + size;
    // The last page stays below the guard: a block never touches it.
    if (top > sandbox->size - kSandboxPage) return 0;
    if (sandbox->block_count == sandbox->block_capacity && !grow_table(sandbox)) return 0;
    if (!sandbox_commit_to(sandbox, top)) return 0;
    const uint32_t offset = sandbox->heap_top;
    sandbox->blocks[sandbox->block_count++] =
        SandboxBlock{offset, static_cast<uint32_t>(size), true};
    sandbox->heap_top = static_cast<uint32_t>(top);
    std::memset(sandbox->base + offset + filled, 0, static_cast<size_t>(size - filled));
    return offset;
}

}  // namespace

uint32_t sandbox_malloc(Sandbox* sandbox, uint32_t n) {
    return take_block(sandbox, n, 0);
}

uint32_t sandbox_malloc_copy(Sandbox* sandbox, const void* bytes, uint32_t size, uint32_t zeros) {
    if (uint64_t{size} + zeros > UINT32_MAX) return 0;
    const uint32_t block = take_block(sandbox, size + zeros, size);
    if (block != 0 && size != 0) std::memcpy(sandbox->base + block, bytes, size);
    return block;
}

int32_t sandbox_free(Sandbox* sandbox, uint32_t offset) {
    const int32_t index = find_block(sandbox, offset);
    if (index < 0 || !sandbox->blocks[index].live) return 0;
    sandbox->blocks[index].live = false;
    // Free blocks at the top go back to the unused part.
    while (sandbox->block_count != 0 && !sandbox->blocks[sandbox->block_count - 1].live) {
        --sandbox->block_count;
        sandbox->heap_top = sandbox->blocks[sandbox->block_count].offset;
    }
    return 1;
}
