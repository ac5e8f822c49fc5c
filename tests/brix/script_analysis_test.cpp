// brix's analysis beside the compile: each warning on a small script, the
// names it suggests, the line table, and silence on the shipped script.

#include "script_analysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/builtins.h"

namespace {

// A few functions of the system libraries, at stand-in addresses.
const char* const kSystem[] = {"lstrlen", "lstrcpy", "lstrcmpi", "MessageBoxA", "wsprintfA"};

// Stands in for the lookup of a system function. The address is 0x7C800000 plus 0x10 for each
// place in kSystem, so lstrcmpi at index 2 gets 0x7C800020. An unknown name gives 0 and leaves
// *callee_removes as it was.
uint32_t system_lookup(const char* name, bool* callee_removes) {
    for (size_t i = 0; i < sizeof kSystem / sizeof kSystem[0]; ++i) {
        // Index 4 is wsprintfA, the one entry whose arguments the caller removes. The test goes by
        // position, so a change to the order of kSystem, or a name put in before wsprintfA, must
        // change this number too.
        if (std::strcmp(name, kSystem[i]) == 0) {
            *callee_removes = i != 4;
            return 0x7C800000u + 0x10u * static_cast<uint32_t>(i);
        }
    }
    return 0;
}

// What one run leaves behind, as plain text, so that a failed comparison shows the messages
// themselves. After a failed compile `error` is set and `undefined` stays empty; `warnings` is
// filled either way.
struct Analysed {
    bool compiled = false;
    std::string error;
    std::vector<std::string> warnings;   // "LINE: text"
    std::vector<std::string> undefined;  // "LINE: message"
};

// Compiles `source` with a ScriptAnalysis as observer and gathers what both report. The analysis
// lives in a static that the next call deletes, so the pointer handed out through `keep` holds
// good until analyse runs again. The compiler is local and is released before the return.
Analysed analyse(const std::string& source, ScriptAnalysis** keep = nullptr) {
    static ScriptAnalysis* last = nullptr;
    delete last;
    last = new ScriptAnalysis(source.data(), static_cast<uint32_t>(source.size()));
    ScriptCompiler compiler;
    compiler.prepare(kBuiltinTable, 65536);
    compiler.system_lookup = &system_lookup;
    // The observer must be in place before compile, since the analysis follows the compile while
    // it runs.
    compiler.observer = last;
    Analysed out;
    out.compiled = compiler.compile(source.data(), static_cast<uint32_t>(source.size()));
    if (out.compiled) {
        // finish reads the compiler's result, so it runs after a successful compile and before
        // release. It gets the system names, from which a suggestion such as MessageBoxA can come,
        // and the two names the module calls.
        last->finish(compiler, std::vector<std::string>(std::begin(kSystem), std::end(kSystem)),
                     {"IsModTextFile", "Destroy"});
        // The list ends at a null pointer. The compiler gives the bare name; the line and the hint
        // come from the analysis, and an empty hint leaves the message ending at the closing
        // quote.
        for (const char** u = compiler.undefined_names; *u != nullptr; ++u)
            out.undefined.push_back(std::to_string(last->first_use_line(*u)) +
                                    ": undefined name '" + *u + "'" + last->undefined_hint(*u));
    } else {
        out.error = std::to_string(compiler.error_line()) + ": " + compiler.error_message();
    }
    // Read after finish, so that warnings about missing entry points are among them, and outside
    // the branch above, so that a failed compile keeps its warnings.
    for (const Warning& w : last->warnings())
        out.warnings.push_back(std::to_string(w.line) + ": " + w.text);
    compiler.release();
    if (keep != nullptr) *keep = last;
    return out;
}

// The module's two entry points, so that no script below is told it lacks them.
const std::string kEntries = "Destroy(b) { free(b); }\nIsModTextFile(p) { return 0; }\n";

// kEntries goes after the source and not before it, so the line numbers expected in `warnings`
// count from the row's own first line.
struct Row {
    const char* what;
    std::string source;  // kEntries follows it
    std::vector<std::string> warnings;
};

TEST(ScriptAnalysis, EachWarningOnASmallScript) {
    const Row rows[] = {
        {"a trail byte 0x5C in a string literal",
         "f() {\n  return \"[\x95\x5c\x8e\xa6]\";\n}\n",
         {"2: '\x95\\' (95 5C) in a string literal: its second byte 0x5C starts an escape; write "
          "'\x95\\\\' (one more backslash) or '\\x95\\x5c'"}},
        {"the fix is not flagged", "f() { return \"\x95\x5c\x5c\x8e\xa6\"; }\n", {}},
        {"in a macro's literal, at the line of its use",
         "#define SHOW \"\x94\x5c\x97\xcd\"\nf()\n{\n  return SHOW;\n}\n",
         {"4: '\x94\\' (94 5C) in a string literal: its second byte 0x5C starts an escape; write "
          "'\x94\\\\' (one more backslash) or '\\x94\\x5c'"}},
        {"a double-byte character constant",
         "f(c) {\n  return c == '\x83\x5c';\n}\n",
         {"2: a character constant holds one byte, and '\x83\x5c' (83 5C) is two: write its code "
          "0x5C83 (first byte + 256 * second byte)"}},
        {"a constant of two characters",
         "f(c) { return c == 'ab'; }\n",
         {"1: a character constant holds one character: the byte after it, 'b', is taken for the "
          "closing quote"}},
        {"UTF-8 text",
         "f() { return \"\xe8\xa1\xa8\xe7\xa4\xba\"; }\n",
         {"1: the string literal is UTF-8 text, not Shift-JIS: the game compares and shows "
          "Shift-JIS; save the script as Shift-JIS (code page 932)"}},
        {"Shift-JIS text is not UTF-8",
         "f() { return \"\x82\xa0\x82\xa2\x8a\xbf\x8e\x9a\"; }\n",
         {}},
        {"indexing",
         "f(p) {\n  int c;\n  c = p[1];\n  return c;\n}\n",
         {"3: the language has no indexing 'p[i]': write '*(char*)(p + i)' for a byte, "
          "'*(int*)(p + 4 * i)' for an int"}},
        {"a conditional expression",
         "f(a) {\n  return a ? 1 : 2;\n}\n",
         {"2: the language has no '?:' (conditional expression): write it with 'if' and 'else'"}},
        {"continue",
         "f(n) {\n  while (n) {\n    n--;\n    continue;\n  }\n}\n",
         {"4: the language has no 'continue': put the rest of the loop's body under an 'if'"}},
        {"a function's name without &",
         "mod_Ini(p, s, e, q) { return 0; }\nChoose(path) {\n  return mod_Ini;\n}\n",
         {"3: 'mod_Ini' without '&' reads the first bytes of the function's code, not its "
          "address: write '&mod_Ini'"}},
        {"a function's name without & before its definition",
         "Choose(path) {\n  return mod_Late;\n}\nmod_Late(p, s, e, q) { return 0; }\n",
         {"2: 'mod_Late' is read as a value before its definition on line 4: a function's "
          "address is '&mod_Late', written after the definition"}},
        {"a missing ';' before return, at the line it belongs to",
         "f() {\n  int x;\n  x = 1\n  return x;\n}\n",
         {"3: expected ';', found 'return'"}},
        {"a missing ')' before a block",
         "f(x) {\n  if (x > 0 {\n    x = 1;\n  }\n  return x;\n}\n",
         {"2: expected ')', found '{'"}},
        {"a cast without its star",
         "f(p) { return *(char)p; }\n",
         {"1: expected '*' or '(', found ')'"}},
        {"one warning for a line that goes wrong twice",
         "f(a, b) {\n  return a ? b : 0;\n  return a;\n}\n",
         {"2: the language has no '?:' (conditional expression): write it with 'if' and 'else'"}},
        {"C's words in a valid script: none", "f(a) { int x; x = a & 1; return x; }\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Some of these scripts also fail to compile further on; the warnings
        // stand either way.
        EXPECT_EQ(analyse(row.source + kEntries).warnings, row.warnings);
    }
}

// With the compile failing, finish is not called, so these warnings come from the observing alone.
// The scripts can therefore do without kEntries.
TEST(ScriptAnalysis, WarningsStandBeforeTheErrorOfAFailedCompile) {
    Analysed a = analyse("f(x) {\n  x += 2;\n  return x;\n}\n");
    EXPECT_FALSE(a.compiled);
    EXPECT_EQ(a.error, "2: expected an expression, found '='");
    EXPECT_EQ(a.warnings,
              std::vector<std::string>{
                  "2: the language has no compound assignment '+=': write 'x = x + ...'"});
    // An operator of three characters must be named whole, and the suggested form is the operator
    // without its last '=': '<<=' becomes 'x << ...'.
    a = analyse("f(x) { x <<= 1; }\n");
    EXPECT_EQ(a.warnings, std::vector<std::string>{"1: the language has no compound assignment "
                                                   "'<<=': write 'x = x << ...'"});
}

TEST(ScriptAnalysis, EntryPointsMissingOrMisspelt) {
    struct Case {
        const char* what;
        std::string source;
        std::vector<std::string> warnings;
    } cases[] = {
        {"misspelt",
         "Destroy(b) { free(b); }\n\nIsModTextfile(p) { return 0; }\n",
         {"3: the module calls 'IsModTextFile', which the script does not define; did you mean "
          "'IsModTextfile'?"}},
        {"in lower case",
         "destroy(b) { free(b); }\nIsModTextFile(p) { return 0; }\n",
         {"1: the module calls 'Destroy', which the script does not define; did you mean "
          "'destroy'?"}},
        {"missing",
         "IsModTextFile(p) { return 0; }\n",
         {"0: the module calls 'Destroy', which the script does not define"}},
        {"a helper script without either", "twice(x) { return x + x; }\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(analyse(c.source).warnings, c.warnings);
    }
}

TEST(ScriptAnalysis, UndefinedNamesWithTheirFirstLineAndANearName) {
    const std::string source =
        "Warn(text)\n"
        "{\n"
        "  int count;\n"
        "  count = lstrlen(text);\n"
        "  cuont = count + 1;\n"
        "  MessageBox(0, text, \"x\", 0);\n"
        "  return strstri(text, \"a\") + continue + zzqq;\n"
        "}\n"
        "g() { MessageBox(0, 0, 0, 0); }\n";
    Analysed a = analyse(source);
    ASSERT_TRUE(a.compiled) << a.error;
    EXPECT_EQ(a.undefined, (std::vector<std::string>{
                               "5: undefined name 'cuont' (did you mean 'count'?)",
                               "6: undefined name 'MessageBox' (did you mean 'MessageBoxA'?)",
                               "7: undefined name 'strstri' (did you mean 'strstr'?)",
                               "7: undefined name 'continue' (the language has no 'continue')",
                               "7: undefined name 'zzqq'",
                           }));
}

TEST(ScriptAnalysis, TheLineTableMapsCodeToItsStatement) {
    const std::string source =
        "quotient(a, b)\n"
        "{\n"
        "  int q;\n"
        "  q = a\n"
        "    / b;\n"
        "  return q;\n"
        "}\n";
    ScriptAnalysis* analysis = nullptr;
    ASSERT_TRUE(analyse(source, &analysis).compiled);
    // analyse has already released its compiler, so the script is compiled again to have an image
    // to search. This compiler has no system lookup and no observer, but the script calls nothing
    // outside itself, so offsets in this image also fit the line table of the first compile.
    ScriptCompiler compiler;
    compiler.prepare(kBuiltinTable, 65536);
    ASSERT_TRUE(compiler.compile(source.data(), static_cast<uint32_t>(source.size())));
    // The x86 encoding of `idiv ecx`, the instruction that does the division.
    const uint8_t idiv[] = {0xF7, 0xF9};
    const uint8_t* code = compiler.image;
    // The search starts at offset 14, where the first function begins, past the data address in
    // bytes 0-3 and the base routine at offset 4.
    const uint8_t* found =
        std::search(code + 14, code + compiler.image_size, std::begin(idiv), std::end(idiv));
    // Without a match `found` is the end of the image, and the offset taken from it below would
    // lie outside the code.
    ASSERT_NE(found, code + compiler.image_size);
    EXPECT_EQ(analysis->line_at(14), 1);  // the prologue: the function's head
    EXPECT_EQ(analysis->line_at(static_cast<uint32_t>(found - code)), 5);
    EXPECT_EQ(analysis->line_at(compiler.image_size - 1), 7);  // the epilogue at '}'
    compiler.release();
}

// The script runs without kEntries and must stand on its own. Its undefined list must be empty
// too, so if it starts to call another system function, that name has to be added to kSystem or
// this test fails.
TEST(ScriptAnalysis, TheShippedScriptGivesNoWarning) {
    // Binary mode keeps the bytes as they are in the file, line ends included, which matters for
    // Shift-JIS text.
    std::ifstream in(VESK2_DEFAULT_SCRIPT, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened reads as empty text; this stops the test there and names the
    // path, instead of letting an empty script stand for the shipped one.
    ASSERT_FALSE(text.str().empty()) << VESK2_DEFAULT_SCRIPT;
    Analysed a = analyse(text.str());
    EXPECT_TRUE(a.compiled) << a.error;
    EXPECT_EQ(a.warnings, std::vector<std::string>{});
    EXPECT_EQ(a.undefined, std::vector<std::string>{});
}

}  // namespace

namespace {

// Scripts cut and spliced from pieces that exercise every hook, malformed
// ones included: the analysis reads only what it is given (ASan in the host
// build), and whatever the compile makes of them, it says nothing twice.
TEST(ScriptAnalysis, SplicedScriptsAreReadWithinTheirBytes) {
    const char* const pieces[] = {
        "f(p)",
        "{",
        "}",
        "int x;",
        "x = p[1]",
        ";",
        "return",
        "a ? b : c",
        "x += 2",
        "continue;",
        "'\x83\x5c'",
        "'ab'",
        "\"\x95\x5c\"",
        "\"\xe8\xa1\xa8\"",
        "*(char)p",
        "*(int(*)())p",
        "#define M \"\x94\x5c\"\n",
        "M",
        "mod_x",
        "&mod_x",
        "(",
        ")",
        "\n",
        "IsModTextfile(q)",
        "destroy(b)",
        "'",
        "\"",
        "/*",
        "//",
        "\\",
        "0x1F",
        "\xff",
    };
    // A fixed seed makes each run build the same 1500 scripts, so a failure can be repeated.
    uint32_t seed = 12345;
    // A linear congruential generator whose 32-bit product wraps by design. The upper 16 bits are
    // returned because the low bits of such a generator repeat after few steps. The first call
    // gives 54236, so the first script has 1 + 54236 % 24 = 21 pieces.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 1500; ++round) {
        std::string source;
        const int count = 1 + static_cast<int>(next() % 24);
        for (int i = 0; i < count; ++i) source += pieces[next() % (sizeof pieces / sizeof *pieces)];
        // About one script in four is cut at an arbitrary byte, which can fall inside a literal, a
        // comment or a double-byte character. The + 1 lets the cut keep the whole text as well as
        // nothing at all.
        if (next() % 4 == 0) source.resize(next() % (source.size() + 1));
        SCOPED_TRACE(source);
        Analysed a = analyse(source);
        // Each string holds line and text, so the same text on two lines is no repeat, while the
        // same text twice on one line makes the set smaller than the list.
        std::set<std::string> seen(a.warnings.begin(), a.warnings.end());
        EXPECT_EQ(seen.size(), a.warnings.size());
    }
}

}  // namespace
