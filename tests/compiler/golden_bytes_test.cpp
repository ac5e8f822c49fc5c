// Golden bytes: one construct per row, each compiled on a fresh compiler; the
// code from image offset 14 (the first function) must be exactly the bytes
// given. BASE is a call of the base routine from where it stands.

#include <gtest/gtest.h>

#include <cstring>

#include "compiler_test_support.h"

using compiler_test::compile_script;
using compiler_test::parse_hex;
using compiler_test::same_bytes;

namespace {

// Pins the generated machine code by comparing whole functions with hex text, so a change of
// instruction, operand order or jump distance fails a row. The macros supply the recurring pieces,
// and adjacent string literals join them into one text per row. The parameterized test compiles a
// row's source, lets parse_hex turn the expected text into bytes and compares them with
// same_bytes. Two further tests cover what the rows pass over: the 14 bytes in front of the first
// function, and the order of functions and data.
#define PRO(frame) "55 89 E5 81 EC " #frame " 00 00 00 "  // push ebp; mov ebp, esp; sub esp
// leave takes esp back from ebp, so the same two bytes close a frame of any size. A return
// statement jumps here, which is why a return at the very end of a function has a distance of 0.
// The text starts with a space because the bytes before it mostly end without one.
#define EPI " C9 C3"                                      // leave; ret
// Parameters start at ebp+8, above the saved ebp and the return address, and follow in steps of 4.
// The offset takes four bytes even where one would do.
#define LOAD_A "8B 85 08 00 00 00 "                       // mov eax, [ebp+8]
#define LOAD_B "8B 85 0C 00 00 00 "                       // mov eax, [ebp+12]
#define LOAD_C "8B 85 10 00 00 00 "                       // mov eax, [ebp+16]
// The operator is joined in as text, so op has to be a string literal: BINARY("*") becomes
// f(a,b){a * b;}.
#define BINARY(op) "f(a,b){a " op " b;}"
// Leaves the left operand in ecx and the right one in eax, which explains the operator rows.
// Subtraction computes right minus left and negates it: for 10 - 3, eax goes from 3 to -7 to 7.
// Division and shifts swap the registers first (91), as idiv needs the dividend in eax and a shift
// its count in cl. Comparisons clear eax with a mov after the cmp, because xor would destroy the
// flags that setcc reads.
#define JOINED LOAD_A "50 " LOAD_B "59 "  // left, push, right, pop ecx

struct GoldenRow {
    const char* what;
    const char* source;
    const char* code;  // from image offset 14
    // An empty string is not the same as null: it demands that the data part be empty.
    const char* data;  // the data part, or null when it is not checked
};

// Distances of jumps and calls count from the end of the instruction. In the row "if", 06 skips
// the six bytes of LOAD_A; in "backward call", E1 is -31, the 11 bytes of g plus the 20 of f up to
// the end of its call. The argument of PRO is a two-digit hex size, so PRO(10) reserves 16 bytes
// for four locals. Sibling blocks get separate slots, hence PRO(08) for one local in each of two
// blocks.
const GoldenRow kRows[] = {
    // Operands.
    {"constant", "f(){5;}", PRO(00) "B8 05 00 00 00" EPI, ""},
    {"character constant", "f(){'A';}", PRO(00) "B8 41 00 00 00" EPI, nullptr},
    {"string literal at data offset 0", "f(){\"abc\";}", PRO(00) "BASE 8B C3 05 00 00 00 00" EPI,
     "61 62 63 00"},
    {"two literals, each padded to 4", "f(){\"a\"; \"bcdef\";}",
     PRO(00) "BASE 8B C3 05 00 00 00 00 BASE 8B C3 05 04 00 00 00" EPI,
     "61 00 00 00 62 63 64 65 66 00 00 00"},
    {"empty literal", "f(){\"\";}", PRO(00) "BASE 8B C3 05 00 00 00 00" EPI, "00 00 00 00"},
    {"escapes in a literal", "f(){\"\\\\n\\x41\\t\\\"\";}", PRO(00) "BASE 8B C3 05 00 00 00 00" EPI,
     "5C 6E 41 74 22 00 00 00"},
    {"load of a parameter", "f(a){a;}", PRO(00) LOAD_A EPI, nullptr},
    {"load of a global", "int g; f(){g;}", PRO(00) "BASE 8B 83 00 00 00 00" EPI, "00 00 00 00"},
    {"store into the third global", "int a, b, g; f(){g = 1;}",
     PRO(00) "B8 01 00 00 00 BASE 89 83 08 00 00 00" EPI, "00 00 00 00 00 00 00 00 00 00 00 00"},
    {"store into a local", "f(){int c; c = 1;}", PRO(04) "B8 01 00 00 00 89 85 FC FF FF FF" EPI,
     nullptr},
    {"assignment right to left", "f(a,b){a = b = 0;}",
     PRO(00) "B8 00 00 00 00 89 85 0C 00 00 00 89 85 08 00 00 00" EPI, nullptr},
    {"address of a local", "f(){int c; &c;}", PRO(04) "8D 85 FC FF FF FF" EPI, nullptr},
    {"address of a global", "int g; f(){&g;}", PRO(00) "BASE 8D 83 00 00 00 00" EPI, nullptr},
    {"address of a function", "g(){} f(){&g;}",
     PRO(00) EPI " " PRO(00) "BASE 8D 82 05 00 00 00" EPI, nullptr},
    {"postfix ++ on a parameter", "f(a){a++;}", PRO(00) LOAD_A "83 85 08 00 00 00 01" EPI, nullptr},
    {"postfix -- on a global", "int g; f(){g--;}",
     PRO(00) "BASE 8B 83 00 00 00 00 BASE 83 83 00 00 00 00 FF" EPI, nullptr},
    {"int load through a pointer", "f(p){*(int*)p;}", PRO(00) LOAD_A "8B 00" EPI, nullptr},
    {"char load through a pointer", "f(p){*(char*)p;}", PRO(00) LOAD_A "0F BE 00" EPI, nullptr},
    {"int store through a pointer", "f(p){*(int*)p = 1;}",
     PRO(00) LOAD_A "50 B8 01 00 00 00 59 89 01" EPI, nullptr},
    {"char store through a pointer", "f(p){*(char*)p = 1;}",
     PRO(00) LOAD_A "50 B8 01 00 00 00 59 88 01" EPI, nullptr},
    {"function pointer form", "f(p){*(int(*)())p;}", PRO(00) LOAD_A EPI, nullptr},
    {"byte copy with two increments", "f(o,js){*(char*)o++ = *(char*)js++;}",
     PRO(00) LOAD_A "83 85 08 00 00 00 01 50 " LOAD_B "83 85 0C 00 00 00 01 0F BE 00 59 88 01" EPI,
     nullptr},
    {"unary -", "f(a){-a;}", PRO(00) LOAD_A "B9 00 00 00 00 29 C8 F7 D8" EPI, nullptr},
    {"unary +", "f(a){+a;}", PRO(00) LOAD_A "B9 00 00 00 00 01 C8" EPI, nullptr},
    {"unary ~", "f(a){~a;}", PRO(00) LOAD_A "B9 00 00 00 00 F7 D0" EPI, nullptr},
    {"unary !", "f(a){!a;}", PRO(00) LOAD_A "B9 00 00 00 00 39 C1 B8 00 00 00 00 0F 94 C0" EPI,
     nullptr},
    {"four parameters", "f(a,b,c,d){d;}", PRO(00) "8B 85 14 00 00 00" EPI, nullptr},

    // Binary operators.
    {"*", BINARY("*"), PRO(00) JOINED "0F AF C1" EPI, nullptr},
    {"/", BINARY("/"), PRO(00) JOINED "91 99 F7 F9" EPI, nullptr},
    {"%", BINARY("%"), PRO(00) JOINED "91 99 F7 F9 92" EPI, nullptr},
    {"+", BINARY("+"), PRO(00) JOINED "01 C8" EPI, nullptr},
    {"-", BINARY("-"), PRO(00) JOINED "29 C8 F7 D8" EPI, nullptr},
    {"<<", BINARY("<<"), PRO(00) JOINED "91 D3 E0" EPI, nullptr},
    {">>", BINARY(">>"), PRO(00) JOINED "91 D3 F8" EPI, nullptr},
    {"&", BINARY("&"), PRO(00) JOINED "21 C8" EPI, nullptr},
    {"^", BINARY("^"), PRO(00) JOINED "31 C8" EPI, nullptr},
    {"|", BINARY("|"), PRO(00) JOINED "09 C8" EPI, nullptr},
    {"<", BINARY("<"), PRO(00) JOINED "39 C1 B8 00 00 00 00 0F 9C C0" EPI, nullptr},
    {"<=", BINARY("<="), PRO(00) JOINED "39 C1 B8 00 00 00 00 0F 9E C0" EPI, nullptr},
    {">", BINARY(">"), PRO(00) JOINED "39 C1 B8 00 00 00 00 0F 9F C0" EPI, nullptr},
    {">=", BINARY(">="), PRO(00) JOINED "39 C1 B8 00 00 00 00 0F 9D C0" EPI, nullptr},
    {"==", BINARY("=="), PRO(00) JOINED "39 C1 B8 00 00 00 00 0F 94 C0" EPI, nullptr},
    {"!=", BINARY("!="), PRO(00) JOINED "39 C1 B8 00 00 00 00 0F 95 C0" EPI, nullptr},
    {"a - b - c is (a - b) - c", "f(a,b,c){a - b - c;}",
     PRO(00) JOINED "29 C8 F7 D8 50 " LOAD_C "59 29 C8 F7 D8" EPI, nullptr},
    {"a + b * c", "f(a,b,c){a + b * c;}",
     PRO(00) LOAD_A "50 " LOAD_B "50 " LOAD_C "59 0F AF C1 59 01 C8" EPI, nullptr},
    {"a < b < c", "f(a,b,c){a < b < c;}",
     PRO(00) JOINED "39 C1 B8 00 00 00 00 0F 9C C0 50 " LOAD_C
                    "59 39 C1 B8 00 00 00 00 0F 9C C0" EPI,
     nullptr},
    {"a && b && c", "f(a,b,c){a && b && c;}",
     PRO(00) LOAD_A "85 C0 0F 84 26 00 00 00 " LOAD_B "85 C0 0F 84 18 00 00 00 " LOAD_C
                    "85 C0 0F 84 0A 00 00 00 B8 01 00 00 00 E9 05 00 00 00 B8 00 00 00 00" EPI,
     nullptr},
    {"a || b", "f(a,b){a || b;}",
     PRO(00) LOAD_A "85 C0 0F 85 18 00 00 00 " LOAD_B
                    "85 C0 0F 85 0A 00 00 00 B8 00 00 00 00 E9 05 00 00 00 B8 01 00 00 00" EPI,
     nullptr},
    {"a || b && c", "f(a,b,c){a || b && c;}",
     PRO(00) LOAD_A "85 C0 0F 85 3D 00 00 00 " LOAD_B "85 C0 0F 84 18 00 00 00 " LOAD_C
                    "85 C0 0F 84 0A 00 00 00 B8 01 00 00 00 E9 05 00 00 00 B8 00 00 00 00 "
                    "85 C0 0F 85 0A 00 00 00 B8 00 00 00 00 E9 05 00 00 00 B8 01 00 00 00" EPI,
     nullptr},

    // Calls.
    {"c = *(char*)js & 0xff; iskanji1(c)",
     "f(js){int a, b, d, c; c = *(char*)js & 0xff; iskanji1(c);}",
     PRO(10) LOAD_A "0F BE 00 50 B8 FF 00 00 00 59 21 C8 89 85 F0 FF FF FF "
                    "81 EC 04 00 00 00 8B 85 F0 FF FF FF 89 84 24 00 00 00 00 B8 60 10 40 00 FF D0 "
                    "81 C4 04 00 00 00" EPI,
     nullptr},
    {"callee-removes system function", "f(c){lstrlen(c);}",
     PRO(00) "81 EC 04 00 00 00 " LOAD_A "89 84 24 00 00 00 00 B8 00 10 80 7C FF D0" EPI, nullptr},
    {"wsprintfA: the caller removes", "f(a,b){wsprintfA(a, b);}",
     PRO(00) "81 EC 08 00 00 00 " LOAD_A "89 84 24 00 00 00 00 " LOAD_B
             "89 84 24 04 00 00 00 B8 00 20 40 7E FF D0 81 C4 08 00 00 00" EPI,
     nullptr},
    {"call without arguments", "f(){malloc();}",
     PRO(00) "81 EC 00 00 00 00 B8 00 10 40 00 FF D0" EPI, nullptr},
    {"calloc is malloc", "f(){calloc(4, 100);}",
     PRO(00) "81 EC 08 00 00 00 B8 04 00 00 00 89 84 24 00 00 00 00 B8 64 00 00 00 "
             "89 84 24 04 00 00 00 B8 00 10 40 00 FF D0 81 C4 08 00 00 00" EPI,
     nullptr},
    {"forward call", "f(){g();} g(){}",
     PRO(00) "81 EC 00 00 00 00 E8 02 00 00 00" EPI " " PRO(00) EPI, nullptr},
    {"two forward calls share a chain", "f(){g(); g();} g(){}",
     PRO(00) "81 EC 00 00 00 00 E8 0D 00 00 00 81 EC 00 00 00 00 E8 02 00 00 00" EPI " " PRO(00)
         EPI,
     nullptr},
    {"backward call", "g(){} f(){g();}",
     PRO(00) EPI " " PRO(00) "81 EC 00 00 00 00 E8 E1 FF FF FF" EPI, nullptr},
    {"script function named like a builtin, defined first", "free(p){} f(){free(1);}",
     PRO(00) EPI " " PRO(00) "81 EC 04 00 00 00 B8 01 00 00 00 89 84 24 00 00 00 00 "
                             "E8 D5 FF FF FF 81 C4 04 00 00 00" EPI,
     nullptr},
    {"call through a value", "f(a){(a)(1);}",
     PRO(00) LOAD_A "50 81 EC 04 00 00 00 B8 01 00 00 00 89 84 24 00 00 00 00 "
                    "FF 94 24 04 00 00 00 81 C4 08 00 00 00" EPI,
     nullptr},

    // Statements.
    {"if", "f(a){if (a) a;}", PRO(00) LOAD_A "85 C0 0F 84 06 00 00 00 " LOAD_A EPI, nullptr},
    {"if else", "f(a){if (a) 1; else 2;}",
     PRO(00) LOAD_A "85 C0 0F 84 0A 00 00 00 B8 01 00 00 00 E9 05 00 00 00 B8 02 00 00 00" EPI,
     nullptr},
    {"if else, both parts returning", "f(a){if (a) return 1; else return 2;}",
     PRO(00) LOAD_A "85 C0 0F 84 0F 00 00 00 B8 01 00 00 00 E9 0F 00 00 00 E9 0A 00 00 00 "
                    "B8 02 00 00 00 E9 00 00 00 00" EPI,
     nullptr},
    {"while", "f(a){while (a) a;}",
     PRO(00) LOAD_A "85 C0 0F 84 0B 00 00 00 " LOAD_A "E9 E7 FF FF FF" EPI, nullptr},
    {"for with all clauses", "f(a){int i; for (i = 0; i < a; i++) a;}",
     PRO(04) "B8 00 00 00 00 89 85 FC FF FF FF 8B 85 FC FF FF FF 50 " LOAD_A
             "59 39 C1 B8 00 00 00 00 0F 9C C0 85 C0 0F 84 22 00 00 00 E9 12 00 00 00 "
             "8B 85 FC FF FF FF 83 85 FC FF FF FF 01 E9 C9 FF FF FF " LOAD_A "E9 E3 FF FF FF" EPI,
     nullptr},
    {"for without step", "f(a){for (; a;) a;}",
     PRO(00) LOAD_A "85 C0 0F 84 0B 00 00 00 " LOAD_A "E9 E7 FF FF FF" EPI, nullptr},
    {"for with empty clauses, left by break", "f(){for (;;) break;}",
     PRO(00) "E9 05 00 00 00 E9 F6 FF FF FF" EPI, nullptr},
    {"break leaves the inner loop only", "f(a){while (a) { while (a) break; break; }}",
     PRO(00) LOAD_A "85 C0 0F 84 22 00 00 00 " LOAD_A
                    "85 C0 0F 84 0A 00 00 00 E9 05 00 00 00 E9 E8 FF FF FF E9 05 00 00 00 "
                    "E9 D0 FF FF FF" EPI,
     nullptr},
    {"return with a value", "f(){return 1;}", PRO(00) "B8 01 00 00 00 E9 00 00 00 00" EPI, nullptr},
    {"return without a value", "f(){return;}", PRO(00) "E9 00 00 00 00" EPI, nullptr},
    {"empty statement", "f(){;}", PRO(00) EPI, nullptr},
    {"locals of sibling blocks", "f(){{int a; a;} {int b; b;}}",
     PRO(08) "8B 85 FC FF FF FF 8B 85 F8 FF FF FF" EPI, nullptr},
    {"Destroy", "Destroy(buf)\r\n{\r\n\tif (buf)\r\n\t\tfree(buf);\r\n}\r\n",
     PRO(00) LOAD_A "85 C0 0F 84 20 00 00 00 81 EC 04 00 00 00 " LOAD_A
                    "89 84 24 00 00 00 00 B8 20 10 40 00 FF D0 81 C4 04 00 00 00" EPI,
     ""},

    // Macros.
    {"number macro", "#define MAX_WORD_LENGTH   10\r\nf(){MAX_WORD_LENGTH;}",
     PRO(00) "B8 0A 00 00 00" EPI, nullptr},
    {"string macro", "#define TEMP_SPACE \" \\xff\"\r\nf(){TEMP_SPACE;}",
     PRO(00) "BASE 8B C3 05 00 00 00 00" EPI, "20 FF 00 00"},
};

class GoldenBytes : public ::testing::TestWithParam<GoldenRow> {};

// Checks the code from the first function to its end, so extra bytes after the expected ones count
// as a difference too. The compile result is asserted first, because the bytes of a refused script
// would say nothing.
TEST_P(GoldenBytes, CodeFromOffset14) {
    const GoldenRow& row = GetParam();
    SCOPED_TRACE(row.source);
    compiler_test::Compiled c = compile_script(row.source);
    ASSERT_TRUE(c.ok) << c.error << " (line " << c.line << ")";
    // Without this check, begin() + 14 below could point past the end of a shorter vector.
    ASSERT_GE(c.code.size(), 14u);
    // The head is dropped because its first four bytes hold the address of the data part, which
    // depends on where the image was allocated.
    std::vector<uint8_t> actual(c.code.begin() + 14, c.code.end());
    // The 14 tells parse_hex where the text begins in the image, as the distance in a BASE call
    // depends on its place. Directly after PRO the call stands at offset 23 and ends at 28; the
    // routine is at 4, so the distance is -24.
    EXPECT_TRUE(same_bytes(parse_hex(row.code, 14), actual, 14));
    if (row.data) {
        EXPECT_TRUE(same_bytes(parse_hex(row.data, 0), c.data, 0)) << "data part";
    }
}

INSTANTIATE_TEST_SUITE_P(Constructs, GoldenBytes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<GoldenRow>& row_info) {
                             // The index keeps the names unique: rows such as "*" and "/" both
                             // shrink to a single underscore, and gtest accepts neither duplicate
                             // names nor punctuation.
                             std::string name = "row" + std::to_string(row_info.index) + "_";
                             // The cast to unsigned char matters because isalnum is undefined for
                             // negative values other than EOF.
                             for (const char* p = row_info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Even a script without functions gets the 4-byte data pointer and the 10-byte base routine, which
// together put the first function at offset 14.
TEST(ImageLayout, EmptyScriptIsHeadOnly) {
    compiler_test::Compiled c = compile_script("");
    ASSERT_TRUE(c.ok);
    // The data pointer is checked against the image in the driver test; here
    // only the base routine: call next; pop edx; mov ebx, [edx-9]; ret.
    ASSERT_EQ(c.code.size(), 14u);
    std::vector<uint8_t> routine(c.code.begin() + 4, c.code.end());
    // The call pushes the address of offset 9, so edx holds image + 9, and F7 (-9) leads back to
    // the data pointer at offset 0. Compiled code relies on both registers: ebx is the start of
    // the data part, and function addresses are taken from edx, so the first function at 14 is edx
    // + 5.
    EXPECT_TRUE(same_bytes(parse_hex("E8 00 00 00 00 5A 8B 5A F7 C3", 4), routine, 4));
    EXPECT_TRUE(c.data.empty());
    EXPECT_TRUE(c.undefined.empty() && c.data_names.empty() && c.code_names.empty());
}

TEST(ImageLayout, FunctionsInSourceOrderThenData) {
    compiler_test::Compiled c = compile_script("int g; a(){} b(){g = 1;}");
    ASSERT_TRUE(c.ok) << c.error;
    // Asserted rather than expected, since the offsets below are indexed on the strength of these
    // two entries.
    ASSERT_EQ(c.code_names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.code_offsets[0], 14u);
    // The empty function a takes 11 bytes, 9 for the prologue and 2 for the epilogue, so b starts
    // at 14 + 11 = 25.
    EXPECT_EQ(c.code_offsets[1], 25u);
    ASSERT_EQ(c.data_names, (std::vector<std::string>{"g"}));
    EXPECT_EQ(c.data_offsets[0], c.code.size());  // the data part follows the code
}

}  // namespace
