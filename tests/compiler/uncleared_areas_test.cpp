// The compiler takes its work areas from the heap uncleared: every byte that
// reaches an image or a table must have been written by the compile itself.
// Each script is compiled twice, once with every uncleared block the heap
// gives filled with 0xA5 and once with zeros, and the two results must agree
// byte for byte, failures included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "runtime/heap.h"

using compiler_test::compile_script;
using compiler_test::Compiled;

namespace {

struct FilledHeap {
    static void* alloc(size_t size, bool zeroed, void* context) {
        void* p = std::malloc(size ? size : 1);
        if (p) std::memset(p, zeroed ? 0 : *static_cast<uint8_t*>(context), size);
        return p;
    }
    static void* resize(void* block, size_t size, void*) { return std::realloc(block, size); }
    static bool release(void* block, void*) {
        std::free(block);
        return true;
    }
};

Compiled compile_on_filled_heap(const std::string& source, uint32_t area, uint8_t fill) {
    HeapHooks hooks{&FilledHeap::alloc, &FilledHeap::resize, &FilledHeap::release, &fill, nullptr};
    set_heap_hooks(&hooks);
    Compiled c = compile_script(source, area);
    set_heap_hooks(nullptr);
    return c;
}

void expect_same(const std::string& what, const std::string& source, uint32_t area) {
    SCOPED_TRACE(what + ", areas of " + std::to_string(area));
    const Compiled zeros = compile_on_filled_heap(source, area, 0x00);
    const Compiled filled = compile_on_filled_heap(source, area, 0xA5);
    compiler_test::expect_same_results(zeros, filled);
}

std::vector<std::string> script_files() {
    std::vector<std::string> files;
    std::string list = VESK2_TEST_SCRIPTS;
    for (size_t at = 0; at <= list.size();) {
        const size_t bar = std::min(list.find('|', at), list.size());
        if (bar > at) files.push_back(list.substr(at, bar - at));
        at = bar + 1;
    }
    return files;
}

TEST(UnclearedAreas, TheFuzzCorpusAndTheScriptsCompileAlike) {
    const std::vector<std::string> files = script_files();
    ASSERT_GE(files.size(), 12u) << VESK2_TEST_SCRIPTS;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::stringstream text;
        text << in.rdbuf();
        for (uint32_t area : {65536u, 4096u, 1024u}) expect_same(path, text.str(), area);
    }
}

// A compiler keeps its work areas for its next compile, as the module's does
// when the script beside it is refused and the embedded one follows: what an
// earlier compile left in them (larger or smaller scripts, failed ones) must
// never reach a later result.
TEST(UnclearedAreas, ACompilerThatCompiledOtherScriptsGivesWhatAFreshOneGives) {
    std::vector<std::string> sources;
    for (const std::string& path : script_files()) {
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::stringstream text;
        text << in.rdbuf();
        sources.push_back(text.str());
    }
    ASSERT_GE(sources.size(), 12u);
    std::vector<std::string> reversed(sources.rbegin(), sources.rend());
    uint8_t fill = 0xA5;
    HeapHooks hooks{&FilledHeap::alloc, &FilledHeap::resize, &FilledHeap::release, &fill, nullptr};
    for (uint32_t area : {65536u, 4096u, 1024u}) {
        for (const std::vector<std::string>* order : {&sources, &reversed}) {
            set_heap_hooks(&hooks);
            ScriptCompiler reused;
            reused.prepare(test_support::fake_builtins(), area);
            reused.system_lookup = &compiler_test::fake_system_lookup;
            for (size_t i = 0; i < order->size(); ++i) {
                const std::string& source = (*order)[i];
                SCOPED_TRACE("script " + std::to_string(i) + " of an order, areas of " +
                             std::to_string(area));
                const Compiled again = compiler_test::compile_on(reused, source);
                set_heap_hooks(nullptr);
                const Compiled fresh = compile_script(source, area);
                set_heap_hooks(&hooks);
                compiler_test::expect_same_results(fresh, again);
            }
            reused.release();
            set_heap_hooks(nullptr);
        }
    }
}

// Literals of every length against the padding after their terminators,
// globals between them, and names first seen in macro bodies.
TEST(UnclearedAreas, PaddingGlobalsAndMacroWords) {
    std::string source = "#define W x y z\nint a;\n";
    for (int n = 0; n < 9; ++n)
        source += "int g" + std::to_string(n) + "; f" + std::to_string(n) + "() { return \"" +
                  std::string(n, 'a' + n) + "\"; }\n";
    source += "h() { W; return x + y + z + g3; }\nint x, y, z;\n";
    expect_same("generated", source, 65536);
    expect_same("generated", source, 1024);
}

// The data area grows under a literal while it is read: escapes and plain
// runs at every place around the first block's end land whole.
TEST(GrowingAreas, LiteralsAcrossTheFirstBlockEnd) {
    for (size_t before = 1000; before < 1040; ++before) {
        SCOPED_TRACE(before);
        const std::string escapes = "\\x41\\n\\\\\\\"z";  // \x41 \n \\ \" z
        const std::string literal =
            "\"" + std::string(before, 'a') + escapes + std::string(30, 'b') + "\"";
        const std::string expected = std::string(before, 'a') + "A\n\\\"z" + std::string(30, 'b');
        // Read from the source, and from a macro body a character at a time.
        for (const std::string& source :
             {"f(){ " + literal + "; }", "#define L " + literal + "\nf(){ L; }"}) {
            const Compiled c = compile_script(source, 65536);
            ASSERT_TRUE(c.ok) << c.error;
            ASSERT_GE(c.data.size(), expected.size() + 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data.data()), expected.size()),
                      expected);
            EXPECT_EQ(c.data[expected.size()], 0);
        }
    }
}

}  // namespace
