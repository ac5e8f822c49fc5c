// Scripts compiled and run: arithmetic, control flow, calls of every kind,
// globals, string literals, builtins and the system libraries.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "compiler/exec_fixtures/compiled_script.h"
#include "compiler/exec_fixtures/register_probe.h"

namespace {

// Compiles small script sources to machine code, runs their functions in the test process and
// compares the returned 32-bit values with results worked out by hand. Most tests fill a table of
// RunCase rows and give it to run_cases, which compiles the source anew for each row, so no row
// sees globals left by another. Tests about kept state, written bytes or addresses inside the
// image hold one CompiledScript and call it repeatedly. Script values are plain 32-bit integers,
// so host pointers go in as numbers and a cast in the script picks the width of the access.
struct RunCase {
    const char* what;
    const char* source;
    const char* function;
    uint32_t args[4];
    int32_t expected;
};

// An argument that points into the host's memory, which a confined script
// is not given.
bool is_host_address(uint32_t value) {
    return value >= 0x10000 && value < 0x80000000u;
}

void run_cases(const RunCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const RunCase& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + "\n" + c.source);
        CompiledScript script(c.source);
        ASSERT_TRUE(script.accepted());
        EXPECT_EQ(script.call(c.function, c.args[0], c.args[1], c.args[2], c.args[3]), c.expected);
        // Confined, the same script gives the same result (unless it calls a
        // system function or is handed the host's memory).
        CompiledScript confined(c.source, 65536, true);
        if (!confined.accepted() || std::any_of(c.args, c.args + 4, is_host_address)) continue;
        EXPECT_EQ(confined.call(c.function, c.args[0], c.args[1], c.args[2], c.args[3]), c.expected)
            << "confined";
    }
}

// Where one function tests several operators, each result gets its own decimal digits. bits(12,
// 10) gives 8, 14 and 6, packed as 81406; constants() gives -3 * 100 + -1 = -301. Division
// compiles to idiv, which raises an exception for a zero divisor and for min / -1, so a row must
// use neither.
const char kArithmetic[] = R"brx(
div(a, b) { return a / b; }
mod(a, b) { return a % b; }
shr(a, b) { return a >> b; }
shl(a, b) { return a << b; }
sub3(a, b, c) { return a - b - c; }
lt(a, b) { return a < b; }
le(a, b) { return a <= b; }
gt(a, b) { return a > b; }
ge(a, b) { return a >= b; }
eq(a, b) { return a == b; }
ne(a, b) { return a != b; }
chain(a, b, c) { return a < b < c; }
not(a) { return !a; }
neg(a) { return -a; }
inv(a) { return ~a; }
bits(a, b) { return (a & b) * 10000 + (a | b) * 100 + (a ^ b); }
constants() { return -7 / 2 * 100 + -7 % 2; }
)brx";

TEST(ScriptExecution, ArithmeticIsSigned32Bit) {
    // Arguments are unsigned, and brace initialization refuses a negative constant for them, hence
    // the casts in the rows. Read as signed, kMin is the smallest value and kMax the largest; an
    // unsigned comparison would turn the min and max rows round.
    const uint32_t kMin = 0x80000000u, kMax = 0x7FFFFFFFu;
    const RunCase cases[] = {
        {"-7 / 2 truncates toward 0", kArithmetic, "div", {static_cast<uint32_t>(-7), 2}, -3},
        {"7 / -2", kArithmetic, "div", {7, static_cast<uint32_t>(-2)}, -3},
        {"-7 % 2 keeps the sign of the dividend",
         kArithmetic,
         "mod",
         {static_cast<uint32_t>(-7), 2},
         -1},
        {"7 % -2", kArithmetic, "mod", {7, static_cast<uint32_t>(-2)}, 1},
        {"-8 >> 1 is arithmetic", kArithmetic, "shr", {static_cast<uint32_t>(-8), 1}, -4},
        {"min >> 31", kArithmetic, "shr", {kMin, 31}, -1},
        {"1 << 31", kArithmetic, "shl", {1, 31}, static_cast<int32_t>(kMin)},
        {"a - b - c is left-associative", kArithmetic, "sub3", {10, 3, 2}, 5},
        {"-1 < 1", kArithmetic, "lt", {static_cast<uint32_t>(-1), 1}, 1},
        {"min < max", kArithmetic, "lt", {kMin, kMax}, 1},
        {"max < min", kArithmetic, "lt", {kMax, kMin}, 0},
        {"-1 <= -1", kArithmetic, "le", {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)}, 1},
        {"0 > -1", kArithmetic, "gt", {0, static_cast<uint32_t>(-1)}, 1},
        {"-1 >= 0", kArithmetic, "ge", {static_cast<uint32_t>(-1), 0}, 0},
        {"-5 == -5", kArithmetic, "eq", {static_cast<uint32_t>(-5), static_cast<uint32_t>(-5)}, 1},
        {"-5 != 5", kArithmetic, "ne", {static_cast<uint32_t>(-5), 5}, 1},
        {"3 < 2 < 1 compares 0 with 1", kArithmetic, "chain", {3, 2, 1}, 1},
        {"!0", kArithmetic, "not", {0}, 1},
        {"!-5", kArithmetic, "not", {static_cast<uint32_t>(-5)}, 0},
        {"!min", kArithmetic, "not", {kMin}, 0},
        {"-min wraps", kArithmetic, "neg", {kMin}, static_cast<int32_t>(kMin)},
        {"~0", kArithmetic, "inv", {0}, -1},
        {"& | ^", kArithmetic, "bits", {12, 10}, 8 * 10000 + 14 * 100 + 6},
        {"unary minus binds to the operand", kArithmetic, "constants", {}, -301},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}

// Each test function returns its result times 100 plus the number of mark calls, so it has to
// reset calls first. The sum reads calls after the left operand has run, which makes the count
// complete: and3(1, 2) calls mark three times and gives 1 * 100 + 3 = 103.
const char kShortCircuit[] = R"brx(
int calls;
mark(v) { calls = calls + 1; return v; }
and_test(a) { calls = 0; return (a && mark(5)) * 100 + calls; }
or_test(a) { calls = 0; return (a || mark(0)) * 100 + calls; }
and3(a, b) { calls = 0; return (mark(a) && mark(b) && mark(7)) * 100 + calls; }
)brx";

// Both functions rely on arguments being evaluated from left to right, with the change to x stored
// before the second one is read. post(3) calls pair(3, 4) = 34 and returns 34 * 100 + 4 = 3404.
const char kPostfix[] = R"brx(
pair(a, b) { return a * 10 + b; }
post(x) { int r; r = pair(x++, x); return r * 100 + x; }
down(x) { int r; r = pair(x--, x); return r * 100 + x; }
)brx";

TEST(ScriptExecution, ShortCircuitSkipsCallsAndPostfixPassesTheOldValue) {
    // The factor of 100 also shows that && and || give 0 or 1 and not an operand: 3 && f(5) yields
    // 101, where passing the operand on would yield 501.
    const RunCase cases[] = {
        {"0 && f(): no call", kShortCircuit, "and_test", {0}, 0},
        {"3 && f(5): called, result 1", kShortCircuit, "and_test", {3}, 101},
        {"7 || f(): no call", kShortCircuit, "or_test", {7}, 100},
        {"0 || f(0): called, result 0", kShortCircuit, "or_test", {0}, 1},
        {"f(0) && f(b) && f(7) stops after one call", kShortCircuit, "and3", {0, 1}, 1},
        {"f(1) && f(0) && f(7) stops after two", kShortCircuit, "and3", {1, 0}, 2},
        {"f(1) && f(2) && f(7) makes all three", kShortCircuit, "and3", {1, 2}, 103},
        {"x++ as an argument", kPostfix, "post", {3}, 3404},
        {"x-- as an argument", kPostfix, "down", {3}, 3202},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}

// The raw string hands backslashes to the script compiler untouched, so the script's own escape
// rules are what is tested. In literal_escapes the byte after a is the letter t (116), the second
// literal has the four characters a, n, b and backslash, and the last one starts with the digit 0
// (48).
const char kPointers[] = R"brx(
load_char(p) { return *(char*)p; }
load_byte(p) { return *(char*)p & 0xff; }
load_int(p) { return *(int*)p; }
store_char(p, v) { return *(char*)p = v; }
store_int(p, v) { *(int*)p = v; return 0; }
copy(o, js) {
    while (*(char*)js)
        *(char*)o++ = *(char*)js++;
    *(char*)o = 0;
    return o;
}
literal_byte() { return *(char*)"\xe0"; }
literal_escapes() { return *(char*)("a\tb" + 1) * 1000 + lstrlen("a\nb\\") * 10 + *(char*)"\0"; }
)brx";

TEST(ScriptExecution, CharactersAreSignExtendedAndByteStoresTouchOneByte) {
    // The first byte is above 0x7F, so sign extension shows: 0xE0 is 224, or 224 - 256 = -32 as a
    // signed char. The other bytes differ from one another, which lets load_int prove both the
    // width and the low-byte-first order.
    unsigned char e0[4] = {0xE0, 0x11, 0x22, 0x33};
    EXPECT_EQ(e0[0], 0xE0);
    CompiledScript script(kPointers);
    ASSERT_TRUE(script.accepted());
    EXPECT_EQ(script.call("load_char", address_of(e0)), -32);
    EXPECT_EQ(script.call("load_byte", address_of(e0)), 224);
    EXPECT_EQ(script.call("load_int", address_of(e0)), 0x332211E0);
    EXPECT_EQ(script.call("literal_byte"), -32);
    // "\t" is the letter t, "\0" the digit 0: the language's own escapes.
    EXPECT_EQ(script.call("literal_escapes"), 116 * 1000 + 4 * 10 + 48);

    // The 0x11 half is written to and the 0x55 half stands guard behind it, so a store that is too
    // wide changes a byte the comparison covers.
    unsigned char word[8] = {0x11, 0x11, 0x11, 0x11, 0x55, 0x55, 0x55, 0x55};
    // The value of an assignment is the whole right side, 0x1A7, although only its low byte A7
    // reaches memory.
    EXPECT_EQ(script.call("store_char", address_of(word + 1), 0x1A7), 0x1A7);
    const unsigned char after_byte[8] = {0x11, 0xA7, 0x11, 0x11, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(std::memcmp(word, after_byte, 8), 0);
    EXPECT_EQ(script.call("store_int", address_of(word), 0xCAFEBABE), 0);
    const unsigned char after_int[8] = {0xBE, 0xBA, 0xFE, 0xCA, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(std::memcmp(word, after_int, 8), 0);

    char destination[16];
    // The filler shows where the copy stops: the byte after the terminator must still be 0x7F,
    // which is why six bytes are compared below.
    std::memset(destination, 0x7F, sizeof destination);
    // A double-byte character whose second byte equals the ASCII backslash; the script has to copy
    // it like any other byte. 0x83 is negative as a char but not zero, so the loop goes on. The
    // literal is split because a and b would otherwise be read as more hex digits of the escape.
    const char source[] =
        "\x83\x5C"
        "ab";
    int32_t end = script.call("copy", address_of(destination), address_of(source));
    EXPECT_EQ(end, static_cast<int32_t>(address_of(destination + 4)));
    EXPECT_EQ(std::memcmp(destination,
                          "\x83\x5C"
                          "ab\0\x7F",
                          6),
              0);
}

// Results are chosen so that a wrong turn changes the number. nest(5) counts 0+1+2+3+4 = 10, and
// inner_break(4) makes two hits in each of four rounds and ends with i at 4, so 8004. In early,
// tally and width are called before they are defined, and in between the names serve as a global,
// a parameter and a local. Their definitions must stay below, or the calls are no longer forward
// ones.
const char kControl[] = R"brx(
nest(n) {
    int i, j, count;
    count = 0;
    i = 0;
    while (i < n) {
        j = 0;
        while (1) {
            if (j >= i) break;
            count = count + 1;
            j++;
        }
        i++;
    }
    return count;
}
forever(n) { int i; i = 0; for (;;) { if (i == n) break; i++; } return i * 2; }
sum(n) { int i, s; s = 0; for (i = 1; i <= n; i++) s = s + i; return s; }
steps(n) { int i; for (i = 0; i < n;) i = i + 3; return i; }
inner_break(n) {
    int i, j, hits;
    hits = 0;
    for (i = 0; i < n; i++)
        for (j = 0; ; j++) {
            if (j == 2) break;
            hits = hits + 1;
        }
    return hits * 1000 + i;
}
sign(x) {
    if (x < 0) return -1;
    else if (x == 0) return 0;
    return 1;
}
locals(x) {
    { int a; a = x + 1; x = a; }
    { int b; b = x * 2; return b; }
}
first(x) { return second(x) + 1; }
second(x) { return third(x) * 2; }
third(x) { return x + 100; }
fact(n) { if (n <= 1) return 1; return n * fact(n - 1); }
fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
even(n) { if (n == 0) return 1; return odd(n - 1); }
odd(n) { if (n == 0) return 0; return even(n - 1); }
early(x) { return tally(x) + width(x); }
int width;
uses_names(tally) { int width; width = 1; return tally * 10 + width; }
tally(x) { return x * 100; }
width(x) { return x * 1000; }
)brx";

TEST(ScriptExecution, ControlFlow) {
    const RunCase cases[] = {
        {"nested while with break", kControl, "nest", {5}, 10},
        {"nested while, no iteration", kControl, "nest", {0}, 0},
        {"for with empty clauses", kControl, "forever", {7}, 14},
        {"for with all clauses", kControl, "sum", {10}, 55},
        {"for without step", kControl, "steps", {10}, 12},
        {"break leaves only the inner loop", kControl, "inner_break", {4}, 8004},
        {"early return, negative", kControl, "sign", {static_cast<uint32_t>(-9)}, -1},
        {"early return, zero", kControl, "sign", {0}, 0},
        {"early return, positive", kControl, "sign", {9}, 1},
        {"locals of sibling blocks", kControl, "locals", {20}, 42},
        {"forward calls", kControl, "first", {5}, 211},
        {"recursion", kControl, "fact", {10}, 3628800},
        {"double recursion", kControl, "fib", {20}, 6765},
        {"mutual recursion through a forward call", kControl, "even", {11}, 0},
        {"forward calls of names declared as variables before their definitions",
         kControl,
         "early",
         {2},
         2200},
        {"those names as variables", kControl, "uses_names", {4}, 41},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}

// Each else if is an if inside the else part of the one before, so the last condition lies 999
// levels deep. Branch 0 returns 7 because 0 * 3 could not be told from a plain zero result.
TEST(ScriptExecution, ALongElseIfChainTakesTheRightBranch) {
    std::string source = "pick(x) {\n    if (x == 0) return 7;\n";
    for (int i = 1; i < 1000; ++i)
        source +=
            "    else if (x == " + std::to_string(i) + ") return " + std::to_string(i * 3) + ";\n";
    source += "    else return -1;\n}\n";
    CompiledScript script(source.c_str());
    ASSERT_TRUE(script.accepted());
    EXPECT_EQ(script.call("pick", 0), 7);
    EXPECT_EQ(script.call("pick", 1), 3);
    EXPECT_EQ(script.call("pick", 500), 1500);
    EXPECT_EQ(script.call("pick", 999), 2997);
    EXPECT_EQ(script.call("pick", 1000), -1);
}

// Parentheses around the callee make a call through a value rather than by name.
// through_pointer(21) gives 42 * 100 + 6 = 4206. The decimal places in four reveal swapped
// arguments, and nested_args runs inner calls while the outer call's argument slots are already
// reserved, so an inner call that wrote over them would spoil a digit.
const char kCalls[] = R"brx(
twice(x) { return x * 2; }
through_pointer(x) {
    int f;
    f = &twice;
    return (f)(x) * 100 + (&twice)(3);
}
give_twice() { return &twice; }
four(a, b, c, d) { return a * 1000 + b * 100 + c * 10 + d; }
call_four() { return four(4, 3, 2, 1); }
nested_args(x) { return four(twice(x), x + 1, twice(twice(1)), 0); }
)brx";

TEST(ScriptExecution, CallsThroughAddressesAndWithFourArguments) {
    const RunCase cases[] = {
        {"& of a function called through parentheses", kCalls, "through_pointer", {21}, 4206},
        {"four arguments from the host, in order", kCalls, "four", {1, 2, 3, 4}, 1234},
        {"four arguments from a script", kCalls, "call_four", {}, 4321},
        {"calls as arguments", kCalls, "nested_args", {3}, 6000 + 400 + 40},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);

    // The address a script hands out is the function inside the image, so the
    // host can call it as the module calls a modify function.
    CompiledScript script(kCalls);
    ASSERT_TRUE(script.accepted());
    uint32_t twice = static_cast<uint32_t>(script.call("give_twice"));
    // Taking an address in a script must give the run-time address, the same number the host looks
    // up by name, and not an offset into the image.
    EXPECT_EQ(twice, script.function("twice"));
    EXPECT_EQ(static_cast<int32_t>(call_compiled(&script.compiler(), twice, 50)), 100);
}

TEST(ScriptExecution, GlobalsKeepTheirValuesBetweenCalls) {
    CompiledScript script(R"brx(
int counter, last;
bump(step) { counter = counter + step; last = step; return counter; }
get_last() { return last; }
)brx");
    ASSERT_TRUE(script.accepted());
    EXPECT_EQ(script.call("get_last"), 0);  // globals start at 0
    EXPECT_EQ(script.call("bump", 1), 1);
    EXPECT_EQ(script.call("bump", 5), 6);
    EXPECT_EQ(script.call("bump", static_cast<uint32_t>(-10)), -4);
    EXPECT_EQ(script.call("get_last"), -10);
    // The data symbol addresses the variable the code uses.
    const SymbolEntry* counter = script.compiler().data_symbols;
    // A null name ends the symbol table, so this check rules out an empty table before the name is
    // compared. counter is declared first and is therefore expected in the first entry.
    ASSERT_NE(counter->name, nullptr);
    EXPECT_STREQ(counter->name, "counter");
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(counter->address), -4);
}

TEST(ScriptExecution, StringLiteralsLiveInTheImage) {
    CompiledScript script(R"brx(
#define GREETING "hello world"
greeting() { return GREETING; }
length() { return lstrlen(GREETING) * 100 + lstrlen(""); }
second_char(s) { return *(char*)(s + 1); }
pick(i) { if (i) return "yes"; return "no"; }
)brx");
    ASSERT_TRUE(script.accepted());
    // The pointer leads straight into the image, so it may be read only while script exists.
    const char* text = reinterpret_cast<const char*>(script.call("greeting"));
    EXPECT_STREQ(text, "hello world");
    EXPECT_GE(reinterpret_cast<uintptr_t>(text),
              reinterpret_cast<uintptr_t>(script.compiler().image));
    EXPECT_LT(reinterpret_cast<uintptr_t>(text),
              reinterpret_cast<uintptr_t>(script.compiler().image) + script.compiler().image_size);
    // Eleven characters times 100, plus 0 for the empty literal, which still has to be a readable
    // string.
    EXPECT_EQ(script.call("length"), 1100);
    EXPECT_EQ(script.call("second_char", address_of("xyz")), 'y');
    EXPECT_STREQ(reinterpret_cast<const char*>(script.call("pick", 1)), "yes");
    EXPECT_STREQ(reinterpret_cast<const char*>(script.call("pick", 0)), "no");
}

// Each function computes its result before it frees the buffer the result depends on. strings adds
// 5 * 100, 10 for the match that ignores case and 1 because Hello sorts before world. format
// writes the six characters -12:ff, so 6 * 10 + 1 = 61. In format_many the lstrlen in the loop
// drops its result; it is there to alternate a callee that removes its arguments with wsprintfA,
// which leaves them to the caller.
const char kSystem[] = R"brx(
strings() {
    int buf, r;
    buf = malloc(32);
    lstrcpy(buf, "Hello");
    r = lstrlen(buf) * 100 + (lstrcmpi(buf, "HELLO") == 0) * 10 + (lstrcmpi(buf, "world") < 0);
    free(buf);
    return r;
}
format(a, b) {
    int buf, r;
    buf = malloc(64);
    r = wsprintfA(buf, "%d:%x", a, b) * 10 + (lstrcmpA(buf, "-12:ff") == 0);
    free(buf);
    return r;
}
format_many(n) {
    int buf, i, r;
    buf = malloc(64);
    for (i = 0; i < n; i++) {
        wsprintfA(buf, "%d", i);
        lstrlen(buf);
    }
    r = lstrlen(buf);
    free(buf);
    return r;
}
)brx";

TEST(ScriptExecution, CallsKernel32AndUser32) {
    // Leaving the three arguments of wsprintfA behind would cost 12 bytes a round, 3.6 million
    // over the loop, far beyond a default stack of 1 MB.
    const RunCase cases[] = {
        {"lstrcpy, lstrlen, lstrcmpi", kSystem, "strings", {}, 511},
        {"wsprintfA with the caller removing its arguments",
         kSystem,
         "format",
         {static_cast<uint32_t>(-12), 255},
         61},
        // A wrong stack adjustment after either call would add up over the loop
        // until the stack or the frame is ruined.
        {"300000 calls keep the stack balanced", kSystem, "format_many", {300000}, 6},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}

// Several sums need exact return values, not just the right sign or truth: strncmp has to give -1,
// the character tests 1, and free 1. iskanji1(-127) must be 0 although -127 is the byte 0x81
// sign-extended, so a script has to mask a loaded char with 0xff first. memory expects zeroed
// blocks from malloc as well as calloc, and its last digits are byte 3 of 0x04030201, 4 * 100,
// plus 11 for the two frees.
const char kBuiltins[] = R"brx(
search(s) { return (strstr(s, "ca") - s) * 100 + (stristr(s, "CAB") - s) * 10 + !strstr(s, "cd"); }
kanji() { return iskanji1(0x81) * 1000 + iskanji1(0xE0) * 100 + iskanji1(0xA0) * 10 + iskanji1(-127); }
compare() { return (strncmp("abc", "abd", 2) == 0) * 100 + strncmp("abc", "abd", 3) * 10 + strnicmp("CONFIG", "config", 6); }
classes() { return isspace(32) * 1000 + isspace(0xA0) * 100 + isalpha('q') * 10 + isalnum('7'); }
spans(s) { return jstrncspn(s, ";\n", 100) * 100 + (jstrnchr(s, 'd', -1) - s); }
memory() {
    int a, b, r;
    a = calloc(4, 100);
    b = malloc(8);
    r = (*(int*)a == 0) * 100000 + (*(int*)(b + 4) == 0) * 10000;
    *(int*)b = 0x04030201;
    r = r + (memcpy(a, b, 4) == a) * 1000 + *(char*)(a + 3) * 100;
    return r + free(a) * 10 + free(b);
}
)brx";

TEST(ScriptExecution, CallsTheBuiltins) {
    // In the spans row the semicolon is at index 3 and d at index 4; a count of -1 must not cut
    // the search short.
    const RunCase cases[] = {
        {"strstr and stristr", kBuiltins, "search", {address_of("abcabc")}, 200 + 20 + 1},
        {"iskanji1", kBuiltins, "kanji", {}, 1100},
        {"strncmp and strnicmp", kBuiltins, "compare", {}, 100 - 10},
        {"isspace, isalpha, isalnum", kBuiltins, "classes", {}, 1011},
        {"jstrncspn and jstrnchr", kBuiltins, "spans", {address_of("abc;def")}, 300 + 4},
        {"malloc, calloc, memcpy, free", kBuiltins, "memory", {}, 111411},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace

TEST(ScriptExecution, TheCallersRegistersSurviveCompiledCode) {
    // Globals and function addresses make the code call the base routine
    // (EBX, EDX), division changes EDX, a system call may change ECX.
    CompiledScript script(R"brx(
int g;
helper(x) { return x + 1; }
f(x) {
    int h;
    g = x;
    h = &helper;
    return (h)(g / 3) + lstrlen("abc") % 2;
}
)brx");
    ASSERT_TRUE(script.accepted());
    Registers r;
    // Filled with ones beforehand, so a field the probe did not write cannot pass for a zero or a
    // leftover value.
    std::memset(&r, 0xFF, sizeof r);
    // g / 3 is 10, helper makes it 11, and the length 3 % 2 adds 1, which gives 12.
    EXPECT_EQ(probe_call_compiled(&script.compiler(), script.function("f"), 30, &r), 12u);
    expect_registers_kept(r);
}

TEST(ScriptExecution, ReleasingOneImageLeavesAnotherRunnable) {
    // Small images lie next to each other on the heap, often in one page.
    const char source[] = "f(x) { return x + 1; }\n";
    for (int i = 0; i < 8; ++i) {
        // Allocated with new so that it can be destroyed while second is still alive. Both images
        // exist before the first one goes; if its release took execute permission from a page they
        // share, the call below would fault.
        CompiledScript* first = new CompiledScript(source);
        CompiledScript second(source);
        ASSERT_TRUE(first->accepted());
        ASSERT_TRUE(second.accepted());
        delete first;
        EXPECT_EQ(second.call("f", i), i + 1);
    }
}
