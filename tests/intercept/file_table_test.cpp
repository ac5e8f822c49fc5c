// The virtual file table: handle choice, the hash under many adds and
// removals, reads and seeks, the release of every buffer through the script's
// Destroy exactly once, running out of memory, and many threads at once.
#include "intercept/file_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_script.h"
#include "intercept/intercept.h"
#include "runtime/builtins.h"
#include "support/failing_heap.h"

namespace {

// Runs the virtual file table against a fake script that records which buffers were handed to its
// Destroy. The fixture makes the global table before a test and takes it down after; since the
// fake script is a member, it is built before the table exists and outlives the teardown that may
// still release open files. A file goes in through add, which yields a key, and every later read,
// seek or removal names that key. Tests that need the table made under other conditions, such as
// failing allocations or no compiled script, stand outside the fixture and create and destroy it
// themselves.
class FileTableTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(create_file_table()); }
    // Also fine after a test that already destroyed the table: without a table the call has
    // nothing to do.
    void TearDown() override { destroy_file_table(); }

    VirtualFileTable& table() { return *g_file_table; }
    // A content block the fake Destroy can free.
    static uint8_t* block(const char* text = "content") {
        const size_t n = strlen(text);
        uint8_t* b = static_cast<uint8_t*>(rt_malloc(static_cast<uint32_t>(n)));
        memcpy(b, text, n);
        return b;
    }
    // The default size is the length of "content", the default text of block(), which is copied
    // without its terminator.
    uintptr_t add(uint8_t* buffer, uint32_t size = 7) {
        uintptr_t key = 0;
        EXPECT_TRUE(table().add(buffer, size, &key));
        return key;
    }
    // Both outputs start with values a read would not leave: the count is 0xDEAD and the bytes are
    // 0xFF. A read that reports success without setting the count, or that counts bytes it did not
    // copy, therefore shows up in the caller's comparison.
    std::string read(uintptr_t key, uint32_t wanted) {
        std::string out(wanted, '\xFF');
        uint32_t got = 0xDEAD;
        EXPECT_EQ(table().read(key, &out[0], wanted, &got), VirtualRead::kDone);
        out.resize(got);
        return out;
    }

    FakeScript script;
};

TEST_F(FileTableTest, CreatedEmpty) {
    EXPECT_EQ(table().count(), 0u);
    EXPECT_FALSE(table().contains(0));
    uint32_t n = 0;
    char byte;
    EXPECT_EQ(table().read(0x1000, &byte, 1, &n), VirtualRead::kNotVirtual);
    uint64_t position = 0;
    EXPECT_EQ(table().seek(0x1000, 0, FILE_BEGIN, &position), VirtualSeek::kNotVirtual);
    EXPECT_FALSE(table().remove(0x1000));
    EXPECT_TRUE(script.calls().destroyed.empty());
}

TEST_F(FileTableTest, KeyIsTheBufferAddressOrTheNextValueNotYetAKey) {
    // The fake Destroy leaves the fixed block alone, so it may be added often.
    uint8_t* shared = reinterpret_cast<uint8_t*>(FakeScript::fixed_block());
    const uintptr_t at = FakeScript::fixed_block();
    EXPECT_EQ(add(shared), at);
    EXPECT_EQ(add(shared), at + 1);
    EXPECT_EQ(add(shared), at + 2);
    EXPECT_TRUE(table().remove(at + 1));
    // The search starts at the buffer address again, finds it taken and stops at the gap just
    // made, not at the value after the highest key.
    EXPECT_EQ(add(shared), at + 1);
    EXPECT_EQ(table().count(), 3u);
    for (uintptr_t key : {at, at + 1, at + 2}) EXPECT_TRUE(table().remove(key));
    // Four adds and four removals. Destroy is given the buffer address each time, even for the
    // files whose key was one or two higher.
    EXPECT_EQ(script.calls().destroyed, (std::vector<uintptr_t>{at, at, at, at}));
}

TEST_F(FileTableTest, RandomAddsAndRemovalsAgreeWithAReferenceMap) {
    // Buffers that are never dereferenced: without Destroy nothing touches them.
    FakeScript::Options keep;
    keep.has_destroy = false;
    FakeScript no_destroy(keep);
    std::mt19937 random(9);
    std::map<uintptr_t, uint32_t> expected;  // key -> size, which the seek shows
    for (int step = 0; step < 60000; ++step) {
        const bool grow = step < 25000 ? random() % 4 != 0 : random() % 3 == 0;
        if (grow || expected.empty()) {
            // Addresses in clusters, as a heap hands them out, some repeated.
            const uintptr_t address = 0x01000000 + (random() % 40000) * 8;
            uintptr_t key = 0;
            const uint32_t size = random() % 1000;
            ASSERT_TRUE(table().add(reinterpret_cast<uint8_t*>(address), size, &key));
            ASSERT_EQ(expected.count(key), 0u);
            for (uintptr_t below = address; below < key; ++below) {
                ASSERT_EQ(expected.count(below), 1u) << "key " << key << " skipped a free value";
            }
            expected[key] = size;
        } else {
            auto it = expected.begin();
            std::advance(it, random() % expected.size());
            ASSERT_TRUE(table().remove(it->first));
            ASSERT_FALSE(table().contains(it->first));
            expected.erase(it);
        }
        if (step % 5000 == 0) {
            ASSERT_EQ(table().count(), expected.size());
            for (const auto& [key, size] : expected) {
                uint64_t position = 0;
                ASSERT_EQ(table().seek(key, 0, FILE_END, &position), VirtualSeek::kMoved);
                ASSERT_EQ(position, size);
            }
        }
    }
    for (const auto& entry : expected) ASSERT_TRUE(table().remove(entry.first));
    EXPECT_EQ(table().count(), 0u);
}

TEST_F(FileTableTest, ReadsAndSeeksMoveThePositionOfTheirOwnFile) {
    const uintptr_t a = add(block("0123456789"), 10);
    const uintptr_t b = add(block("abcdef"), 6);
    EXPECT_EQ(read(a, 4), "0123");
    EXPECT_EQ(read(b, 2), "ab");
    EXPECT_EQ(read(a, 100), "456789");
    EXPECT_EQ(read(a, 100), "");
    struct Step {
        DWORD method;
        int64_t distance;
        VirtualSeek seek;
        uint64_t position;      // after the seek
        const char* then_read;  // 3 bytes asked for
    } steps[] = {
        {FILE_BEGIN, 8, VirtualSeek::kMoved, 8, "89"},
        {FILE_CURRENT, -5, VirtualSeek::kMoved, 5, "567"},
        {FILE_END, -1, VirtualSeek::kMoved, 9, "9"},
        {FILE_END, 5, VirtualSeek::kMoved, 15, ""},
        {FILE_BEGIN, -1, VirtualSeek::kNegative, 15, ""},
        {FILE_CURRENT, -16, VirtualSeek::kNegative, 15, ""},
        {FILE_BEGIN, int64_t{1} << 32, VirtualSeek::kMoved, uint64_t{1} << 32, ""},
        {FILE_CURRENT, INT64_MAX, VirtualSeek::kNegative, uint64_t{1} << 32, ""},
        {FILE_BEGIN, 0xFFFFFFFF, VirtualSeek::kMoved, 0xFFFFFFFF, ""},
        {7, 4, VirtualSeek::kBadMethod, 0xFFFFFFFF, ""},
        {FILE_BEGIN, 3, VirtualSeek::kMoved, 3, "345"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.distance);
        uint64_t position = 0xDEAD;
        ASSERT_EQ(table().seek(a, s.distance, s.method, &position), s.seek);
        uint64_t now = 0;
        ASSERT_EQ(table().seek(a, 0, FILE_CURRENT, &now), VirtualSeek::kMoved);
        EXPECT_EQ(now, s.position);
        if (s.seek == VirtualSeek::kMoved) {
            EXPECT_EQ(position, s.position);
        }
        EXPECT_EQ(read(a, 3), s.then_read);
    }
    EXPECT_EQ(read(b, 100), "cdef");
    // A buffer that cannot take the bytes asked for, even when fewer are due:
    // nothing copied, the position stays.
    uint64_t position = 0;
    uint32_t got = 0;
    ASSERT_EQ(table().seek(a, 0, FILE_BEGIN, &position), VirtualSeek::kMoved);
    EXPECT_EQ(table().read(a, nullptr, 1, &got), VirtualRead::kNoAccess);
    EXPECT_EQ(read(a, 1), "0");
    ASSERT_EQ(table().seek(a, 0, FILE_END, &position), VirtualSeek::kMoved);
    EXPECT_EQ(table().read(a, nullptr, 1, &got), VirtualRead::kNoAccess);
    EXPECT_EQ(table().read(a, nullptr, 0, &got), VirtualRead::kDone);
    EXPECT_EQ(got, 0u);
    // At an offset: the position follows the bytes read; none due is the end.
    char out[4] = {};
    const uint64_t at = 7;
    EXPECT_EQ(table().read(a, out, 2, &at, &got), VirtualRead::kDone);
    EXPECT_EQ(std::string(out, got), "78");
    EXPECT_EQ(read(a, 3), "9");
    const uint64_t past = 12;
    EXPECT_EQ(table().read(a, out, 2, &past, &got), VirtualRead::kEndOfFile);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(table().seek(a, 0, FILE_CURRENT, &position), VirtualSeek::kMoved);
    EXPECT_EQ(position, 12u);
    EXPECT_TRUE(table().remove(a));
    EXPECT_TRUE(table().remove(b));
}

TEST_F(FileTableTest, NullBufferIsRemovedWithoutAskingTheScript) {
    const uintptr_t first = add(nullptr, 0);
    // One of the two files is removed by key and the other is left for the destruction of the
    // table, so both ways of releasing meet a null buffer.
    add(nullptr, 0);
    EXPECT_TRUE(table().remove(first));
    destroy_file_table();
    EXPECT_TRUE(script.calls().destroyed.empty());
}

TEST_F(FileTableTest, DestroyFileTableReleasesEveryOpenFileOnceInOrderOfAdding) {
    FailingHeap heap;
    // More files than the smallest slot array holds, added in an order the
    // hash does not follow.
    std::vector<uintptr_t> buffers;
    for (int i = 0; i < 40; ++i) {
        uint8_t* b = block();
        // The blocks are all alive at once and so have different addresses; each file's key is
        // therefore its buffer address, and remove can be given that below.
        buffers.push_back(reinterpret_cast<uintptr_t>(b));
        add(b);
    }
    for (int i = 0; i < 40; i += 3) ASSERT_TRUE(table().remove(buffers[i]));
    std::vector<uintptr_t> expected;
    // The 14 files removed by hand come first, then the 26 still open in the order they were
    // added, not in the order of their slots.
    for (int i = 0; i < 40; i += 3) expected.push_back(buffers[i]);
    for (int i = 0; i < 40; ++i) {
        if (i % 3 != 0) expected.push_back(buffers[i]);
    }
    EXPECT_TRUE(destroy_file_table());
    EXPECT_EQ(g_file_table, nullptr);
    EXPECT_EQ(script.calls().destroyed, expected);
    // The table object and its first slots (replaced when it grew) predate the hooks.
    EXPECT_EQ(heap.outstanding(), -2);
    EXPECT_TRUE(destroy_file_table());  // no table: nothing to do
    EXPECT_EQ(script.calls().destroyed.size(), 40u);
}

TEST_F(FileTableTest, LackOfMemoryLeavesTheTableAsItWas) {
    // The order of the cases counts. The first never holds more than two files, so the second
    // still finds the 16 slots the table began with; its ninth file is the one that asks for 32. A
    // slot takes two pointer-sized values, and the slots are asked for zeroed while the record is
    // not.
    struct Case {
        const char* what;
        size_t size;
        bool zeroed;
        int files_before;  // the add that fails is the one after these
    } cases[] = {
        {"the file's record", sizeof(VirtualFile), false, 0},
        {"the slots growing to 32", 32 * 2 * sizeof(uintptr_t), true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uintptr_t> keys;
        for (int i = 0; i < c.files_before; ++i) keys.push_back(add(block()));
        {
            FailingHeap heap;
            // Set before the block is made, so the block is counted as outstanding; the size and
            // the zeroed flag pick out the allocation that is to fail.
            heap.fail_alloc(c.size, c.zeroed);
            uintptr_t key = 0xDEAD;
            uint8_t* refused = block();
            EXPECT_FALSE(table().add(refused, 7, &key));
            EXPECT_TRUE(heap.failed());
            EXPECT_EQ(heap.outstanding(), 1) << "only the block made for the add";
            EXPECT_FALSE(table().contains(reinterpret_cast<uintptr_t>(refused)));
            // A refused add does not take the buffer over: it stays the caller's to free.
            rt_free(refused);
        }
        EXPECT_EQ(table().count(), keys.size());
        // Asking for 100 bytes returns the 7 there are, which shows that a failed growth kept
        // every earlier file, its size and its position.
        for (uintptr_t key : keys) EXPECT_EQ(read(key, 100), "content");
        // And the table still grows when memory is there again.
        for (int i = 0; i < 2; ++i) keys.push_back(add(block()));
        for (uintptr_t key : keys) ASSERT_TRUE(table().remove(key));
    }
}

HANDLE g_in_destroy;
HANDLE g_let_destroy_end;
// Announces that Destroy has begun, then holds it there until the test lets it go. The wait ends
// after ten seconds at the latest, so a failing test does not hang here.
void wait_in_destroy(uint8_t*) {
    SetEvent(g_in_destroy);
    WaitForSingleObject(g_let_destroy_end, 10000);
}

TEST_F(FileTableTest, ADestroyUnderWayHoldsUpNoReadOfAnotherFile) {
    FakeScript::Options options;
    options.destroy_hook = wait_in_destroy;
    FakeScript slow_destroy(options);
    g_in_destroy = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_let_destroy_end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const uintptr_t closing = add(block("closing"));
    const uintptr_t other = add(block("other"), 5);
    std::thread closer([&] { table().remove(closing); });
    ASSERT_EQ(WaitForSingleObject(g_in_destroy, 10000), WAIT_OBJECT_0);
    // Destroy is running on the other thread, holding the script's turn: the
    // table must still serve every call that does not need the script.
    std::atomic<bool> served{false};
    std::string got;
    uintptr_t added = 0;
    std::thread reader([&] {
        uint64_t position = 0;
        table().seek(other, 1, FILE_BEGIN, &position);
        got = read(other, 100);
        table().add(reinterpret_cast<uint8_t*>(FakeScript::fixed_block()), 5, &added);
        served = table().contains(other) && table().contains(added);
    });
    for (int waited = 0; !served && waited < 5000; ++waited) Sleep(1);
    const bool in_time = served;
    SetEvent(g_let_destroy_end);
    closer.join();
    reader.join();
    EXPECT_TRUE(in_time) << "a read waited for another file's Destroy";
    EXPECT_EQ(got, "ther");
    EXPECT_TRUE(table().remove(other));
    EXPECT_TRUE(table().remove(added));
    CloseHandle(g_in_destroy);
    CloseHandle(g_let_destroy_end);
}

TEST(FileTableThreads, EightThreadsAddReadSeekAndRemoveAtOnce) {
    // Every thread keeps files of its own open and reads them back, while all
    // of them also read one shared file; one thread closes the shared file
    // halfway, so reads copying from it race with its release. Destroy only
    // records: no block is freed before the end, so no address (and no key)
    // is handed out twice.
    FakeScript::Options options;
    options.destroy_frees = false;
    FakeScript script(options);
    ASSERT_TRUE(create_file_table());
    VirtualFileTable& table = *g_file_table;
    constexpr int kThreads = 8;
    const std::string shared_text(5000, 's');
    uint8_t* shared_block = static_cast<uint8_t*>(rt_malloc(5000));
    memcpy(shared_block, shared_text.data(), 5000);
    uintptr_t shared = 0;
    ASSERT_TRUE(table.add(shared_block, 5000, &shared));
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::atomic<int> shared_reads{0};
    std::atomic<uint32_t> shared_bytes{0};
    std::vector<std::vector<uint8_t*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            while (!go) std::this_thread::yield();
            std::vector<std::pair<uintptr_t, std::string>> open;
            for (int i = 0; i < 3000; ++i) {
                const int what = random() % 8;
                if (what < 3 || open.empty()) {
                    const std::string text = "t" + std::to_string(t) + "#" + std::to_string(i);
                    uint8_t* b =
                        static_cast<uint8_t*>(rt_malloc(static_cast<uint32_t>(text.size())));
                    memcpy(b, text.data(), text.size());
                    made[t].push_back(b);
                    uintptr_t key = 0;
                    if (!table.add(b, static_cast<uint32_t>(text.size()), &key)) ++wrong;
                    open.emplace_back(key, text);
                } else if (what < 6) {
                    const auto& [key, text] = open[random() % open.size()];
                    uint64_t position = 0;
                    const uint32_t at = random() % static_cast<uint32_t>(text.size());
                    if (table.seek(key, at, FILE_BEGIN, &position) != VirtualSeek::kMoved) ++wrong;
                    char out[64];
                    uint32_t got = 0;
                    if (table.read(key, out, sizeof out, &got) != VirtualRead::kDone ||
                        std::string(out, got) != text.substr(at)) {
                        ++wrong;
                    }
                } else if (what == 6) {
                    const size_t index = random() % open.size();
                    if (!table.remove(open[index].first)) ++wrong;
                    open.erase(open.begin() + static_cast<std::ptrdiff_t>(index));
                } else {
                    // Nobody seeks the shared file: the reads share its bytes out.
                    char out[64];
                    uint32_t got = 0;
                    if (table.read(shared, out, sizeof out, &got) == VirtualRead::kDone) {
                        if (std::string(out, got) != std::string(got, 's')) ++wrong;
                        shared_bytes += got;
                        if (++shared_reads == 40) table.remove(shared);
                    }
                }
            }
            for (const auto& entry : open) {
                if (!table.remove(entry.first)) ++wrong;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(shared_bytes.load(), 5000u) << "two reads were given the same bytes";
    table.remove(shared);  // in case the reads never reached 40
    EXPECT_EQ(table.count(), 0u);
    // Every block went to Destroy exactly once.
    std::vector<uintptr_t> expected{reinterpret_cast<uintptr_t>(shared_block)};
    for (const auto& blocks : made) {
        for (uint8_t* b : blocks) expected.push_back(reinterpret_cast<uintptr_t>(b));
    }
    std::vector<uintptr_t> destroyed = script.calls().destroyed;
    std::sort(expected.begin(), expected.end());
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, expected);
    for (uintptr_t b : expected) rt_free(reinterpret_cast<void*>(b));
    destroy_file_table();
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

TEST(FileTableCreation, FailedAllocationLeavesNoTable) {
    // The table object and its first 16 slots are separate allocations. When the slots fail, the
    // object must be given back too, or the count of outstanding blocks would not be 0.
    for (size_t size : {sizeof(VirtualFileTable), size_t{16 * 2 * sizeof(uintptr_t)}}) {
        SCOPED_TRACE(size);
        FailingHeap heap;
        // Only the slots are asked for zeroed, so the flag follows from which size is being tried.
        heap.fail_alloc(size, size != sizeof(VirtualFileTable));
        EXPECT_FALSE(create_file_table());
        EXPECT_TRUE(heap.failed());
        EXPECT_EQ(g_file_table, nullptr);
        EXPECT_EQ(heap.outstanding(), 0);
        EXPECT_TRUE(destroy_file_table());
    }
}

TEST(FileTableRelease, ScriptWithoutDestroyIsNeverCalled) {
    FakeScript::Options options;
    options.has_destroy = false;
    FakeScript script(options);
    ASSERT_TRUE(create_file_table());
    uint8_t* buffer = static_cast<uint8_t*>(rt_malloc(8));
    uintptr_t key = 0;
    ASSERT_TRUE(g_file_table->add(buffer, 8, &key));
    ASSERT_TRUE(g_file_table->remove(key));
    EXPECT_TRUE(script.calls().destroyed.empty());
    // The module does not know how the block was made and leaves it.
    EXPECT_NE(HeapSize(GetProcessHeap(), 0, buffer), static_cast<SIZE_T>(-1));
    rt_free(buffer);
    destroy_file_table();
}

TEST(FileTableRelease, NoCompiledScriptIsNeverCalled) {
    // Other tests use the same global, so its value is kept and put back at the end, after the
    // table is gone.
    ScriptCompiler* saved = g_script_compiler;
    g_script_compiler = nullptr;
    ASSERT_TRUE(create_file_table());
    uint8_t* buffer = static_cast<uint8_t*>(rt_malloc(8));
    uintptr_t key = 0;
    ASSERT_TRUE(g_file_table->add(buffer, 8, &key));
    // The file is still open, so the release happens within the destruction of the table and has
    // to do without a compiled script there as well.
    EXPECT_TRUE(destroy_file_table());
    // With no Destroy to take it, the block is still the test's own to free.
    rt_free(buffer);
    g_script_compiler = saved;
}

}  // namespace
