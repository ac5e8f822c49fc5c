// The line table: which source line each piece of code is given, where the
// parser's one-token lookahead puts code under a token of another line.

#include "compiler/line_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/listing.h"
#include "compiler_test_support.h"
#include "runtime/heap.h"

namespace {

using compiler_test::compile_script;
using compiler_test::Compiled;

// Compiles small scripts with a LineTable's observer attached and checks the source line the table
// then gives for chosen instructions. LineTable::start gets the source before the compile, the
// observer is fed during it, and line_at answers by image offset afterwards. find_instruction
// supplies those offsets by disassembling the code, so expectations name a function and a
// mnemonic. The expected lines follow the numbers beside these rows, so adding a script line
// shifts them.
const std::string kSource =
    "first(p)\n"               // 1
    "{\n"                      // 2
    "    int v;\n"             // 3
    "    v = 1;\n"             // 4
    "    v = *(int*)p;\n"      // 5
    "    return v;\n"          // 6
    "}\n"                      // 7
    "second(p, a, b)\n"        // 8
    "{\n"                      // 9
    "    int q;\n"             // 10
    "    q = a\n"              // 11
    "        / b;\n"           // 12
    "    while (q) {\n"        // 13
    "        q = q - 1;\n"     // 14
    "    }\n"                  // 15
    "    if (q)\n"             // 16
    "        q = *(int*)p;\n"  // 17
    "    return q;\n"          // 18
    "}\n";                     // 19

// Image offset of the `occurrence`-th instruction (from 0) whose mnemonic
// starts with `mnemonic`, from the start of `function`; 0 when there is none.
uint32_t find_instruction(const Compiled& c, const char* function, const char* mnemonic,
                          int occurrence) {
    // Zero can mean "not found" because a script's first function starts at offset 14, behind the
    // image's opening bytes.
    uint32_t at = 0;
    for (size_t i = 0; i < c.code_names.size(); ++i)
        if (c.code_names[i] == function) at = c.code_offsets[i];
    if (at == 0) return 0;
    // The scan runs to the end of all code, not of the function, so occurrence 1 of "leave" asked
    // from first would land in second.
    const uint32_t end = static_cast<uint32_t>(c.code.size());
    while (at < end) {
        char text[96];
        const uint32_t length = decode_instruction(c.code.data(), at, end, text, sizeof text);
        // Only a prefix match uses up an occurrence, because && skips the decrement otherwise.
        // With occurrence 2, two matches lower it to 0 and the third is returned.
        if (std::strncmp(text, mnemonic, std::strlen(mnemonic)) == 0 && occurrence-- == 0)
            return at;
        at += length;
    }
    return 0;
}

TEST(LineTable, GivesCodeTheLineOfTheTokenItFinishes) {
    LineTable lines;
    lines.start(kSource.data(), static_cast<uint32_t>(kSource.size()));
    const Compiled c = compile_script(kSource, 65536, lines.observer());
    ASSERT_TRUE(c.ok) << c.error;

    struct Row {
        const char* function;
        const char* mnemonic;
        int occurrence;
        int line;
        const char* why;
    } rows[] = {
        {"first", "push ebp", 0, 1, "the prologue: the function's head, not its lone '{'"},
        {"first", "mov eax, 0x1", 0, 4, "a statement on one line"},
        {"first", "mov eax, [eax]", 0, 5, "a fault in the middle of a statement"},
        {"first", "leave", 0, 7, "the epilogue: the '}', not the next function's head"},
        {"second", "push ebp", 0, 8, "the next function's prologue"},
        {"second", "mov eax, [ebp+12]", 0, 11, "loading 'a' while '/' on the next line is read"},
        {"second", "idiv", 0, 12, "the division, on the line of its divisor"},
        {"second", "mov [ebp-4], eax", 0, 12, "the store after a multi-line expression"},
        {"second", "mov eax, [ebp-4]", 0, 13, "the loop's condition"},
        {"second", "jmp", 0, 15, "the jump back: the loop's '}', not the 'if' after it"},
        {"second", "mov eax, [ebp-4]", 2, 16, "the condition of the 'if' after the loop"},
        {"second", "mov eax, [eax]", 0, 17, "the body of the 'if' on its own line"},
        {"second", "leave", 0, 19, "the last epilogue"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.function) + ": " + row.mnemonic + " (" + row.why + ")");
        const uint32_t at = find_instruction(c, row.function, row.mnemonic, row.occurrence);
        ASSERT_NE(at, 0u);
        EXPECT_EQ(lines.line_at(at), row.line);
    }
    EXPECT_EQ(lines.line_at(0), 0) << "before the first code";
    EXPECT_TRUE(lines.complete());
    lines.clear();
    EXPECT_EQ(lines.line_at(c.code_offsets[0]), 0) << "cleared";
}

// A new start forgets the last compile's lines.
TEST(LineTable, StartsAfreshForEachCompile) {
    LineTable lines;
    const std::string shifted = "\n\n\n" + kSource;
    lines.start(shifted.data(), static_cast<uint32_t>(shifted.size()));
    ASSERT_TRUE(compile_script(shifted, 65536, lines.observer()).ok);
    lines.start(kSource.data(), static_cast<uint32_t>(kSource.size()));
    const Compiled c = compile_script(kSource, 65536, lines.observer());
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(lines.line_at(find_instruction(c, "first", "leave", 0)), 7);
    lines.clear();
}

// When the table cannot grow it holds nothing, rather than lines with gaps.
TEST(LineTable, AFailedGrowthLeavesNoTable) {
    // 300 statements on lines of their own: more entries than the table's
    // first block of 256 holds, so it must grow to 512 entries of 8 bytes.
    std::string source = "f()\n{\n    int v;\n";
    for (int i = 0; i < 300; ++i) source += "    v = " + std::to_string(i) + ";\n";
    source += "    return v;\n}\n";
    HeapHooks refuse{};
    refuse.alloc = [](size_t size, bool zeroed, void*) -> void* {
        return zeroed ? std::calloc(1, size) : std::malloc(size);
    };
    refuse.resize = [](void* block, size_t size, void*) -> void* {
        // Refuses just the one size the table asks for when it grows, 4096 bytes. The old block
        // stays valid, as after a failed realloc.
        return size == 512 * 8 ? nullptr : std::realloc(block, size);
    };
    refuse.free = [](void* block, void*) {
        std::free(block);
        return true;
    };
    LineTable lines;
    lines.start(source.data(), static_cast<uint32_t>(source.size()));
    set_heap_hooks(&refuse);
    const Compiled c = compile_script(source, 65536, lines.observer());
    // The hooks come off before the assertion below, which returns from the test on failure and
    // would leave them set for later tests.
    set_heap_hooks(nullptr);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_FALSE(lines.complete());
    EXPECT_EQ(lines.line_at(find_instruction(c, "f", "mov eax, 0x0", 0)), 0);
    EXPECT_EQ(lines.line_at(find_instruction(c, "f", "leave", 0)), 0);

    // Without the refusal the same script has every line.
    lines.start(source.data(), static_cast<uint32_t>(source.size()));
    const Compiled whole = compile_script(source, 65536, lines.observer());
    EXPECT_TRUE(lines.complete());
    EXPECT_EQ(lines.line_at(find_instruction(whole, "f", "mov eax, 0x0", 0)), 4);
    EXPECT_EQ(lines.line_at(find_instruction(whole, "f", "leave", 0)), 305);
    lines.clear();
}

}  // namespace
