// The tables after a compile, the driver's image and the object's life cycle.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "runtime/heap.h"
#include "support/failing_heap.h"

using compiler_test::compile_script;
using Names = std::vector<std::string>;

namespace {

TEST(SymbolTables, EmptyScript) {
    ScriptCompiler c;
    c.prepare(test_support::fake_builtins(), 65536);
    ASSERT_TRUE(c.compile("", 0));
    EXPECT_EQ(c.image_size, 14u);
    EXPECT_EQ(c.undefined_names[0], nullptr);
    EXPECT_EQ(c.data_symbols[0].name, nullptr);
    EXPECT_EQ(c.code_symbols[0].name, nullptr);
    EXPECT_EQ(c.find_symbol("IsModTextFile"), 0u);
    c.release();
}

TEST(SymbolTables, FirstAppearanceOrder) {
    compiler_test::Compiled c = compile_script(
        "int g1;\n"
        "f() { later(); g1 = 2; missing1(); }\n"
        "int g0;\n"
        "h() { missing0(); missing1(); missing0(); }\n"
        "later() { }\n");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.code_names, (Names{"f", "later", "h"}));
    EXPECT_EQ(c.data_names, (Names{"g1", "g0"}));
    EXPECT_EQ(c.undefined, (Names{"missing1", "missing0"}));
}

TEST(SymbolTables, NamesThatAreNeverListed) {
    compiler_test::Compiled c = compile_script(
        "#define N 10\n"
        "f(p) { int l; l = *(char*)p; lstrlen(p); malloc(N); return l; }\n");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.code_names, (Names{"f"}));
    EXPECT_TRUE(c.data_names.empty());
    EXPECT_TRUE(c.undefined.empty()) << c.undefined[0];
}

TEST(SymbolTables, GlobalRedeclaredAsParameterIsNoLongerData) {
    compiler_test::Compiled c = compile_script("int x; int y; f(x) { return x; }");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.data_names, (Names{"y"}));
}

TEST(SymbolTables, AddressesInsideTheImage) {
    ScriptCompiler c;
    c.prepare(test_support::fake_builtins(), 65536);
    const char* src = "int a; int b; f() { b = 1; } g() { }";
    ASSERT_TRUE(c.compile(src, static_cast<uint32_t>(std::strlen(src))));
    uint32_t data_pointer;
    std::memcpy(&data_pointer, c.image, 4);
    const uint32_t code_size =
        data_pointer - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.image));
    EXPECT_EQ(c.image_size, code_size + 8);
    EXPECT_EQ(c.data_symbols[0].address, reinterpret_cast<uintptr_t>(c.image + code_size));
    EXPECT_EQ(c.data_symbols[1].address, reinterpret_cast<uintptr_t>(c.image + code_size + 4));
    EXPECT_EQ(c.find_symbol("f"), reinterpret_cast<uintptr_t>(c.image + 14));
    EXPECT_EQ(c.find_symbol("g"), c.code_symbols[1].address);
    EXPECT_EQ(c.find_symbol("a"), 0u) << "globals are never found";
    EXPECT_EQ(c.find_symbol("F"), 0u) << "the search is case-sensitive";
    c.release();
}

TEST(SymbolTables, FindSymbolIsCaseSensitive) {
    ScriptCompiler c;
    c.prepare(test_support::fake_builtins(), 65536);
    const char* src = "Destroy(buf) { if (buf) free(buf); }";
    ASSERT_TRUE(c.compile(src, static_cast<uint32_t>(std::strlen(src))));
    EXPECT_NE(c.find_symbol("Destroy"), 0u);
    EXPECT_EQ(c.find_symbol("destroy"), 0u);
    EXPECT_EQ(c.find_symbol("free"), 0u);
    c.release();
}

TEST(SymbolTables, MacroBodyWordsAreNoNames) {
    // Words of a body that is never expanded are not names; an expanded body's
    // names are listed where they first appear, inside the body.
    compiler_test::Compiled c = compile_script(
        "#define UNUSED a + b\n"
        "#define CALL_IT first() + other\n"
        "f() { CALL_IT; }\n"
        "int other;\n");
    ASSERT_FALSE(c.ok) << "other is used before its declaration";
    c = compile_script(
        "int other;\n"
        "#define CALL_IT first() + other\n"
        "f() { CALL_IT; }\n");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.undefined, (Names{"first"}));
}

TEST(SymbolTables, CallsWaitingForADefinitionAreUndefined) {
    // "char" is passed over only as a cast's type name, never when it is called.
    compiler_test::Compiled c = compile_script("f(p) { *(char*)p; char(1); }");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.undefined, (Names{"char"}));

    // A name declared as a variable after calls of it, and never defined as a
    // function, leaves those calls without a target: it is undefined, and the
    // global of that name is not listed among the data symbols.
    c = compile_script("f() { g(); h(); k(); }\nint g;\nx(h) { int k; return h; }");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.undefined, (Names{"g", "h", "k"}));
    EXPECT_TRUE(c.data_names.empty());
}

TEST(SymbolTables, VariablesNeverDeclaredAreUndefined) {
    // The compile succeeds and the names are listed, so the module refuses the
    // script; "char" used as a variable is listed too.
    compiler_test::Compiled c = compile_script("f() { x = 1; return y + x++ + char; }");
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.undefined, (Names{"x", "y", "char"}));
}

TEST(Driver, SecondCompileReplacesTheFirst) {
    ScriptCompiler c;
    c.prepare(test_support::fake_builtins(), 65536);
    ASSERT_TRUE(c.compile("f(){}", 5));
    ASSERT_NE(c.find_symbol("f"), 0u);
    ASSERT_TRUE(c.compile("g(){}", 5));
    EXPECT_EQ(c.find_symbol("f"), 0u);
    EXPECT_NE(c.find_symbol("g"), 0u);
    c.release();
    EXPECT_EQ(c.image, nullptr);
    EXPECT_EQ(c.symbol_block, nullptr);
    c.release();  // a second release does nothing
}

// A compiler that is compiled once gives its work areas back and keeps its
// result: the tables, the names and the image stay as they were while the
// freed blocks are taken and written over by another compile.
TEST(Driver, TheResultOutlivesItsWorkAreas) {
    const char* source =
        "#define GREETING \"hello\"\nint count; int total;\n"
        "first(p) { return missing(p) + count; }\nsecond() { return GREETING; }\n";
    ScriptCompiler c;
    c.prepare(test_support::fake_builtins(), 65536);
    ASSERT_TRUE(c.compile(source, static_cast<uint32_t>(std::strlen(source)))) << c.error_message();
    const auto snapshot = [&c] {
        std::string all(reinterpret_cast<const char*>(c.image), c.image_size);
        for (const char** name = c.undefined_names; *name != nullptr; ++name) all += *name;
        for (const SymbolEntry* e = c.code_symbols; e->name != nullptr; ++e) all += e->name;
        for (const SymbolEntry* e = c.data_symbols; e->name != nullptr; ++e) all += e->name;
        return all;
    };
    const std::string before = snapshot();
    c.release_work_areas();
    c.release_work_areas();  // nothing left to give back
    ScriptCompiler other;
    other.prepare(test_support::fake_builtins(), 65536);
    std::string overwrite;
    for (int i = 0; overwrite.size() < 4 * before.size(); ++i)
        overwrite += "name" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
    ASSERT_TRUE(other.compile(overwrite.data(), static_cast<uint32_t>(overwrite.size())))
        << other.error_message();
    EXPECT_EQ(snapshot(), before);
    EXPECT_NE(c.find_symbol("second"), 0u);
    // The object compiles again, taking new work areas.
    ASSERT_TRUE(c.compile("g(){}", 5));
    EXPECT_NE(c.find_symbol("g"), 0u);
    other.release();
    c.release();
}

TEST(Driver, ReleaseOnAFreshObject) {
    ScriptCompiler c;
    std::memset(static_cast<void*>(&c), 0xA5, sizeof c);  // the owner's memory is not cleared
    c.prepare(nullptr, 65536);
    c.release();
    EXPECT_EQ(c.image, nullptr);
    EXPECT_EQ(c.symbol_block, nullptr);
}

TEST(Driver, DataPointerAndDataPart) {
    ScriptCompiler c;
    c.prepare(test_support::fake_builtins(), 65536);
    const char* src = "int g; f() { \"xyz\"; }";
    ASSERT_TRUE(c.compile(src, static_cast<uint32_t>(std::strlen(src))));
    uint32_t data_pointer;
    std::memcpy(&data_pointer, c.image, 4);
    const uint32_t code_size =
        data_pointer - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.image));
    EXPECT_EQ(c.image_size, code_size + 8);
    EXPECT_EQ(std::memcmp(c.image + code_size, "\0\0\0\0xyz\0", 8), 0);
    c.release();
}

TEST(Driver, FailedCompileLeavesNoTables) {
    ScriptCompiler c;
    c.prepare(test_support::fake_builtins(), 65536);
    ASSERT_TRUE(c.compile("f(){}", 5));
    EXPECT_FALSE(c.compile("f(){", 4));
    EXPECT_EQ(c.undefined_names, nullptr);
    EXPECT_EQ(c.data_symbols, nullptr);
    EXPECT_EQ(c.code_symbols, nullptr);
    EXPECT_EQ(c.image, nullptr);
    EXPECT_EQ(c.symbol_block, nullptr);
    EXPECT_EQ(c.find_symbol("f"), 0u);
    EXPECT_STRNE(c.error_message(), "");
    EXPECT_EQ(c.error_line(), 1);
    c.release();
}

// Every request the compile makes of the heap refused in turn, the areas'
// growth included: the compile fails with its message and keeps nothing but
// its work areas, which release gives back.
TEST(Driver, EveryAllocationFailureFailsCleanly) {
    std::string grows = "int g;\n";
    for (int i = 0; i < 300; ++i)
        grows += "name_" + std::to_string(i) + "(p) { g = \"" + std::string(30, 'x') +
                 "\"; return p; }\n";
    for (const std::string& src : {std::string("int g; f() { return g; }"), grows}) {
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            FailingHeap heap;
            heap.fail_request(n);
            ScriptCompiler c;
            c.prepare(test_support::fake_builtins(), 65536);
            const bool ok = c.compile(src.data(), static_cast<uint32_t>(src.size()));
            const int taken = heap.requests();
            if (!ok) {
                EXPECT_EQ(c.image, nullptr);
                EXPECT_EQ(c.code_symbols, nullptr);
                EXPECT_LE(heap.outstanding(), ScriptCompiler::kWorkBlocks)
                    << "a failed compile keeps at most its work areas";
                EXPECT_NE(std::strstr(c.error_message(), "out of memory"), nullptr)
                    << c.error_message();
            } else {
                EXPECT_EQ(heap.outstanding(), 2 + ScriptCompiler::kWorkBlocks)
                    << "the image, the symbol block and the work areas";
            }
            c.release();
            EXPECT_EQ(heap.outstanding(), 0);
            if (n > taken) {
                EXPECT_TRUE(ok);
                break;
            }
            EXPECT_FALSE(ok);
        }
    }
}

}  // namespace
