// The observer's hooks: what they report, and that a compile with an observer
// emits exactly the bytes of a compile without one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compile_observer.h"
#include "compiler_test_support.h"

namespace {

using compiler_test::compile_script;
using compiler_test::Compiled;

// Writes every event as one line of text, positions as source offsets.
class Recorder : public CompileObserver {
  public:
    // Keeps only a pointer to the string's first byte. The string must outlive the recorder, stay
    // unchanged and be the very object that is compiled, since a copy would have another buffer
    // and the offsets would be meaningless.
    explicit Recorder(const std::string& source)
        : begin_(reinterpret_cast<const uint8_t*>(source.data())) {}

    // Remembers the token's text for skipped() and fills tokens and offsets together, so
    // offsets[i] belongs to tokens[i].
    void token(const ObservedToken& t) override {
        current_ = describe(t);
        tokens.push_back(current_);
        offsets.push_back(t.code_offset);
    }
    // The hook is given only what was expected, so the token passed over is taken from the last
    // token() call. It also fires when the right token stands there, as with the '(' after a
    // function name.
    void skipped(const char* expected) override {
        events.push_back("skip " + current_ + " for " + expected);
    }
    void string_literal(const uint8_t* raw, uint32_t length, const uint8_t* where) override {
        // The text is as written, with escapes left undecoded: a\nb stays four characters. A null
        // raw is recorded as "(none)".
        std::string text = raw ? std::string(reinterpret_cast<const char*>(raw), length) : "(none)";
        events.push_back("string " + text + " at " + at(where));
    }
    // closing is the byte consumed in the quote's place: 39 for 'a', but 99, the letter c, for
    // 'bc'.
    void character_constant(int32_t value, int32_t closing, const uint8_t* where) override {
        events.push_back("char " + std::to_string(value) + " closed by " + std::to_string(closing) +
                         " at " + at(where));
    }
    void declared(ObservedDeclaration what, const char* name, uint32_t length,
                  const uint8_t* where) override {
        // Indexed by the value of ObservedDeclaration, so the order must match its enumerators.
        static const char* const kinds[] = {"macro", "global", "parameter", "local", "function"};
        events.push_back(std::string(kinds[static_cast<int>(what)]) + " " +
                         std::string(name, length) + " at " + at(where));
    }
    void function_value(const char* name, uint32_t length, const uint8_t* where) override {
        events.push_back("value of " + std::string(name, length) + " at " + at(where));
    }

    std::vector<std::string> tokens, events;
    std::vector<uint32_t> offsets;

  private:
    // Valid only for pointers into the source. That holds for macro text too: in the string row T
    // stands at 30 and its literal is reported at 31, just past the name.
    std::string at(const uint8_t* where) const { return std::to_string(where - begin_); }
    std::string describe(const ObservedToken& t) const {
        std::string text;
        // Names and keywords come with a length, spellings as plain C strings. Numbers are shown
        // by value behind a '#', which keeps them apart from other text.
        switch (t.kind) {
            case ObservedToken::kEnd:
                text = "end";
                break;
            case ObservedToken::kCharacter:
            case ObservedToken::kOperator:
                text = t.spelling;
                break;
            case ObservedToken::kNumber:
                text = "#" + std::to_string(t.value);
                break;
            case ObservedToken::kKeyword:
            case ObservedToken::kName:
                text = std::string(t.name, t.name_length);
                break;
        }
        return (t.from_macro ? "macro:" : "") + text + "@" + at(t.where);
    }
    const uint8_t* begin_;
    std::string current_;
};

// The parentheses of this call also keep the list's commas inside one argument of EXPECT_EQ.
std::vector<std::string> lines(std::initializer_list<const char*> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

TEST(ObserverHooks, TokensCarryKindSpellingPositionAndCodeOffset) {
    const std::string source = "f(a){return a<<2==*(char*)a;}";
    Recorder r(source);
    ASSERT_TRUE(compile_script(source, 65536, &r).ok);
    EXPECT_EQ(r.tokens, lines({"f@0", "(@1", "a@2", ")@3", "{@4", "return@5", "a@12", "<<@13",
                               "#2@15", "==@16", "*@18", "(@19", "char@20", "*@24", ")@25", "a@26",
                               ";@27", "}@28", "end@29"}));
    // The prologue (9 bytes from offset 14) is emitted while '{' is current.
    ASSERT_EQ(r.offsets.size(), r.tokens.size());
    // Entry 4 is '{' and entry 5 is return. The offset is noted when a token arrives, so the
    // prologue shows up only in the next entry: 14 + 9 = 23.
    EXPECT_EQ(r.offsets[4], 14u);
    EXPECT_EQ(r.offsets[5], 23u);
}

TEST(ObserverHooks, EventsOfEachKind) {
    // events lists the first events expected, in order. Punctuation is consumed by position, so in
    // "x = 1 return x;" the return at 18 is used up as the ';'.
    struct Row {
        const char* what;
        std::string source;
        std::vector<std::string> events;
    } rows[] = {
        {"declarations",
         "#define M 1\nint g;\nf(a, b) { int c; return M; }",
         {"macro M at 8", "global g at 16", "function f at 19",
          "skip (@20 for '(' after the function name", "parameter a at 21", "parameter b at 24",
          "local c at 33"}},
        {"punctuation passed over by position",
         "f(){ int x; x = 1 return x; }",
         {"function f at 0", "skip (@1 for '(' after the function name", "local x at 9",
          "skip return@18 for ';' after the expression"}},
        {"a cast and a parenthesis",
         "f(p){ return *(int)p + (p; }",
         {"function f at 0", "skip (@1 for '(' after the function name", "parameter p at 2",
          "skip (@14 for '(' after '*'", "skip int@15 for a type name in the cast",
          "skip )@18 for '*' or '(' in the cast", "skip p@19 for ')' to close the cast",
          "skip ;@25 for ')' to close '('", "skip }@27 for ';' after 'return'"}},
        {"a function pointer cast",
         "f(p){ return *(int(*)())p; }",
         {"function f at 0", "skip (@1 for '(' after the function name", "parameter p at 2",
          "skip (@14 for '(' after '*'", "skip int@15 for a type name in the cast",
          "skip (@18 for '*' or '(' in the cast", "skip *@19 for '*' in the function pointer type",
          "skip )@20 for ')' in the function pointer type",
          "skip (@21 for '(' in the function pointer type",
          "skip )@22 for ')' in the function pointer type", "skip )@23 for ')' to close the cast",
          "skip ;@25 for ';' after 'return'"}},
        {"string literals as written, from the source and from a macro",
         "#define T \"x\\\\y\"\nf(){ \"a\\nb\"; T; }",
         {"macro T at 8", "function f at 17", "skip (@18 for '(' after the function name",
          "string a\\nb at 22", "skip ;@28 for ';' after the expression", "string x\\\\y at 31",
          "skip ;@31 for ';' after the expression"}},
        {"character constants with the byte taken for the closing quote",
         "f(){ 'a'; 'bc'; '\\n'; }",
         {"function f at 0", "skip (@1 for '(' after the function name",
          "char 97 closed by 39 at 5", "skip ;@8 for ';' after the expression",
          "char 98 closed by 99 at 10"}},
        {"a function's name read as a value",
         "g(){}\nf(){ return g; }",
         {"function g at 0", "skip (@1 for '(' after the function name", "function f at 6",
          "skip (@7 for '(' after the function name", "value of g at 18",
          "skip ;@19 for ';' after 'return'"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Recorder r(row.source);
        // The result is not checked, because a row may fail its compile and still have reported
        // the right events.
        compile_script(row.source, 65536, &r);
        // The character constant row goes wrong after 'bc' (the second quote
        // opens another constant); only what comes before matters.
        std::vector<std::string> got(
            r.events.begin(), r.events.begin() + std::min(r.events.size(), row.events.size()));
        // If fewer events came than expected, the min above keeps the copy in range and the
        // shorter list fails here. Further events are ignored.
        EXPECT_EQ(got, row.events);
    }
}

// Binary mode hands the compiler the file's bytes without newline translation. A file that cannot
// be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything the compile gives, as one comparable text (image addresses as offsets).
std::string everything(const Compiled& c) {
    std::ostringstream out;
    out << c.ok << " " << c.error << " " << c.line << "\n";
    // The first four bytes of the image hold the absolute address of its data part, which can
    // differ between two compiles of one script, so they are left out. Code shorter than that
    // gives an empty dump.
    out << compiler_test::to_hex(c.code.data() + (c.code.size() >= 4 ? 4 : 0),
                                 c.code.size() >= 4 ? c.code.size() - 4 : 0)
        << "\n"
        << compiler_test::to_hex(c.data.data(), c.data.size()) << "\n";
    for (const std::string& u : c.undefined) out << "undefined " << u << "\n";
    for (size_t i = 0; i < c.data_names.size(); ++i)
        out << "data " << c.data_names[i] << " " << c.data_offsets[i] << "\n";
    for (size_t i = 0; i < c.code_names.size(); ++i)
        out << "code " << c.code_names[i] << " " << c.code_offsets[i] << "\n";
    return out.str();
}

TEST(ObserverHooks, AnObservedCompileGivesTheSameBytesAndTables) {
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(VESK2_COMPILER_CORPUS))
        scripts.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    // Guards against a wrong or nearly empty directory, with which the loop would pass having
    // compared little.
    ASSERT_GE(scripts.size(), 10u) << VESK2_COMPILER_CORPUS;
    // Covers the failing path as well: everything() includes the error and its line, so those must
    // also be the same with and without an observer.
    scripts.emplace_back("malformed", "f(){ x = 1 return *(int(*)())p; '\x83\x5c'; \"\x95\x5c\" }");
    for (const auto& [name, source] : scripts) {
        SCOPED_TRACE(name);
        Recorder r(source);
        const Compiled observed = compile_script(source, 65536, &r);
        // Shows that the observer was really called; otherwise the comparison below would prove
        // nothing.
        EXPECT_FALSE(r.tokens.empty());
        EXPECT_EQ(everything(observed), everything(compile_script(source)));
    }
}

}  // namespace
