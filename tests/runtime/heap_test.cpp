// The heap seam and the builtins on top of it (malloc, calloc, free).
#include "runtime/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/builtins.h"
#include "support/guard_page.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool all_zero(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

TEST(Heap, ProcessHeapRoutes) {
    void* p = heap_alloc(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 64);
    p = heap_resize(p, 4096);
    ASSERT_NE(p, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;  // the contents move along
    EXPECT_TRUE(heap_free(p));

    void* z = heap_alloc_zeroed(1000);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(all_zero(z, 1000));
    EXPECT_TRUE(heap_free(z));

    void* fresh = heap_resize(nullptr, 32);  // a null block allocates
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(heap_resize(fresh, 0), nullptr);  // a size of 0 frees

    EXPECT_FALSE(heap_free(nullptr));
    // A request for 0 bytes still gives a block, so null always means refusal.
    void* empty = heap_alloc(0);
    EXPECT_NE(empty, nullptr);
    EXPECT_TRUE(heap_free(empty));
}

TEST(Builtins, MallocZeroFilledAndFree) {
    // Reused blocks would keep old bytes unless the heap clears them.
    for (int i = 0; i < 8; ++i) {
        void* dirty = heap_alloc(256);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xCD, 256);
        heap_free(dirty);
        void* p = rt_malloc(256);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(all_zero(p, 256));
        EXPECT_EQ(rt_free(p), 1);
    }
    EXPECT_EQ(rt_free(nullptr), 0);
}

#if defined(_WIN32) && defined(__i386__)
// On i386 the script calls calloc with the C convention; a second argument is
// pushed and ignored, and the block has the size of the first.
TEST(Builtins, CallocIgnoresItsSecondArgument) {
    using TwoArguments = void* (*)(uint32_t, uint32_t);
    const auto calloc_routine = reinterpret_cast<TwoArguments>(kBuiltinTable[1].routine);
    void* p = calloc_routine(4, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, p), 4u);
    EXPECT_TRUE(all_zero(p, 4));
    EXPECT_EQ(rt_free(p), 1);
}
#endif

// A heap for the hooks: records every call, refuses on request, and can hand
// out a block that ends right at a guard page.
struct FakeHeap {
    bool refuse = false;
    GuardedPages* guard = nullptr;
    std::vector<size_t> alloc_sizes;
    std::vector<bool> alloc_zeroed;
    int resizes = 0;
    int frees = 0;

    static void* alloc(size_t size, bool zeroed, void* context) {
        auto* self = static_cast<FakeHeap*>(context);
        self->alloc_sizes.push_back(size);
        self->alloc_zeroed.push_back(zeroed);
        if (self->refuse) return nullptr;
        void* p = self->guard->area_before_guard(size);
        if (p != nullptr && zeroed) std::memset(p, 0, size);
        return p;
    }
    static void* resize(void* block, size_t size, void* context) {
        auto* self = static_cast<FakeHeap*>(context);
        ++self->resizes;
        return self->refuse ? nullptr : block;
    }
    static bool release(void* block, void* context) {
        auto* self = static_cast<FakeHeap*>(context);
        ++self->frees;
        return !self->refuse;
    }
};

class HookedHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pages_.ok());
        fake_.guard = &pages_;
        const HeapHooks hooks = {&FakeHeap::alloc, &FakeHeap::resize, &FakeHeap::release, &fake_,
                                 nullptr};
        set_heap_hooks(&hooks);  // the hooks are copied: this local may go
    }
    void TearDown() override { set_heap_hooks(nullptr); }

    GuardedPages pages_;
    FakeHeap fake_;
};

TEST_F(HookedHeap, RefusedAllocationGivesZero) {
    fake_.refuse = true;
    EXPECT_EQ(rt_malloc(16), nullptr);
    EXPECT_EQ(heap_alloc(16), nullptr);
    EXPECT_EQ(heap_alloc_zeroed(16), nullptr);
    EXPECT_EQ(heap_resize(nullptr, 16), nullptr);
    ASSERT_EQ(fake_.alloc_sizes.size(), 4u);
    EXPECT_EQ(fake_.alloc_zeroed, (std::vector<bool>{true, false, true, false}));
}

TEST_F(HookedHeap, RefusedResizeKeepsTheBlock) {
    char block[8] = "keep";
    fake_.refuse = true;
    EXPECT_EQ(heap_resize(block, 100), nullptr);
    EXPECT_EQ(fake_.resizes, 1);
    EXPECT_STREQ(block, "keep");
    EXPECT_EQ(fake_.frees, 0);
}

TEST_F(HookedHeap, RefusedFreeGivesZero) {
    char block[8];
    fake_.refuse = true;
    EXPECT_EQ(rt_free(block), 0);
    fake_.refuse = false;
    EXPECT_EQ(rt_free(block), 1);
    EXPECT_EQ(rt_free(nullptr), 0);  // never reaches the heap
    EXPECT_EQ(fake_.frees, 2);
}

TEST_F(HookedHeap, ResizeToZeroFrees) {
    char block[8];
    EXPECT_EQ(heap_resize(block, 0), nullptr);
    EXPECT_EQ(fake_.frees, 1);
    EXPECT_EQ(fake_.resizes, 0);
}

// malloc asks for exactly n zeroed bytes; the block ends at the guard page, so
// writing the whole block and copying into it stays inside.
TEST_F(HookedHeap, MallocBlockAgainstAGuardPage) {
    auto* p = static_cast<char*>(rt_malloc(100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fake_.alloc_sizes, (std::vector<size_t>{100}));
    EXPECT_TRUE(all_zero(p, 100));
    char source[100];
    std::memset(source, 'q', sizeof source);
    EXPECT_EQ(rt_memcpy(p, source, 100), p);
    EXPECT_EQ(p[99], 'q');
}

}  // namespace
