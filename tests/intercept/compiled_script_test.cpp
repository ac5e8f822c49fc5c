// The whole path through a script compiled by the module's own compiler: the
// replacements find IsModTextFile and Destroy by name and enter generated code.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "bracketing_script.h"
#include "compiler/script_compiler.h"
#include "intercept/file_table.h"
#include "intercept/intercept.h"
#include "intercept/rewrite_cache.h"
#include "runtime/builtins.h"
#include "support/failing_heap.h"
#include "temp_tree.h"
#include "virtual_file_reads.h"

namespace {

const std::string kBracketing = bracketing_script(".txt");

class CompiledScriptTest : public ::testing::Test {
  protected:
    void compile(const char* source) {
        compiler_.prepare(kBuiltinTable, 0x10000);
        ASSERT_TRUE(compiler_.compile(source, static_cast<uint32_t>(strlen(source))))
            << compiler_.error_message() << " at line " << compiler_.error_line();
        ASSERT_EQ(compiler_.undefined_names[0], nullptr) << compiler_.undefined_names[0];
        saved_ = g_script_compiler;
        g_script_compiler = &compiler_;
        ASSERT_TRUE(create_file_table());
        tree.file("x.txt", "content");
        tree.file("y.dat", "data");
    }
    void TearDown() override {
        destroy_file_table();
        g_script_compiler = saved_;
        compiler_.release();
    }
    TempTree tree;
    ScriptCompiler compiler_{};
    ScriptCompiler* saved_ = nullptr;
};

TEST_F(CompiledScriptTest, SelectedFileIsRewrittenAndItsBufferDestroyed) {
    compile(kBracketing.c_str());
    FailingHeap heap;
    const HANDLE rewritten = open_for_reading(tree.path("x.txt"));
    ASSERT_NE(rewritten, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(g_file_table->contains(reinterpret_cast<uintptr_t>(rewritten)));
    EXPECT_EQ(read_first_bytes(rewritten), "[content]");
    const HANDLE plain = open_for_reading(tree.path("y.dat"));
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_file_table->count(), 1u);
    EXPECT_EQ(read_first_bytes(plain), "data");
    EXPECT_TRUE(vf_CloseHandle(plain));
    EXPECT_TRUE(vf_CloseHandle(rewritten));
    EXPECT_EQ(g_file_table->count(), 0u);
    // The script has no globals: the content stays in the rewrite cache until
    // the cache lets it go.
    EXPECT_GT(heap.outstanding(), 0);
    forget_rewrites();
    EXPECT_EQ(heap.outstanding(), 0) << "Destroy did not free the rewritten buffer";
}

TEST_F(CompiledScriptTest, ScriptWithoutDestroyKeepsItsBuffers) {
    std::string source = kBracketing;
    source.replace(source.find("Destroy"), 7, "Unused1");
    compile(source.c_str());
    FailingHeap heap;
    const HANDLE rewritten = open_for_reading(tree.path("x.txt"));
    ASSERT_NE(rewritten, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_first_bytes(rewritten), "[content]");
    EXPECT_TRUE(vf_CloseHandle(rewritten));
    EXPECT_EQ(g_file_table->count(), 0u);
    forget_rewrites();
    // The rewritten block is left where the script put it: its address is the handle.
    EXPECT_EQ(heap.outstanding(), 1);
    rt_free(reinterpret_cast<void*>(rewritten));
}

TEST_F(CompiledScriptTest, DetachHandsEveryOpenFileToDestroy) {
    compile(kBracketing.c_str());
    FailingHeap heap;
    // The second open is served from the rewrite cache: one content, two handles.
    ASSERT_NE(open_for_reading(tree.path("x.txt")), INVALID_HANDLE_VALUE);
    ASSERT_NE(open_for_reading(tree.path("x.txt")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_file_table->count(), 2u);
    EXPECT_TRUE(destroy_file_table());
    EXPECT_EQ(heap.outstanding(), -2) << "the table object and its slots predate the hooks";
}

}  // namespace
