// The reader and lexer on their own: tokens, values, levels and slot codes.

#include "compiler/lexer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/operator_table.h"
#include "compiler/work_areas.h"
#include "compiler_test_support.h"

namespace {

struct Token {
    int32_t token, value, level;
    bool operator==(const Token& o) const {
        return token == o.token && value == o.value && level == o.level;
    }
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
    return os << "{" << t.token << ", 0x" << std::hex << t.value << std::dec << ", " << t.level
              << "}";
}

// Token code of a name whose first occurrence has its space at pool_offset.
int32_t name_code(uint32_t pool_offset) {
    return static_cast<int32_t>(256 + 8 * pool_offset);
}

class Lexer : public ::testing::Test {
  protected:
    void SetUp() override { owner.prepare(test_support::fake_builtins(), 65536); }
    void TearDown() override {
        finish_state(s);
        owner.release();
    }

    void start(const std::string& text) {
        finish_state(s);
        source = text;
        ASSERT_TRUE(start_state(s, &owner, source.data(), static_cast<uint32_t>(source.size())));
        read_char(s);
    }
    // Every token up to and including the end token.
    std::vector<Token> tokens(const std::string& text) {
        start(text);
        std::vector<Token> out;
        for (int i = 0; i < 1000; ++i) {
            next_token(s);
            // token_value is left as it was for names and keywords; compare 0.
            int32_t value = s.lexer.token >= kTokInt ? 0 : s.lexer.value;
            out.push_back({s.lexer.token, value, s.lexer.level});
            if (s.lexer.token == kTokEnd) break;
        }
        return out;
    }
    std::string pool() const {
        return std::string(reinterpret_cast<const char*>(s.names.pool), s.names.pool_end);
    }

    ScriptCompiler owner;
    CompilerState s{};
    std::string source;
};

const Token kEnd = {kTokEnd, 0, 0};

TEST_F(Lexer, KeywordCodes) {
    EXPECT_EQ(tokens("int if else while break return for define"), (std::vector<Token>{{256, 0, 0},
                                                                                       {288, 0, 0},
                                                                                       {312, 0, 0},
                                                                                       {352, 0, 0},
                                                                                       {400, 0, 0},
                                                                                       {448, 0, 0},
                                                                                       {504, 0, 0},
                                                                                       {536, 0, 0},
                                                                                       kEnd}));
    EXPECT_EQ(s.names.pool_end, kKeywordListLength) << "keywords leave nothing in the pool";
}

TEST_F(Lexer, WholeWordsOnly) {
    // interval and format are names, not int and for; repeated names keep their code.
    EXPECT_EQ(tokens("interval format interval"),
              (std::vector<Token>{
                  {name_code(48), 0, 0}, {name_code(57), 0, 0}, {name_code(48), 0, 0}, kEnd}));
    EXPECT_EQ(pool(), std::string(kKeywordList) + " interval format");
}

TEST_F(Lexer, Operators) {
    const int32_t a = name_code(48), b = name_code(50);
    EXPECT_EQ(tokens("a<=b"), (std::vector<Token>{{a, 0, 0}, {1, 0x0E, 4}, {b, 0, 0}, kEnd}));
    EXPECT_EQ(tokens("a=b"), (std::vector<Token>{{a, 0, 0}, {'=', 0, 0}, {b, 0, 0}, kEnd}));
    EXPECT_EQ(tokens("++ -- * / % + - << >> <= >= < > == != && || & ^ | ~ ! = @ $"),
              (std::vector<Token>{{1, 0x01, 11},
                                  {1, 0xFF, 11},
                                  {'*', 0xC1AF0F, 1},
                                  {'/', static_cast<int32_t>(0xF9F79991), 1},
                                  {'%', static_cast<int32_t>(0xF9F79991), 1},
                                  {'+', 0xC801, 2},
                                  {'-', static_cast<int32_t>(0xD8F7C829), 2},
                                  {1, 0xE0D391, 3},
                                  {1, 0xF8D391, 3},
                                  {1, 0x0E, 4},
                                  {1, 0x0D, 4},
                                  {'<', 0x0C, 4},
                                  {'>', 0x0F, 4},
                                  {1, 0x04, 5},
                                  {1, 0x05, 5},
                                  {1, 0, 9},
                                  {1, 1, 10},
                                  {'&', 0xC821, 6},
                                  {'^', 0xC831, 7},
                                  {'|', 0xC809, 8},
                                  {'~', 0xD0F7, 2},
                                  {'!', 0x04, 2},
                                  {'=', 0, 0},
                                  {'@', 0, 0},
                                  {'$', 0, 0},
                                  kEnd}));
}

// The operator rows are the decoding of the lexer's original table text.
TEST(OperatorTable, DecodesTheTableText) {
    const char* text =
        "++#m--%am*@R<^1c/@%[_[H3c%@%[_[H3c+@.B#d-@%:_^BKd<<Z/03e>>`/03e<=0f>=/f<@.f>@1f==&g!='g&&"
        "k||#l&@.BCh^@.BSi|@.B+j~@/%Yd!@&d*@b";
    ASSERT_EQ(std::strlen(text), 125u);
    std::vector<OperatorRow> decoded;
    for (const char* p = text; *p;) {
        OperatorRow row{p[0], p[1], 0, kLevelNone};
        p += 2;
        while (*p < 'b') row.value = row.value * 64 + static_cast<uint32_t>(*p++ - 34);
        row.level = static_cast<Level>(*p++ - 98);
        decoded.push_back(row);
    }
    ASSERT_EQ(decoded.size(), 23u);
    // The last row, a second "*", never matches and is left out of the table.
    ASSERT_EQ(sizeof kOperatorRows / sizeof kOperatorRows[0], 22u);
    for (size_t i = 0; i < 22; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i].first, kOperatorRows[i].first);
        EXPECT_EQ(decoded[i].second, kOperatorRows[i].second);
        EXPECT_EQ(decoded[i].value, kOperatorRows[i].value);
        EXPECT_EQ(decoded[i].level, kOperatorRows[i].level);
    }
    EXPECT_EQ(decoded[22].value, 0u);
    EXPECT_EQ(decoded[22].level, 0);
}

// The lookup by first character finds the row a scan of the whole table in
// order finds, for every pair of characters (and the end of input).
TEST(OperatorTable, LookupByFirstCharacterIsTheTableScan) {
    for (int32_t first = -1; first < 256; ++first) {
        for (int32_t next = -1; next < 256; ++next) {
            const OperatorRow* scanned = nullptr;
            for (const OperatorRow& row : kOperatorRows) {
                if (row.first == static_cast<char>(first) && first >= 0 &&
                    (row.second == next || row.second == '@')) {
                    scanned = &row;
                    break;
                }
            }
            ASSERT_EQ(find_operator(first, next), scanned) << first << " " << next;
        }
    }
}

TEST_F(Lexer, Numbers) {
    const int32_t f = name_code(48);
    EXPECT_EQ(tokens("f(100, 5)"),
              (std::vector<Token>{
                  {f, 0, 0}, {'(', 0, 0}, {2, 100, 0}, {',', 0, 0}, {2, 5, 0}, {')', 0, 0}, kEnd}));
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {{"017", 15},       {"0x1F", 31},  {"0X1f", 31}, {"09", 0},
                          {"0", 0},          {"12ab", 12},  {"0x", 0},    {"0xg", 0},
                          {"4294967297", 1}, {"0777", 511}, {"10", 10},   {"0xFFFFFFFF", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text), (std::vector<Token>{{2, c.value, 0}, kEnd}));
        EXPECT_EQ(s.names.pool_end, kKeywordListLength) << "numbers never stay in the pool";
    }
}

TEST_F(Lexer, CharacterConstants) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {{"'\\n'", 10},  {"'\\x41'", 65}, {"'\\\\'", 92}, {"'\\''", 39},
                          {"'\\t'", 116}, {"'\\0'", 48},   {"'A'", 65},    {"'\\x4g'", 4},
                          {"'\\xg1'", 0}, {"'\\\"'", 34},  {"'\xff'", 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text), (std::vector<Token>{{2, c.value, 0}, kEnd}));
    }
}

TEST_F(Lexer, Comments) {
    const int32_t a = name_code(48), bc = name_code(50);
    EXPECT_EQ(tokens("a // c\nbc"), (std::vector<Token>{{a, 0, 0}, {bc, 0, 0}, kEnd}));
    TearDown();
    EXPECT_EQ(tokens("a /* c\n * d **/bc"), (std::vector<Token>{{a, 0, 0}, {bc, 0, 0}, kEnd}));
    TearDown();
    EXPECT_EQ(tokens("a // to the end"), (std::vector<Token>{{a, 0, 0}, kEnd}));
}

TEST_F(Lexer, NumberMacro) {
    EXPECT_EQ(tokens("#define MAX_WORD_LENGTH   10\r\nMAX_WORD_LENGTH;"),
              (std::vector<Token>{{2, 10, 0}, {';', 0, 0}, kEnd}));
    // The body keeps its leading blanks and the carriage return.
    EXPECT_EQ(pool(), std::string(kKeywordList) + " MAX_WORD_LENGTH    10\r\n\x02");
}

TEST_F(Lexer, StringMacroOpensALiteral) {
    start("#define TEMP_SPACE \" \\xff\"\r\nTEMP_SPACE;");
    next_token(s);
    EXPECT_EQ(s.lexer.token, '"');
    EXPECT_EQ(s.reader.current, ' ') << "the literal's first character is current";
    EXPECT_TRUE(s.reader.in_macro);
}

TEST_F(Lexer, NameFirstSeenInAMacroBody) {
    // The pool holds " M", then the body: the appended space, the blank after
    // the name, "x y", the newline and the end marker. " x " stands in the
    // body first, so x's slot is that occurrence; "y\n" is no whole word.
    const uint32_t x_space = kKeywordListLength + 3;
    const uint32_t y_space = kKeywordListLength + 2 + 7;
    EXPECT_EQ(tokens("#define M x y\nx y"),
              (std::vector<Token>{{name_code(x_space), 0, 0}, {name_code(y_space), 0, 0}, kEnd}));
    EXPECT_EQ(pool(), std::string(kKeywordList) + " M  x y\n\x02 y");
}

TEST_F(Lexer, DirectivesAreSkipped) {
    EXPECT_EQ(tokens("#include <windows.h>\n#pragma once\n#if x\n  # \t undef y\n;"),
              (std::vector<Token>{{';', 0, 0}, kEnd}));
    EXPECT_EQ(s.names.pool_end, kKeywordListLength) << "directive words leave nothing in the pool";
}

TEST_F(Lexer, EndTokenRepeats) {
    start("x");
    next_token(s);
    for (int i = 0; i < 3; ++i) {
        next_token(s);
        EXPECT_EQ(s.lexer.token, kTokEnd);
        EXPECT_EQ(s.reader.current, -1);
    }
}

// A run of blanks of every length and mix ends at the first byte that is no
// blank, whatever byte that is; the run is read a word at a time.
TEST_F(Lexer, BlankRunsEndAtTheFirstOtherByte) {
    const char blanks[] = " \t\r\n\v\f  ";
    for (int n = 0; n <= 20; ++n) {
        for (int b = 0; b < 256; ++b) {
            if (b == ' ' || (b >= 9 && b <= 13)) continue;
            // Bytes that begin a directive or a character constant, or that
            // would join the name before them, say nothing about the run.
            if (b == '#' || b == '\'' || (n == 0 && std::isalnum(b)) || (n == 0 && b == '_'))
                continue;
            std::string text = "a";
            for (int i = 0; i < n; ++i) text += blanks[(i * 5 + n) % 8];
            text += static_cast<char>(b);
            text += "z";
            start(text);
            next_token(s);
            next_token(s);
            ASSERT_EQ(s.lexer.where - reinterpret_cast<const uint8_t*>(source.data()), 1 + n)
                << "run of " << n << " before byte " << b;
        }
    }
}

TEST_F(Lexer, LastNameStaysReadable) {
    start("alpha beta alpha (");
    next_token(s);
    next_token(s);
    next_token(s);  // alpha again: its fresh copy lies beyond the pool's end
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.names.pool + s.lexer.last_name),
                          s.lexer.last_name_length + 1),
              "alpha ");
    EXPECT_GE(s.lexer.last_name, s.names.pool_end);
}

TEST(ScanInteger, Forms) {
    EXPECT_EQ(scan_integer("0x1F", 4), 31u);
    EXPECT_EQ(scan_integer("017", 3), 15u);
    EXPECT_EQ(scan_integer("09", 2), 0u);
    EXPECT_EQ(scan_integer("12ab", 4), 12u);
    EXPECT_EQ(scan_integer("0x", 2), 0u);
    EXPECT_EQ(scan_integer("0xff", 4), 255u);
}

}  // namespace

namespace {

// The slot of every name is the first occurrence of " name " in the whole pool
// text, macro bodies included, exactly as a search from the pool's start
// finds it. Random scripts of short names and macros whose bodies mix names,
// keywords, runs of spaces, tabs and quotes.
TEST_F(Lexer, SlotIsTheFirstOccurrenceInThePoolText) {
    const char* words[] = {"a",  "b",   "ab", "ba", "a_b", "_a",  "a1",  "int", "if",
                           "in", "for", "fo", "x",  "xy",  "yx",  "\"a", "b\"", "1a",
                           "+",  "a+",  "(a", "a)", "\\a", "a\\", "y",   "if_", "define"};
    const int n_words = sizeof words / sizeof words[0];
    uint32_t seed = 12345;
    auto rnd = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    for (int round = 0; round < 200; ++round) {
        std::string text;
        int macros = 0;
        for (int i = 0; i < 40; ++i) {
            if (rnd(6) == 0) {
                text += "#define M" + std::to_string(macros++) + " ";
                for (int j = rnd(6); j >= 0; --j) {
                    text += words[rnd(n_words)];
                    text += rnd(4) == 0 ? "  " : rnd(5) == 0 ? "\t" : " ";
                }
                text += rnd(2) ? "\r\n" : "\n";
            } else if (macros > 0 && rnd(4) == 0) {
                text += "M" + std::to_string(rnd(macros)) + (rnd(2) ? " " : ";");
            } else {
                const char* w = words[rnd(n_words)];
                if (std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_') text += w;
                text += " ";
            }
        }
        SCOPED_TRACE(text);
        start(text);
        std::vector<int32_t> codes;
        for (next_token(s); s.lexer.token != kTokEnd; next_token(s))
            if (s.lexer.token >= kTokInt) codes.push_back(s.lexer.token);
        ASSERT_FALSE(s.diag.failed) << s.diag.text;
        const std::string pool_text = pool() + " ";
        for (int32_t code : codes) {
            const uint32_t p = token_slot(code);
            const std::string word =
                " " + std::string(slot_name(s, p), slot_name_length(s, p)) + " ";
            EXPECT_EQ(pool_text.find(word), p) << "name" << word;
        }
    }
}

}  // namespace
