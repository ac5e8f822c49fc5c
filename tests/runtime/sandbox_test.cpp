// The sandbox region, its heap and the checked builtins, called directly.

#include "runtime/sandbox.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/checked_builtins.h"

namespace {

// Fixture for the tests below: a sandbox holding eight bytes of data whose region does not exist
// yet. base stays null until sandbox_open or a first sandbox_malloc, so a test must do one of
// these before it uses at(); put() does so by allocating.
struct SandboxTest : ::testing::Test {
    void SetUp() override {
        static const uint8_t kData[8] = {'a', 'b', 'c', 0, 'x', 'y', 0, 0};
        // The last three numbers come back as words 3, 2 and 1 of the control page in
        // LayoutAndControlPage, so a change here must be made there too.
        sandbox = sandbox_create(kData, sizeof kData, 0, 0x1000, 0x100, 0x2000);
        ASSERT_NE(sandbox, nullptr);
    }
    void TearDown() override { sandbox_destroy(sandbox); }
    // Works from the current base at the time of the call. sandbox_make_room can move the region,
    // so keep offsets across it and ask for the pointer again.
    char* at(uint32_t offset) { return reinterpret_cast<char*>(sandbox->base + offset); }
    uint32_t put(const char* text) {
        const uint32_t block =
            sandbox_malloc(sandbox, static_cast<uint32_t>(std::strlen(text) + 1));
        std::strcpy(at(block), text);
        return block;
    }
    Sandbox* sandbox = nullptr;
};

TEST_F(SandboxTest, TheRegionIsMadeAtItsFirstUseWithItsBudgetTakenAtOnce) {
    EXPECT_EQ(sandbox->base, nullptr);
    EXPECT_EQ(sandbox->shadow, nullptr);
    EXPECT_EQ(sandbox->reserved, kSandboxLeastSize + 2 * kSandboxPage);
    // A lower bound, because the figure is a total and not this sandbox's own share.
    EXPECT_GE(sandbox_address_space_in_use(), sandbox->reserved);
    // Before the region exists nothing lies inside it and nothing can be freed.
    EXPECT_FALSE(sandbox_holds(sandbox, kSandboxDataOffset, 1));
    EXPECT_EQ(sandbox_string_length(sandbox, kSandboxDataOffset), -1);
    EXPECT_EQ(sandbox_free(sandbox, kSandboxDataOffset), 0);
    // Trimming a sandbox that has no region must not create one, which the null base on the next
    // line shows.
    sandbox_trim(sandbox);
    EXPECT_EQ(sandbox->base, nullptr);
    const uint32_t held = sandbox_address_space_in_use();
    ASSERT_TRUE(sandbox_open(sandbox));
    EXPECT_EQ(sandbox_address_space_in_use(), held);  // counted once, at the compile
    EXPECT_NE(sandbox->shadow, nullptr);
    EXPECT_EQ(sandbox->pending_data, nullptr);
    EXPECT_EQ(std::memcmp(at(kSandboxDataOffset), "abc\0xy\0\0", 8), 0);
    uint8_t* base = sandbox->base;
    ASSERT_TRUE(sandbox_open(sandbox));
    EXPECT_EQ(sandbox->base, base);
    // A region the budget has no room for is refused when the sandbox is made.
    EXPECT_EQ(sandbox_create(nullptr, 0, kSandboxAddressBudget, 0, 0, 0), nullptr);
    // The refused sandbox must leave no charge behind, or repeated failures would eat up the
    // budget.
    EXPECT_EQ(sandbox_address_space_in_use(), held);
}

TEST_F(SandboxTest, TheFirstBlockMakesTheRegion) {
    // No sandbox_open here: the allocation has to make the region and bring in the data by itself.
    const uint32_t block = sandbox_malloc(sandbox, 10);
    ASSERT_NE(block, 0u);
    ASSERT_NE(sandbox->base, nullptr);
    EXPECT_EQ(std::memcmp(at(kSandboxDataOffset), "abc", 4), 0);
}

TEST_F(SandboxTest, LayoutAndControlPage) {
    ASSERT_TRUE(sandbox_open(sandbox));
    EXPECT_EQ(sandbox->size, kSandboxLeastSize);
    EXPECT_EQ(std::memcmp(at(kSandboxDataOffset), "abc", 4), 0);
    uint32_t words[7];
    // The seven words lie directly below base, so words[i] is at base - 28 + 4 * i: words[6] at
    // base - 4, words[1] at base - 24. words[0] is read but not checked.
    std::memcpy(words, sandbox->base - 28, sizeof words);
    EXPECT_EQ(words[6], sandbox->size - 1);  // the mask at base - 4
    EXPECT_EQ(words[5], kSandboxStackLow);
    EXPECT_EQ(words[4], kSandboxStackTop - kSandboxStackLow);
    EXPECT_EQ(words[3], 0x1000u);
    EXPECT_EQ(words[2], 0x100u);
    EXPECT_EQ(words[1], 0x2000u);
}

TEST_F(SandboxTest, HeapGivesZeroedBlocksInsideAndFreesOnlyItsOwn) {
    const uint32_t a = sandbox_malloc(sandbox, 100);
    const uint32_t b = sandbox_malloc(sandbox, 1);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_GE(a, kSandboxDataOffset + 8);
    EXPECT_GE(b, a + 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(at(a)[i], 0);
    // Dirties the block, so that the zero read after its reuse proves it was cleared and not
    // merely untouched.
    std::memset(at(a), 0x55, 100);
    EXPECT_EQ(sandbox_free(sandbox, a + 4), 0);               // interior
    EXPECT_EQ(sandbox_free(sandbox, kSandboxDataOffset), 0);  // no block
    EXPECT_EQ(sandbox_free(sandbox, 0x7FFFFFF0u), 0);         // outside
    EXPECT_EQ(sandbox_free(sandbox, a), 1);
    EXPECT_EQ(sandbox_free(sandbox, a), 0);  // twice
    const uint32_t again = sandbox_malloc(sandbox, 50);
    EXPECT_EQ(again, a);  // the freed block is reused, zeroed
    EXPECT_EQ(at(again)[0], 0);
    EXPECT_EQ(sandbox_free(sandbox, b), 1);
    EXPECT_EQ(sandbox_free(sandbox, again), 1);
    // b lay above the reused block; with both gone the heap must shrink back to empty and not keep
    // its high mark.
    EXPECT_EQ(sandbox->heap_top, sandbox->heap_start);
}

// A copied-in block is written once, not cleared first: everything after
// the copy (the zeros asked for, the rounding, the rest of a larger reused
// block) must still read as zero, also on a dirty reused block.
TEST_F(SandboxTest, CopiedBlocksAreZeroAfterTheCopyEvenWhenReused) {
    const uint32_t dirty = sandbox_malloc(sandbox, 64);
    ASSERT_NE(dirty, 0u);
    ASSERT_NE(sandbox_malloc(sandbox, 16), 0u);  // keeps the freed block below the top
    std::memset(at(dirty), 0x55, 64);
    ASSERT_EQ(sandbox_free(sandbox, dirty), 1);
    // Copies five bytes and asks for three zeros, eight in all, out of a 64-byte block. The source
    // goes on with "!!", so copying too much would show at byte 5.
    const uint32_t reused = sandbox_malloc_copy(sandbox, "hello!!", 5, 3);
    ASSERT_EQ(reused, dirty);
    EXPECT_EQ(std::memcmp(at(reused), "hello", 5), 0);
    for (uint32_t i = 5; i < 64; ++i) EXPECT_EQ(at(reused)[i], 0) << "byte " << i;
    const uint32_t fresh = sandbox_malloc_copy(sandbox, "hello!!", 7, 0);
    // The reused block still counts as 64 bytes, so the new one must lie above it and the 16-byte
    // block that follows.
    ASSERT_GE(fresh, reused + 64 + 16);
    EXPECT_EQ(std::memcmp(at(fresh), "hello!!", 7), 0);
    for (uint32_t i = 7; i < 16; ++i) EXPECT_EQ(at(fresh)[i], 0) << "byte " << i;
    // In 32 bits 0xFFFFFFF0 + 0x20 is 0x10, so an unchecked sum would pass for a request of 16
    // bytes.
    EXPECT_EQ(sandbox_malloc_copy(sandbox, "x", 0xFFFFFFF0u, 0x20), 0u);  // wraps
    EXPECT_EQ(sandbox_malloc_copy(sandbox, "x", 1u << 30, 0), 0u);        // larger than the region
}

TEST_F(SandboxTest, MallocIsBoundedAndTheRegionGrowsOnlyBetweenCalls) {
    EXPECT_EQ(sandbox_malloc(sandbox, 0xFFFFFFF0u), 0u);
    EXPECT_EQ(sandbox_malloc(sandbox, sandbox->size), 0u);
    uint32_t taken = 0;
    while (sandbox_malloc(sandbox, 0x10000) != 0) ++taken;
    EXPECT_GT(taken, 10u);
    EXPECT_LE(sandbox->heap_top, sandbox->size - kSandboxPage);
    // Fills what the 64 KB blocks left over with small ones, so that the one-byte request after it
    // finds no gap.
    while (sandbox_malloc(sandbox, 16) != 0) {
    }
    EXPECT_EQ(sandbox_malloc(sandbox, 1), 0u);  // full
    ASSERT_TRUE(sandbox_make_room(sandbox, 5u << 20));
    // Room for 5 MB more brings the region to 8 MB. The size has to stay a power of two, since
    // size - 1 serves as the mask.
    EXPECT_EQ(sandbox->size, 8u << 20);
    EXPECT_EQ(std::memcmp(at(kSandboxDataOffset), "abc", 4), 0);  // moved with its data
    const uint32_t big = sandbox_malloc(sandbox, 5u << 20);
    EXPECT_NE(big, 0u);
    uint32_t mask;
    // Growing must also rewrite the mask below base; the old one would cut offsets down to the
    // former size.
    std::memcpy(&mask, sandbox->base - 4, 4);
    EXPECT_EQ(mask, sandbox->size - 1);
    EXPECT_FALSE(sandbox_make_room(sandbox, kSandboxAddressBudget));
}

TEST_F(SandboxTest, TrimGivesBackWhatTheHeapNoLongerHolds) {
    ASSERT_TRUE(sandbox_make_room(sandbox, 20u << 20));
    const uint32_t big = sandbox_malloc(sandbox, 20u << 20);
    ASSERT_NE(big, 0u);
    const uint32_t held = sandbox_address_space_in_use();
    // The block must be freed before the trim, which cannot give back space that a block still
    // occupies.
    EXPECT_EQ(sandbox_free(sandbox, big), 1);
    sandbox_trim(sandbox);
    EXPECT_EQ(sandbox->size, kSandboxLeastSize);
    EXPECT_LT(sandbox_address_space_in_use(), held);
    EXPECT_EQ(std::memcmp(at(kSandboxDataOffset), "abc", 4), 0);
}

TEST_F(SandboxTest, CheckedStringRoutinesStayInside) {
    const uint32_t hay = put("Hello, world");
    const uint32_t needle = put("WORLD");
    const uint32_t outside = 0x10;  // the null zone
    const uint32_t beyond = sandbox->size + 0x100;
    EXPECT_EQ(checked_stristr(sandbox, hay, needle), hay + 7);
    EXPECT_EQ(checked_strstr(sandbox, hay, needle), 0u);
    EXPECT_EQ(checked_strstr(sandbox, outside, needle), 0u);
    EXPECT_EQ(checked_strstr(sandbox, hay, beyond), 0u);
    EXPECT_EQ(checked_lstrlen(sandbox, hay), 12);
    // A refused string gives 0, the same answer as an empty one, so the caller cannot tell the two
    // apart.
    EXPECT_EQ(checked_lstrlen(sandbox, beyond), 0);
    EXPECT_EQ(checked_strncmp(sandbox, hay, hay, 5), 0);
    EXPECT_EQ(checked_jstrnchr(sandbox, hay, 'w', 100), hay + 7);
    // The match is case-sensitive and "Hello, world" has none of the capitals W, O, R, L, D, so
    // the count is the full length, 12.
    EXPECT_EQ(checked_jstrncspn(sandbox, hay, needle, 100), 12u);
    // A string that runs to the end of the committed part has no terminator there.
    const uint32_t tail = sandbox->committed - 8;
    std::memset(at(tail), 'z', 8);
    EXPECT_EQ(checked_lstrlen(sandbox, tail), 0);
    EXPECT_EQ(checked_lstrcpy(sandbox, hay, tail), 0u);
    EXPECT_EQ(checked_lstrcmp(sandbox, tail, hay), 0);
    // The routine also looks at the byte after the current one: with a bound of 7 the last step
    // reads bytes 6 and 7, and byte 7 is the last one committed.
    EXPECT_EQ(checked_jstrnchr(sandbox, tail, 'q', 7), 0u);  // within its bound: no fault
}

TEST_F(SandboxTest, CheckedCopiesRefuseOutsideAndHugeLengths) {
    const uint32_t from = put("abcdefgh");
    const uint32_t to = sandbox_malloc(sandbox, 16);
    EXPECT_EQ(checked_memcpy(sandbox, to, from, 9), to);
    EXPECT_STREQ(at(to), "abcdefgh");
    // Destination, source and length, with one thing wrong per row: lengths that would wrap or
    // pass the region, an end in the null zone, a destination with two bytes left for four, and a
    // source at the region's end.
    const struct {
        uint32_t d, s, n;
    } kRefused[] = {
        {to, from, 0xFFFFFFFFu}, {to, from, 0x80000000u},           {0x100, from, 4},
        {to, 0x100, 4},          {sandbox->committed - 2, from, 4}, {to, sandbox->size, 4},
    };
    for (const auto& c : kRefused) EXPECT_EQ(checked_memcpy(sandbox, c.d, c.s, c.n), 0u);
    EXPECT_EQ(checked_lstrcpy(sandbox, 0x100, from), 0u);
    EXPECT_EQ(checked_lstrcpy(sandbox, sandbox->committed - 4, from), 0u);
    // The length counts the terminator: 4 gives three letters and a zero.
    EXPECT_EQ(checked_lstrcpyn(sandbox, to, from, 4), to);
    EXPECT_STREQ(at(to), "abc");
    EXPECT_EQ(checked_lstrcpyn(sandbox, sandbox->committed - 4, from, -1), 0u);
    EXPECT_EQ(checked_lstrcat(sandbox, to, from), to);
    EXPECT_STREQ(at(to), "abcabcdefgh");
    // Twelve bytes remain from head. Eight letters leave four of them for the appended text, which
    // needs nine with its terminator, so the destination is a valid string and only the joined
    // length is refused.
    const uint32_t head = sandbox->committed - 12;
    std::memset(at(head), 'q', 8);
    at(head)[8] = 0;
    EXPECT_EQ(checked_lstrcat(sandbox, head, from), 0u);
}

}  // namespace
