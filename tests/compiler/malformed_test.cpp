// Bad scripts: each fails the compile with a message and the line where the
// fault was found, and the permissive forms that stay accepted.

#include <gtest/gtest.h>

#include <string>

#include "compiler_test_support.h"

using compiler_test::compile_script;

namespace {

// One rejected script and what its failure must report. The rows are filled by position, so the
// order of the fields is the order of the braces in the table.
struct BadRow {
    // Label of the row, used only to build the test's name. It may hold quotes, blanks and
    // operators because row_name replaces them.
    const char* what;
    // A std::string, not a char pointer, because some rows carry a zero byte inside the script.
    // They pass the length explicitly: "f(){ \0 }" is 8 characters, and without the 8 the string
    // would end after "f(){ ".
    std::string source;
    // Searched for as a substring, so a row needs to quote only the words that identify its fault.
    // An empty piece would be found in every message and check nothing.
    const char* message;  // a part of the message
    int line;
};

// A hex escape in a literal takes every hex digit that follows it. The byte order mark row
// therefore splits its script into two adjacent literals, since the f of "f(){}" would otherwise
// be read as part of \xBF. The \x02 row needs no split because a blank follows the escape.
const BadRow kBad[] = {
    // Reader and lexer.
    {"unterminated block comment", "f(){}\n/* open\n", "unterminated comment", 2},
    {"comment closed by a lone slash only", "/*/ f(){}", "unterminated comment", 1},
    {"unterminated string", "f(){\n\"abc", "unterminated string literal", 2},
    {"string ending in a backslash", "f(){\"ab\\", "unterminated string literal", 1},
    {"string ending in \\x", "f(){\"\\x4", "unterminated string literal", 1},
    {"string left open in a macro body", "#define Q \"abc\nf(){Q;}", "unterminated string", 2},
    {"unterminated character constant", "f(){'", "unterminated character constant", 1},
    {"character constant without its quote", "f(){'a", "unterminated character constant", 1},
    {"character constant ending in a backslash", "f(){'\\", "unterminated character constant", 1},
    {"NUL byte in a #define body", std::string("#define A 1\0 2\nf(){}", 20),
     "cannot hold the byte 0x00", 1},
    {"end marker byte in a #define body", "#define A 1\x02 2\nf(){}", "cannot hold the byte 0x02",
     1},
    {"#define of a keyword", "#define int 5\n", "keyword 'int'", 1},
    {"#define of a number", "#define 5 6\n", "expected a macro name", 1},
    {"#define without a name", "#define", "expected a macro name", 1},
    {"#define of an existing macro", "#define A 1\n#define A 2\n", "'A' is already a macro", 2},
    {"#define of a declared name", "int g;\n#define g 2\n", "already in use", 2},
    {"name read before its #define", "f(){\n return LIMIT; }\n#define LIMIT 10\n",
     "'LIMIT' is used before its #define on line 3", 2},
    {"name stored into before its #define", "f(){ N = 1; N++; }\n\n#define N 2\n",
     "'N' is used before its #define on line 3", 1},
    {"'#' before no word", "f(){}\n# 5\n", "expected a directive name", 2},
    {"directive inside a macro body", "#define A # x\nf(){A;}", "inside a macro body", 2},
    {"macro inside a macro body", "#define A 1\n#define B A + 1\nf(){\nB;}",
     "macro 'A' is used inside the body of macro 'B'", 4},
    {"macro naming itself", "#define A A\nf(){A;}", "macro 'A' is used inside", 2},

    // Operands.
    {"')' in operand position", "f(){ ) ; }", "expected an expression, found ')'", 1},
    {"keyword in operand position", "f(){\nreturn else; }", "found the keyword 'else'", 2},
    {"operator in operand position", "f(a){ a = == 1; }", "found an operator", 1},
    {"NUL byte in operand position", std::string("f(){ \0 }", 8), "found the byte 0x00", 1},
    {"'~' between operands", "f(a,b){ a ~ b; }", "'~' cannot stand between two operands", 1},
    {"'!' between operands", "f(a,b){ a ! b; }", "'!' cannot stand between two operands", 1},
    {"variable used before its declaration", "f(){ return y; }\nint y;",
     "'y' is used before its declaration", 2},
    {"parameter named after a name used before", "f(){ y++; }\ng(y){}",
     "'y' is used before its declaration", 2},
    {"function defined after its name was used as a variable", "f(){ return g; }\ng(){}",
     "'g' is used before its declaration", 2},
    {"address of a later function", "f(){ &g; }\ng(){}", "needs 'g' declared or defined", 1},
    {"'&' before no name", "f(){ &1; }", "expected a name after '&'", 1},
    {"an and after an index, which the language has not", "f(p){ int x;\nx = p[0]\n  & 0xff; }",
     "the language has no indexing 'p[i]': the '&' after it is read as an address and wants a "
     "name",
     3},
    {"address of an external", "f(){ &free; }", "needs 'free' declared", 1},
    {"external used as a variable", "f(){ malloc = 1; }", "'malloc' can only be called", 1},
    {"external read as a value", "f(){ malloc(1); return free; }", "'free' can only be called", 1},
    {"call of a variable by name", "f(a){ a(1); }", "'a' is a variable, not a function", 1},
    {"store into a function", "g(){}\nf(){ g = 1; }", "cannot assign to function 'g'", 2},
    {"increment of a function", "g(){}\nf(){ g++; }", "cannot assign to function 'g'", 2},
    {"argument list left open", "f(){ g(1,", "expected ')' to close the argument list", 1},
    {"parenthesis left open", "f(){ (1", "expected ')' to close '(' opened on line 1", 1},

    // Statements and definitions.
    {"break outside a loop", "f(){\n if (1) break; }", "'break' outside a loop", 2},
    {"declaration after a statement", "f(){ 1;\n int a; }", "declaration must come before", 2},
    {"else without if", "f(){ else; }", "'else' without a matching 'if'", 1},
    {"number at top level", "5;", "expected a declaration or a function definition", 1},
    {"block at top level", "{}", "expected a declaration or a function definition", 1},
    {"UTF-8 byte order mark",
     "\xEF\xBB\xBF"
     "f(){}",
     "UTF-8 byte order mark; save it as Shift-JIS", 1},
    {"byte order mark bytes later on", "f(){}\n\xEF\xBB\xBF",
     "expected a declaration or a function", 2},
    {"keyword at top level", "f(){}\nif", "expected a declaration or a function definition", 2},
    {"number in a declaration", "int 5;", "expected a name in the declaration", 1},
    {"keyword in a declaration", "int a, for;", "expected a name in the declaration", 1},
    {"C-style function with a type", "int main() { return 0; }", "defined without 'int'", 1},
    {"declaration left open", "int a", "expected a name in the declaration begun on line 1", 1},
    {"number in a parameter list", "f(1){}", "expected a parameter name", 1},
    {"parameter list left open", "f(a,", "expected a parameter name", 1},
    {"end of input inside a block", "f(){\n 1;\n", "expected '}' to close '{' opened on line 1", 3},
    {"end of input after if", "f(){ if (1", "found the end of input", 1},
    {"end of input after while", "f(){ while", "found the end of input", 1},
    {"end of input after return", "f(){ return 1", "';' after 'return'", 1},
    {"end of input before a body", "f()", "expected the body of 'f'", 1},
    {"end of input inside for", "f(){ for (;", "found the end of input", 1},
    {"end of input inside a cast", "f(p){ *(char", "found the end of input", 1},
    {"second definition after forward calls", "f(){ g(); }\ng(){}\ng(){}",
     "second definition of 'g'", 3},
    {"definition of a name bound to an external", "f(){ malloc(1); }\nmalloc(n){}",
     "'malloc' is already bound to an external function", 2},
    {"call of a name while it is a variable", "f(){ g(); }\nh(g){ g(1); }\ng(){}",
     "'g' is a variable, not a function", 2},
};

// Fixture without state of its own; it only ties the row type to the test, so that each row runs
// and is reported as a separate test.
class BadScripts : public ::testing::TestWithParam<BadRow> {};

// The three checks are EXPECTs, so one run shows a wrong message and a wrong line together. The
// area size is left to compile_script's default, unlike in the limit tests.
TEST_P(BadScripts, FailWithMessageAndLine) {
    const BadRow& row = GetParam();
    compiler_test::Compiled c = compile_script(row.source);
    EXPECT_FALSE(c.ok);
    EXPECT_NE(c.error.find(row.message), std::string::npos) << "message: " << c.error;
    // Compared exactly, unlike the message: adding or removing a newline in a row's script can
    // change the number it must expect.
    EXPECT_EQ(c.line, row.line) << "message: " << c.error;
}

// Turns a label into a name GoogleTest accepts, which may hold only ASCII letters, digits and
// underscores and must be unique within the suite. Row 4, "string ending in \x", becomes
// "row4_string_ending_in__x": the blank and the backslash each give one underscore.
std::string row_name(const char* what, size_t index) {
    // The index keeps names apart when labels differ only in punctuation: "'~' between operands"
    // and "'!' between operands" both reduce to "____between_operands".
    std::string name = "row" + std::to_string(index) + "_";
    // The cast to unsigned char is needed because isalnum is undefined for a negative value other
    // than EOF, which a plain char above 0x7F can be.
    for (const char* p = what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Without this instantiation the rows would not run. The first one is reported as
// Cases/BadScripts.FailWithMessageAndLine/row0_unterminated_block_comment.
INSTANTIATE_TEST_SUITE_P(Cases, BadScripts, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<BadRow>& row_info) {
                             // The index is the row's position in the table, from 0, so a row
                             // inserted in the middle renames all the tests after it. Test filters
                             // that quote a full name are affected.
                             return row_name(row_info.param.what, row_info.index);
                         });

// One script that must compile. There is no message or line to expect, only success.
struct GoodRow {
    const char* what;
    // A plain pointer ends at the first zero byte, so a script holding one would need a
    // std::string as in BadRow.
    const char* source;
};

// Punctuation stands at fixed places and is skipped by position; these forms
// are accepted as they always were.
const GoodRow kGood[] = {
    {"#define at the end without a newline", "f(){ return 1; }\n#define X 5"},
    {"line comment at the end", "f(){} // the end"},
    {"directive at the end", "f(){}\n#include <x>"},
    {"a missing ';' costs the next token", "f(){ 1 2; }"},
    {"declaration without commas", "int a b c; f(){ return b; }"},
    {"body without a block", "f() return 1;"},
    {"redefinition without earlier calls", "f(){ return 1; } g(){ f(); } f(){ return 2; }"},
    {"cast punctuation not checked", "f(p){ *[char*]p; }"},
    {"stale frame offset of an earlier function", "f(a){} g(){ return a; }"},
    {"function name read as a value", "g(){} f(){ return g; }"},
    {"a call of a constant", "f(){ 1(2); }"},
    {"builtin name defined before any use", "isspace(c){ return c == 32; } f(){ isspace(1); }"},
    {"a function named char", "f(){ char(1); }\nchar(x){}\n"},
    {"deep but allowed nesting", "f(){ ((((((((((1)))))))))); }"},
};

// Separate from BadScripts because a parameterized fixture has one parameter type, and these rows
// are GoodRow.
class GoodScripts : public ::testing::TestWithParam<GoodRow> {};

// Checks acceptance only. The code produced for these forms is not looked at here, so a change in
// what they compile to would not fail these rows.
TEST_P(GoodScripts, Compile) {
    compiler_test::Compiled c = compile_script(GetParam().source);
    EXPECT_TRUE(c.ok) << c.error << " (line " << c.line << ")";
}

// Shares row_name with the bad rows, so the same naming rules hold for labels added here.
INSTANTIATE_TEST_SUITE_P(Cases, GoodScripts, ::testing::ValuesIn(kGood),
                         [](const ::testing::TestParamInfo<GoodRow>& row_info) {
                             return row_name(row_info.param.what, row_info.index);
                         });

// A plain TEST, so it takes no row and runs once; its suite is GoodScripts, while the table's rows
// run under Cases/GoodScripts. The script defines f, then g, then f again, to see which body the
// symbol table keeps.
TEST(GoodScripts, RedefinitionTakesTheNameForLaterUses) {
    compiler_test::Compiled c = compile_script(
        "f(){ return 1; }\ng(){ return f(); }\nf(){ return 2; }\nh(){ return f(); }");
    ASSERT_TRUE(c.ok) << c.error;
    // f is listed once despite its two bodies, in the place of its first appearance. This must be
    // an ASSERT because the next check relies on index 0 being f and index 1 being g.
    ASSERT_EQ(c.code_names, (std::vector<std::string>{"f", "g", "h"}));
    // Bodies are laid out in source order, so the first f lies before g and the second after it.
    // An offset greater than g's can therefore only belong to the second body.
    EXPECT_GT(c.code_offsets[0], c.code_offsets[1]) << "f is the second body";
}

}  // namespace
