// The virtual file table's arrays and the release of its buffers through the
// script's Destroy.
#include "intercept/file_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "failing_heap.h"
#include "fake_script.h"
#include "intercept/intercept.h"
#include "runtime/builtins.h"

namespace {

class FileTableTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(create_file_table()); }
    void TearDown() override { destroy_file_table(); }

    VirtualFileTable& table() { return *g_file_table; }
    // A content block the fake Destroy can free.
    uint8_t* block() { return static_cast<uint8_t*>(rt_malloc(8)); }
    void add(uintptr_t key, uint8_t* buffer) {
        ASSERT_TRUE(table().add(key, VirtualFile{buffer, 8, 0}));
    }
    std::vector<uintptr_t> keys() const {
        return std::vector<uintptr_t>(g_file_table->keys, g_file_table->keys + g_file_table->count);
    }

    FakeScript script;
};

TEST_F(FileTableTest, CreatedEmpty) {
    EXPECT_EQ(table().keys, nullptr);
    EXPECT_EQ(table().values, nullptr);
    EXPECT_EQ(table().count, 0);
    EXPECT_EQ(table().find_key(0), -1);
}

TEST_F(FileTableTest, AddAppendsInOrderWithArraysOfExactSize) {
    FailingHeap heap;
    uint8_t* buffers[3] = {block(), block(), block()};
    add(0x300, buffers[0]);
    add(0x100, buffers[1]);
    add(0x200, buffers[2]);
    EXPECT_EQ(keys(), (std::vector<uintptr_t>{0x300, 0x100, 0x200}));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, table().keys), 3 * sizeof(uintptr_t));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, table().values), 3 * sizeof(VirtualFile));
    EXPECT_EQ(table().find_key(0x100), 1);
    EXPECT_EQ(table().find_key(0x200), 2);
    EXPECT_EQ(table().find_key(0x201), -1);
    EXPECT_EQ(table().values[2].buffer, buffers[2]);
}

TEST_F(FileTableTest, RemoveAtOutsideTheTableCallsNothing) {
    add(0x10, block());
    add(0x20, block());
    for (int32_t index : {-1, 2, 3, INT32_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(table().remove_at(index));
    }
    EXPECT_TRUE(script.calls().destroyed.empty());
    EXPECT_EQ(table().count, 2);
}

TEST_F(FileTableTest, RemovingTheMiddleKeepsTheOthersInOrder) {
    uint8_t* buffers[3] = {block(), block(), block()};
    add(0x10, buffers[0]);
    add(0x20, buffers[1]);
    add(0x30, buffers[2]);
    ASSERT_TRUE(table().remove_at(1));
    EXPECT_EQ(keys(), (std::vector<uintptr_t>{0x10, 0x30}));
    EXPECT_EQ(table().values[1].buffer, buffers[2]);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, table().keys), 2 * sizeof(uintptr_t));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, table().values), 2 * sizeof(VirtualFile));
    EXPECT_EQ(script.calls().destroyed, (std::vector<uintptr_t>{uintptr_t(buffers[1])}));
}

TEST_F(FileTableTest, RemovingTheOnlyEntryLeavesNullArrays) {
    FailingHeap heap;
    add(0x10, block());
    ASSERT_TRUE(table().remove_at(0));
    EXPECT_EQ(table().keys, nullptr);
    EXPECT_EQ(table().values, nullptr);
    EXPECT_EQ(table().count, 0);
    EXPECT_EQ(heap.outstanding(), 0);  // both arrays and the buffer given back
}

TEST_F(FileTableTest, NullBufferIsRemovedWithoutAskingTheScript) {
    add(0x10, nullptr);
    add(0x20, nullptr);
    ASSERT_TRUE(table().remove_at(0));
    table().remove_all();
    EXPECT_TRUE(script.calls().destroyed.empty());
}

TEST_F(FileTableTest, RemoveAllDestroysEachBufferOnceInOrderOfAdding) {
    FailingHeap heap;
    uint8_t* buffers[3] = {block(), block(), block()};
    add(0x30, buffers[0]);
    add(0x10, buffers[1]);
    add(0x20, buffers[2]);
    table().remove_all();
    EXPECT_EQ(script.calls().destroyed,
              (std::vector<uintptr_t>{uintptr_t(buffers[0]), uintptr_t(buffers[1]),
                                      uintptr_t(buffers[2])}));
    EXPECT_EQ(table().keys, nullptr);
    EXPECT_EQ(table().values, nullptr);
    EXPECT_EQ(table().count, 0);
    EXPECT_EQ(heap.outstanding(), 0);
}

TEST_F(FileTableTest, DestroyFileTableReleasesEveryOpenFileAndLeavesNoTable) {
    uint8_t* buffers[2] = {block(), block()};
    add(0x10, buffers[0]);
    add(0x20, buffers[1]);
    EXPECT_TRUE(destroy_file_table());
    EXPECT_EQ(g_file_table, nullptr);
    EXPECT_EQ(script.calls().destroyed,
              (std::vector<uintptr_t>{uintptr_t(buffers[0]), uintptr_t(buffers[1])}));
    EXPECT_TRUE(destroy_file_table());  // no table: nothing to do
    EXPECT_EQ(script.calls().destroyed.size(), 2u);
}

TEST_F(FileTableTest, FailedFirstResizeLeavesTheTableUnchanged) {
    add(0x10, nullptr);
    FailingHeap heap;
    heap.fail_resize(2 * sizeof(uintptr_t));
    EXPECT_FALSE(table().add(0x20, VirtualFile{nullptr, 0, 0}));
    EXPECT_TRUE(heap.failed());
    EXPECT_EQ(table().count, 1);
    EXPECT_EQ(keys(), (std::vector<uintptr_t>{0x10}));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, table().keys), sizeof(uintptr_t));
}

TEST_F(FileTableTest, FailedSecondResizeLeavesOnlyTheKeysLonger) {
    FailingHeap heap;
    heap.fail_alloc(sizeof(VirtualFile), false);  // the first values array
    EXPECT_FALSE(table().add(0x10, VirtualFile{nullptr, 0, 0}));
    EXPECT_TRUE(heap.failed());
    EXPECT_EQ(table().count, 0);
    EXPECT_EQ(table().values, nullptr);
    ASSERT_NE(table().keys, nullptr);
    EXPECT_EQ(table().find_key(0x10), -1);
    // The table is still sound: the next add and the removal work.
    uint8_t* buffer = block();
    add(0x20, buffer);
    EXPECT_EQ(keys(), (std::vector<uintptr_t>{0x20}));
    ASSERT_TRUE(table().remove_at(0));
    EXPECT_EQ(table().keys, nullptr);
    EXPECT_EQ(script.calls().destroyed, (std::vector<uintptr_t>{uintptr_t(buffer)}));
}

TEST_F(FileTableTest, FailedShrinkKeepsTheLargerBlock) {
    add(0x10, nullptr);
    add(0x20, nullptr);
    add(0x30, nullptr);
    FailingHeap heap;
    heap.fail_resize(2 * sizeof(uintptr_t));
    ASSERT_TRUE(table().remove_at(0));
    EXPECT_TRUE(heap.failed());
    EXPECT_EQ(keys(), (std::vector<uintptr_t>{0x20, 0x30}));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, table().keys), 3 * sizeof(uintptr_t));
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, table().values), 2 * sizeof(VirtualFile));
}

TEST(FileTableCreation, FailedAllocationLeavesNoTable) {
    FailingHeap heap;
    heap.fail_alloc(sizeof(VirtualFileTable), false);
    EXPECT_FALSE(create_file_table());
    EXPECT_EQ(g_file_table, nullptr);
    EXPECT_TRUE(destroy_file_table());
}

TEST(FileTableRelease, ScriptWithoutDestroyIsNeverCalled) {
    FakeScript::Options options;
    options.has_destroy = false;
    FakeScript script(options);
    ASSERT_TRUE(create_file_table());
    uint8_t* buffer = static_cast<uint8_t*>(rt_malloc(8));
    ASSERT_TRUE(g_file_table->add(0x10, VirtualFile{buffer, 8, 0}));
    ASSERT_TRUE(g_file_table->remove_at(0));
    EXPECT_TRUE(script.calls().destroyed.empty());
    // The module does not know how the block was made and leaves it.
    EXPECT_NE(HeapSize(GetProcessHeap(), 0, buffer), static_cast<SIZE_T>(-1));
    rt_free(buffer);
    destroy_file_table();
}

TEST(FileTableRelease, NoCompiledScriptIsNeverCalled) {
    ScriptCompiler* saved = g_script_compiler;
    g_script_compiler = nullptr;
    ASSERT_TRUE(create_file_table());
    uint8_t* buffer = static_cast<uint8_t*>(rt_malloc(8));
    ASSERT_TRUE(g_file_table->add(0x10, VirtualFile{buffer, 8, 0}));
    EXPECT_TRUE(destroy_file_table());
    rt_free(buffer);
    g_script_compiler = saved;
}

}  // namespace
