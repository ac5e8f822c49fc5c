// Area limits (a script that reaches each limit exactly compiles, one byte or
// name more fails) and the nesting limit.

#include <gtest/gtest.h>

#include <string>

#include "compiler/errors.h"
#include "compiler_test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

using compiler_test::compile_script;

namespace {

class AreaLimits : public ::testing::TestWithParam<uint32_t> {};

// Code: 14 bytes of head, 9 of prologue, 2 of epilogue; "1;" costs 5 bytes
// (mov eax, 1) and "a;" 6 (mov eax, [ebp-4]).
std::string script_with_code_size(uint32_t total) {
    uint32_t body = total - 25, loads = 0;
    while (body % 5 != 0) {
        body -= 6;
        ++loads;
    }
    std::string s = "f(){int a;";
    for (uint32_t i = 0; i < body / 5; ++i) s += "1;";
    for (uint32_t i = 0; i < loads; ++i) s += "a;";
    return s + "}";
}

TEST_P(AreaLimits, CodeArea) {
    const uint32_t area = GetParam();
    compiler_test::Compiled c = compile_script(script_with_code_size(area), area);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.code.size(), area);
    c = compile_script(script_with_code_size(area + 1), area);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find("code area is full"), std::string::npos) << c.error;
}

TEST_P(AreaLimits, DataAreaByGlobals) {
    const uint32_t area = GetParam();
    auto globals = [](uint32_t n) {
        std::string s = "int g";
        for (uint32_t i = 1; i < n; ++i) s += ",g";  // every declaration takes 4 bytes
        return s + ";";
    };
    compiler_test::Compiled c = compile_script(globals(area / 4), area);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.data.size(), area);
    c = compile_script(globals(area / 4 + 1), area);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find("data area is full"), std::string::npos) << c.error;
}

TEST_P(AreaLimits, DataAreaByLiteral) {
    const uint32_t area = GetParam();
    // A literal of area - 1 characters and its terminator fill the area.
    compiler_test::Compiled c =
        compile_script("f(){\"" + std::string(area - 1, 'x') + "\";}", area);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.data.size(), area);
    EXPECT_EQ(c.data.back(), 0);
    c = compile_script("f(){\"" + std::string(area, 'x') + "\";}", area);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find("data area is full"), std::string::npos) << c.error;
    // A full area takes no further literal, not even an empty one.
    c = compile_script("f(){\"" + std::string(area - 1, 'x') + "\"; \"\";}", area);
    EXPECT_FALSE(c.ok);
}

TEST_P(AreaLimits, NamePool) {
    const uint32_t area = GetParam();
    // The pool holds the keyword list (48), " f" (2), " M" (2), the body's
    // space, the body (the blank after M and k letters), its newline and end
    // marker. Only a known name can still be read then (a new one would have
    // no slot), and every word read needs room for its copy: the second f
    // needs its space, its letter and a space after it.
    auto script = [](uint32_t k) { return "int f;\n#define M " + std::string(k, 'x') + "\nf(){}"; };
    const uint32_t k = area - 48 - 2 - 2 - 1 - 1 - 2 - 3;
    compiler_test::Compiled c = compile_script(script(k), area);
    ASSERT_TRUE(c.ok) << c.error;
    c = compile_script(script(k + 1), area);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find("name pool is full"), std::string::npos) << c.error;
}

TEST_P(AreaLimits, SlotArea) {
    const uint32_t area = GetParam();
    const uint32_t limit = (area - 264) / 8;  // highest pool offset with a slot
    // A 5-letter name at 48 (6 pool bytes), then 4-letter names (5 bytes each):
    // the last lands exactly on the limit.
    auto script = [](uint32_t count) {
        std::string s = "int p0000";
        const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (uint32_t i = 0; i < count; ++i) {
            s += ",a";
            s += digits[i / 1296 % 36];
            s += digits[i / 36 % 36];
            s += digits[i % 36];
        }
        return s + ";";
    };
    ASSERT_EQ((limit - 48 - 6) % 5, 0u) << "the test's arithmetic needs another pad name";
    const uint32_t count = (limit - 48 - 6) / 5 + 1;
    compiler_test::Compiled c = compile_script(script(count), area);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.data_names.size(), count + 1);
    c = compile_script(script(count + 1), area);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find("too many names"), std::string::npos) << c.error;
}

INSTANTIATE_TEST_SUITE_P(Sizes, AreaLimits, ::testing::Values(4096u, 65536u));

TEST(AreaLimits, AreaSizesOutOfRange) {
    compiler_test::Compiled c = compile_script("", 1023);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find("too small"), std::string::npos) << c.error;
    EXPECT_TRUE(compile_script("f(){}", 1024).ok);
    c = compile_script("", 0xFFFFFFFFu);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find("too large"), std::string::npos) << c.error;
}

// A literal that ends on an area's last byte would round the data position past
// an area whose size is no multiple of 4, and a global after it would not fit.
TEST(AreaLimits, AreaSizesNotAMultipleOf4AreRefused) {
    for (uint32_t area : {1025u, 1026u, 1027u, 4097u, 65535u}) {
        const std::string literal_to_the_end = "f(){\"" + std::string(area - 1, 'x') + "\";}int g;";
        compiler_test::Compiled c = compile_script(literal_to_the_end, area);
        EXPECT_FALSE(c.ok) << area;
        EXPECT_NE(c.error.find("not a multiple of 4"), std::string::npos) << c.error;
        EXPECT_FALSE(compile_script("", area).ok) << area;
    }
    EXPECT_TRUE(compile_script("f(){}", 1028).ok);
}

// Nesting: just inside and just past the limit, for each recursive form.
struct NestRow {
    const char* what;
    std::string (*make)(int n);
    int deepest;  // the deepest n that compiles
};

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Depth units: the body's block and statement, then per level the frames the
// form passes through (see kMaxParseDepth).
const NestRow kNesting[] = {
    {"parentheses", [](int n) { return "f(){" + repeat("(", n) + "1" + repeat(")", n) + ";}"; },
     (kMaxParseDepth - 4) / 2},
    {"unary operators", [](int n) { return "f(){" + repeat("- ", n) + "1;}"; }, kMaxParseDepth - 4},
    {"blocks", [](int n) { return "f()" + repeat("{", n) + repeat("}", n); }, kMaxParseDepth},
    {"if statements", [](int n) { return "f(){" + repeat("if(1)", n) + ";}"; }, kMaxParseDepth - 3},
    {"while statements", [](int n) { return "f(){" + repeat("while(1)", n) + "break;}"; },
     kMaxParseDepth - 3},
    {"casts", [](int n) { return "f(p){" + repeat("*(int*)", n) + "p;}"; },
     (kMaxParseDepth - 5) / 2},
    {"calls", [](int n) { return "g(a){} f(){" + repeat("g(", n) + "1" + repeat(")", n) + ";}"; },
     (kMaxParseDepth - 4) / 4},
};

TEST(Nesting, JustInsideAndJustPastTheLimit) {
    for (const NestRow& row : kNesting) {
        SCOPED_TRACE(row.what);
        compiler_test::Compiled c = compile_script(row.make(row.deepest));
        EXPECT_TRUE(c.ok) << c.error;
        c = compile_script(row.make(row.deepest + 1));
        EXPECT_FALSE(c.ok);
        EXPECT_NE(c.error.find("nesting too deep"), std::string::npos) << c.error;
        EXPECT_EQ(c.line, 1);
    }
}

// A long "else if" chain is a sequence, not nesting, and compiles to the bytes
// of the same chain written with each else part in braces.
TEST(Nesting, ElseIfChainsAreNoNesting) {
    std::string chain = "f(x){ if (x == 0) return 0;";
    for (int i = 1; i < 1000; ++i)
        chain += " else if (x == " + std::to_string(i) + ") return " + std::to_string(i) + ";";
    chain += " else return -1; }";
    compiler_test::Compiled c = compile_script(chain);
    EXPECT_TRUE(c.ok) << c.error;

    struct Pair {
        const char* chain;
        const char* braced;
    } pairs[] = {
        {"f(a,b){ if (a) 1; else if (b) 2; else 3; }",
         "f(a,b){ if (a) 1; else { if (b) 2; else 3; } }"},
        {"f(a,b,c){ if (a) 1; else if (b) return 2; else if (c) 3; }",
         "f(a,b,c){ if (a) 1; else { if (b) return 2; else { if (c) 3; } } }"},
        {"f(a,b){ while (a) { if (a) break; else if (b) break; else a; } }",
         "f(a,b){ while (a) { if (a) break; else { if (b) break; else a; } } }"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.chain);
        compiler_test::Compiled a = compile_script(p.chain);
        compiler_test::Compiled b = compile_script(p.braced);
        ASSERT_TRUE(a.ok) << a.error;
        ASSERT_TRUE(b.ok) << b.error;
        // From offset 4: bytes 0-3 hold the address of the data part.
        ASSERT_GE(a.code.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(a.code.begin() + 4, a.code.end()),
                  std::vector<uint8_t>(b.code.begin() + 4, b.code.end()));
    }
}

// The deepest compiles need far less than a quarter of a 1 MB stack: run them
// on a thread of 256 KB.
struct DeepRun {
    bool all_ok = false;
};

void run_deep(DeepRun* run) {
    bool ok = true;
    for (const NestRow& row : kNesting) {
        ok = compile_script(row.make(row.deepest)).ok && ok;
        ok = !compile_script(row.make(100000)).ok && ok;
    }
    run->all_ok = ok;
}

#if defined(_WIN32)
DWORD WINAPI deep_thread(void* p) {
    run_deep(static_cast<DeepRun*>(p));
    return 0;
}
#else
void* deep_thread(void* p) {
    run_deep(static_cast<DeepRun*>(p));
    return nullptr;
}
#endif

TEST(Nesting, DeepestScriptsFitA256KStack) {
    DeepRun run;
#if defined(_WIN32)
    HANDLE t = CreateThread(nullptr, 256 * 1024, deep_thread, &run,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
#else
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, deep_thread, &run), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
#endif
    EXPECT_TRUE(run.all_ok);
}

}  // namespace
