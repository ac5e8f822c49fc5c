// The code forms of a confined compile, exact to the byte: one construct per
// row, compiled confined on a fresh compiler, the code from image offset 14.
// Beside them the layout of a confined image and the refusals only a
// confined compile makes.

#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "runtime/sandbox.h"

using compiler_test::compile_confined;
using compiler_test::parse_hex;
using compiler_test::same_bytes;

namespace {

// dec edi; jnz +2; ud2; mov ecx, [esp]; mov [esi], ecx; mov [esi+4], ebp;
// add esi, 8; push ebp; mov ebp, esp; sub esp, frame; lea ecx, [esp-temps];
// sub ecx, ebx; sub ecx, [ebx-8]; cmp ecx, [ebx-12]; jb +2; ud2  (44 bytes)
#define PRO(frame, temps)                                                    \
    "4F 75 02 0F 0B 8B 0C 24 89 0E 89 6E 04 83 C6 08 55 89 E5 81 EC " #frame \
    " 00 00 00 8D 8C 24 " temps " 2B CB 2B 4B F8 3B 4B F4 72 02 0F 0B "
#define NO_TEMPS "00 00 00 00"
// mov esp, ebp; sub esi, 8; mov ebp, [esi+4]; mov ecx, [esi]; add esp, 4;
// mov [esp], ecx; ret  (17 bytes)
#define EPI " 89 EC 83 EE 08 8B 6E 04 8B 0E 83 C4 04 89 0C 24 C3"
#define LOAD_A "8B 85 08 00 00 00 "  // mov eax, [ebp+8]
#define LOAD_B "8B 85 0C 00 00 00 "  // mov eax, [ebp+12]
// The data part of the sandbox starts at offset 0x60000.
#define DATA(low) low " 00 06 00"

struct ConfinedRow {
    const char* what;
    const char* source;
    const char* code;          // from image offset 14
    const char* sandbox_data;  // globals and literals, or null
};

const ConfinedRow kRows[] = {
    {"constant (as plain code)", "f(){5;}", PRO(00, NO_TEMPS) "B8 05 00 00 00" EPI, ""},
    {"string literal: its sandbox offset", "f(){\"abc\";}", PRO(00, NO_TEMPS) "B8 " DATA("00") EPI,
     "61 62 63 00"},
    {"second literal", "f(){\"a\"; \"b\";}",
     PRO(00, NO_TEMPS) "B8 " DATA("00") " B8 " DATA("04") EPI, "61 00 00 00 62 00 00 00"},
    {"load of a global: [ebx + data offset], no base call", "int g; f(){g;}",
     PRO(00, NO_TEMPS) "8B 83 " DATA("00") EPI, "00 00 00 00"},
    {"store into the third global", "int a, b, g; f(){g = 1;}",
     PRO(00, NO_TEMPS) "B8 01 00 00 00 89 83 " DATA("08") EPI, nullptr},
    {"postfix on a global", "int g; f(){g++;}",
     PRO(00, NO_TEMPS) "8B 83 " DATA("00") " 83 83 " DATA("00") " 01" EPI, nullptr},
    {"address of a global: a constant offset", "int a, g; f(){&g;}",
     PRO(00, NO_TEMPS) "B8 " DATA("04") EPI, nullptr},
    {"address of a local: lea, then minus the base", "f(){int c; &c;}",
     PRO(04, NO_TEMPS) "8D 85 FC FF FF FF 2B C3" EPI, nullptr},
    {"locals and parameters as in plain code", "f(a){int c; c = a;}",
     PRO(04, NO_TEMPS) LOAD_A "89 85 FC FF FF FF" EPI, nullptr},
    {"int load through a pointer: masked", "f(a){*(int*)a;}",
     PRO(00, NO_TEMPS) LOAD_A "23 43 FC 8B 04 03" EPI, nullptr},
    {"char load through a pointer: masked", "f(a){*(char*)a;}",
     PRO(00, NO_TEMPS) LOAD_A "23 43 FC 0F BE 04 03" EPI, nullptr},
    {"int store through a pointer: masked; one word of temporaries", "f(a,b){*(int*)a = b;}",
     PRO(00, "FC FF FF FF") LOAD_A "50 " LOAD_B "59 23 4B FC 89 04 0B" EPI, nullptr},
    {"char store through a pointer", "f(a,b){*(char*)a = b;}",
     PRO(00, "FC FF FF FF") LOAD_A "50 " LOAD_B "59 23 4B FC 88 04 0B" EPI, nullptr},
    {"temporaries of nested operators", "f(a){a + (a + (a + a));}",
     PRO(00, "F4 FF FF FF") LOAD_A "50 " LOAD_A "50 " LOAD_A "50 " LOAD_A
                                   "59 01 C8 59 01 C8 59 01 C8" EPI,
     nullptr},
    {"function value: call next, pop, add (g at 14, f at 75)", "g(){} f(){&g;}",
     PRO(00, NO_TEMPS) EPI " " PRO(00, NO_TEMPS) "E8 00 00 00 00 58 05 92 FF FF FF" EPI, nullptr},
    {"a call's arguments are temporaries", "g(){} f(a){g(a, a);}",
     PRO(00, NO_TEMPS) EPI " " PRO(00, "F8 FF FF FF") "81 EC 08 00 00 00 " LOAD_A
                                                      "89 84 24 00 00 00 00 " LOAD_A
                                                      "89 84 24 04 00 00 00 E8 72 FF FF FF 81 "
                                                      "C4 08 00 00 00" EPI,
     nullptr},
    {"computed call: checked against the entry bitmap", "f(a){(a)();}",
     PRO(00, "FC FF FF FF") LOAD_A
     "50 81 EC 00 00 00 00 8B 84 24 00 00 00 00 2B 43 F0 3B 43 EC 73 08 8B 4B E8 0F A3 01 72 02 "
     "0F 0B FF 94 24 00 00 00 00 81 C4 04 00 00 00" EPI,
     nullptr},
    {"a loop's back-edge counts a step", "f(){while(0);}",
     PRO(00, NO_TEMPS) "B8 00 00 00 00 85 C0 0F 84 0A 00 00 00 4F 75 02 0F 0B E9 E9 FF FF FF" EPI,
     nullptr},
};

class ConfinedBytes : public ::testing::TestWithParam<ConfinedRow> {};

TEST_P(ConfinedBytes, CodeFromOffset14) {
    const ConfinedRow& row = GetParam();
    SCOPED_TRACE(row.source);
    compiler_test::Compiled c = compile_confined(row.source);
    ASSERT_TRUE(c.ok) << c.error << " (line " << c.line << ")";
    ASSERT_GE(c.code.size(), 14u);
    std::vector<uint8_t> actual(c.code.begin() + 14, c.code.end());
    EXPECT_TRUE(same_bytes(parse_hex(row.code, 14), actual, 14));
    if (row.sandbox_data) {
        EXPECT_TRUE(same_bytes(parse_hex(row.sandbox_data, 0), c.sandbox_data, 0))
            << "sandbox data";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ConfinedBytes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ConfinedRow>& row_info) {
                             std::string name = "row" + std::to_string(row_info.index) + "_";
                             for (const char* p = row_info.param.what; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ConfinedImage, HeadHoldsTrapsAndTheBitmapMarksEachEntry) {
    compiler_test::Compiled c = compile_confined("g(){} f(){}");
    ASSERT_TRUE(c.ok) << c.error;
    ASSERT_EQ(c.code.size(), 14u + 61 + 61);
    EXPECT_TRUE(same_bytes(parse_hex("CC CC CC CC CC CC CC CC CC CC", 4),
                           std::vector<uint8_t>(c.code.begin() + 4, c.code.begin() + 14), 4));
    // Bits 14 (g) and 75 (f), in 20 bytes: the code's 136 bytes, rounded to words.
    std::vector<uint8_t> bitmap(20, 0);
    bitmap[1] = 0x40;
    bitmap[9] = 0x08;
    EXPECT_TRUE(same_bytes(bitmap, c.data, 0)) << "entry bitmap";
    EXPECT_EQ(c.code_offsets, (std::vector<uint32_t>{14, 75}));
}

TEST(ConfinedCompile, SystemNamesAreRefusedWithTheReasonTheCheckedOnesResolve) {
    struct Case {
        const char* source;
        bool ok;
        const char* error;
        int line;
    } cases[] = {
        {"f(){\n  MessageBoxA(0, 0, 0, 0);\n}", false,
         "'MessageBoxA' is not available to a confined script (only the builtins and the lstr "
         "functions are)",
         2},
        {"f(){ wsprintfA(0); }", false,
         "'wsprintfA' is not available to a confined script (only the builtins and the lstr "
         "functions are)",
         1},
        {"f(){ lstrlen(\"a\"); lstrcpynA(0, 0, 0); lstrcmpiA(0, 0); malloc(4); }", true, "", 0},
        {"f(){ nowhere(); }", true, "", 0},  // undefined, as in plain code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        compiler_test::Compiled confined = compile_confined(c.source);
        EXPECT_EQ(confined.ok, c.ok);
        EXPECT_EQ(confined.error, c.error);
        EXPECT_EQ(confined.line, c.line);
        EXPECT_TRUE(compiler_test::compile_script(c.source).ok);  // plain code takes them all
    }
    compiler_test::Compiled undefined = compile_confined("f(){ nowhere(); }");
    EXPECT_EQ(undefined.undefined, (std::vector<std::string>{"nowhere"}));
}

TEST(ConfinedCompile, ParametersAreBoundedSoTheyStayInTheSandbox) {
    std::string params;
    for (uint32_t i = 0; i < kSandboxMostParameters; ++i)
        params += (i ? ",p" : "p") + std::to_string(i);
    EXPECT_TRUE(compile_confined("f(" + params + "){}").ok);
    compiler_test::Compiled c = compile_confined("f(" + params + ",last){}");
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, "a confined function takes at most 256 parameters");
    EXPECT_TRUE(compiler_test::compile_script("f(" + params + ",last){}").ok);
}

}  // namespace
