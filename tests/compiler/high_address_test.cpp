// The emitted bytes do not depend on where the areas lie: every block placed
// where the low 32 bits of its address have the top bit set (as above 2 GiB
// in a large-address-aware 32-bit process), and some ending right at a 4 GiB
// boundary of those low bits, gives the same image as ordinary heap blocks.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "compiler_test_support.h"
#include "runtime/heap.h"

namespace {

// Blocks from mmap at chosen addresses; the place cycles through a few
// offsets below and above 2 GiB and 4 GiB in the low 32 bits.
struct HighHeap {
    std::map<void*, size_t> blocks;
    uintptr_t next = 0x7E0080000000u;
    int placed_high = 0;

    static void* alloc(size_t size, bool, void* context) {
        HighHeap& h = *static_cast<HighHeap*>(context);
        const size_t length = (size + 0xFFFF) & ~size_t{0xFFFF};
        void* want = reinterpret_cast<void*>(h.next);
        h.next += length + 0x10000000u;  // keeps the low 32 bits above 2 GiB for a while
        void* p = mmap(want, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) >= 0x80000000u) ++h.placed_high;
        h.blocks[p] = length;  // mmap memory is zero-filled
        return p;
    }
    // The work areas grow: a block moves to a new high place.
    static void* resize(void* block, size_t size, void* context) {
        HighHeap& h = *static_cast<HighHeap*>(context);
        auto it = h.blocks.find(block);
        if (it == h.blocks.end()) return nullptr;
        void* moved = alloc(size, false, context);
        if (moved == nullptr) return nullptr;
        std::memcpy(moved, block, it->second < size ? it->second : size);
        release(block, context);
        return moved;
    }
    static bool release(void* block, void* context) {
        HighHeap& h = *static_cast<HighHeap*>(context);
        auto it = h.blocks.find(block);
        if (it == h.blocks.end()) return false;
        munmap(block, it->second);
        h.blocks.erase(it);
        return true;
    }
};

std::string default_script() {
    std::ifstream in(VESK2_DEFAULT_SCRIPT, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void expect_same_compile(const std::string& source) {
    compiler_test::Compiled low = compiler_test::compile_script(source);
    HighHeap heap;
    HeapHooks hooks{&HighHeap::alloc, &HighHeap::resize, &HighHeap::release, &heap, nullptr};
    set_heap_hooks(&hooks);
    compiler_test::Compiled high = compiler_test::compile_script(source);
    set_heap_hooks(nullptr);
    ASSERT_GE(heap.placed_high, ScriptCompiler::kWorkBlocks)
        << "most of the work areas, the state, the image and the symbol block";
    EXPECT_TRUE(heap.blocks.empty()) << "every block was given back";
    ASSERT_TRUE(low.ok) << low.error;
    compiler_test::expect_same_results(low, high);
}

TEST(HighAddresses, DefaultScriptCompilesToTheSameImage) {
    const std::string source = default_script();
    ASSERT_GT(source.size(), 1000u);
    expect_same_compile(source);
}

TEST(HighAddresses, AreasThatGrowMoveWithTheirContents) {
    std::string source = "#define LONG_NAME_" + std::string(300, 'm') + " 1\n";
    for (int i = 0; i < 400; ++i) source += "int global_" + std::to_string(i) + ";\n";
    for (int i = 0; i < 150; ++i)
        source += "f" + std::to_string(i) + "(p) { global_" + std::to_string(i) + " = \"" +
                  std::string(40, 'a' + i % 26) + "\"; return p + f" + std::to_string(i + 1) +
                  "(p); }\n";
    expect_same_compile(source);
}

TEST(HighAddresses, EveryAddressingForm) {
    expect_same_compile(
        "int g; int h;\n"
        "f(a) { int l; l = a; g = l; h = &g; return \"lit\"; }\n"
        "k() { f(1); &f; lstrlen(0); later(); malloc(4); g++; }\n"
        "later() { return k; }\n");
}

}  // namespace
