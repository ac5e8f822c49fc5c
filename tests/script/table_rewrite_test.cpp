// mod_CSV2 and mod_CSV3: the text tables, ';'-separated lines whose text
// column gets the markers.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/reference_rewrite.h"
#include "script/script_harness.h"
#include "shell/text_filter.h"

namespace {

// Feeds Shift-JIS tables to the script's mod_CSV2 and mod_CSV3 and checks where the markers land
// and which lines survive. The short cases go through check_table, which compares the result with
// a written expectation and with reference::rewrite_table. The RealisticTable fixture serves one
// large file and compares it with the reference, with lines worked out by hand and with its own
// original once the markers are removed. A generated table gets a similar round trip at the end.
// The script must have compiled, so problem() is asserted empty before a function is looked up.
struct TableCase {
    const char* context;
    std::string content;   // UTF-8, converted to Shift-JIS
    std::string expected;  // readable: UTF-8 with [M]
};

// `skipped` is the number of columns before the text column. It goes to the reference alone and
// not to the script function, so it must be chosen to match `function`.
void check_table(const char* function, int skipped, const TableCase* cases, size_t count) {
    DefaultScript& script = DefaultScript::instance();
    ASSERT_EQ(script.problem(), "");
    for (size_t i = 0; i < count; ++i) {
        const TableCase& c = cases[i];
        const std::string content = sjis(c.content);
        Served served = serve(script.function(function), content);
        ASSERT_TRUE(served.made) << c.context;
        // Not fatal, so the text is still compared when the stored end is wrong.
        EXPECT_TRUE(served.end_inside && served.terminated) << c.context;
        EXPECT_EQ(readable(served.text), c.expected) << c.context;
        // Compares the raw Shift-JIS bytes, while the check above compares the readable form.
        EXPECT_EQ(reference::rewrite_table(content, skipped), served.text)
            << "reference: " << c.context;
    }
}

TEST(ModCsv2, Lines) {
    const std::string kana = "あいうえおかきくけこ";
    const std::string marked = "あいうえお[M]かきくけこ";
    // kana is 20 bytes in Shift-JIS and its marker falls after byte 10, the fifth character. Where
    // a line ends the output, the lines after it are missing from the expected text too. The bytes
    // EF BD A7 in one case are UTF-8 for a half-width character that becomes the single byte A7.
    const TableCase cases[] = {
        {"the text column is marked, CRLF kept", "K;" + kana + ";rest\r\n",
         "K;" + marked + ";rest\r\n"},
        {"LF line ends", "K;" + kana + ";rest\nL;" + kana + ";\n",
         "K;" + marked + ";rest\nL;" + marked + ";\n"},
        {"the last line may lack its newline", "K;" + kana + ";x", "K;" + marked + ";x"},
        {"no second ';': copied unchanged", "K;" + kana + "\r\nL;x;y\r\n",
         "K;" + kana + "\r\nL;x;y\r\n"},
        {"a '#' line is copied even with ';' in it", "#K;" + kana + ";x\r\n",
         "#K;" + kana + ";x\r\n"},
        {"an empty text column", "K;;x\r\n", "K;;x\r\n"},
        {"a blank line ends the output", "K;" + kana + ";\r\n\r\nL;" + kana + ";\r\n",
         "K;" + marked + ";\r\n"},
        {"an LF-only blank line too", "K;" + kana + ";\n\nL;" + kana + ";\n",
         "K;" + marked + ";\n"},
        {"so does a line without ';'", "K;" + kana + ";\r\nnothing here\r\nL;" + kana + ";\r\n",
         "K;" + marked + ";\r\n"},
        {"a first line starting with ';' leaves nothing", ";" + kana + ";x\r\nK;" + kana + ";\r\n",
         ""},
        {"a key column that runs to the end", "K", ""},
        {"an empty file", "", ""},
        {"only the text column is marked", "K;" + kana + ";" + kana + ";\r\n",
         "K;" + marked + ";" + kana + ";\r\n"},
        {"a 0xA7 at the end of the column", "K;abcdefgh\xEF\xBD\xA7;rest\r\n",
         "K;abcdefghｧ[M];rest\r\n"},
        {"a comment line between text lines", "K;" + kana + ";\r\n# note\r\nL;" + kana + ";\r\n",
         "K;" + marked + ";\r\n# note\r\nL;" + marked + ";\r\n"},
    };
    check_table("mod_CSV2", 1, cases, sizeof cases / sizeof cases[0]);
}

TEST(ModCsv3, Lines) {
    const std::string kana = "あいうえおかきくけこ";
    const std::string marked = "あいうえお[M]かきくけこ";
    // Two columns come before the text here, so a line with one ';' ends the output, where
    // mod_CSV2 copies such a line and goes on.
    const TableCase cases[] = {
        {"the third column is marked", "K;L;" + kana + ";x\r\n", "K;L;" + marked + ";x\r\n"},
        {"an empty second column is fine", "K;;" + kana + ";x\r\n", "K;;" + marked + ";x\r\n"},
        {"a line with one ';' ends the output",
         "K;L;" + kana + ";x\r\nK;" + kana + "\r\nK;L;" + kana + ";\r\n",
         "K;L;" + marked + ";x\r\n"},
        {"'#' lines are copied", "#;;" + kana + ";\r\nK;L;" + kana + ";\r\n",
         "#;;" + kana + ";\r\nK;L;" + marked + ";\r\n"},
    };
    check_table("mod_CSV3", 2, cases, sizeof cases / sizeof cases[0]);
}

// Binary mode keeps CR LF as stored. A file that can't be opened gives an empty string, which the
// size check in SetUp turns into a failure.
std::string read_fixture(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Splits at CR LF; a lone LF stays inside its line. A CR LF at the very end adds no empty entry,
// so a text of two ended lines gives two entries.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        // A last line without a newline is kept; `start` then becomes size + 2 and the loop ends.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string strip(const std::string& line) {
    std::vector<char> out(line.size() + 1);
    size_t n = strip_markers(out.data(), out.size(), line.c_str());
    return std::string(out.data(), n);
}

// A table of the kind the host ships: several hundred lines of Japanese,
// comments, keys, ASCII, % values, \n escapes, CRLF.
class RealisticTable : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, and a fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_EQ(DefaultScript::instance().problem(), "");
        original_ = read_fixture(VESK2_SCRIPT_FIXTURES "/text_table.csv");
        ASSERT_GT(original_.size(), 10000u);
        served_ = serve(DefaultScript::instance().function("mod_CSV2"), original_);
        ASSERT_TRUE(served_.made && served_.end_inside && served_.terminated);
    }
    std::string original_;
    Served served_;
};

TEST_F(RealisticTable, MatchesTheReference) {
    const std::vector<std::string> expected = split_lines(reference::rewrite_table(original_, 1));
    const std::vector<std::string> got = split_lines(served_.text);
    ASSERT_EQ(got.size(), expected.size());
    // Guards against the two outputs agreeing only because both stopped early.
    ASSERT_GT(got.size(), 300u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "line " << i + 1 << ": " << readable(got[i]);
}

TEST_F(RealisticTable, LinesWorkedOutByHand) {
    // TIP_1241 has no second ';' and TIP_1245 has an empty text column, so their long texts stay
    // unmarked. In EVT_1001 the first marker comes after 5 characters (10 bytes) and the second
    // after 6 more (12 bytes).
    const char* const kExpected[] = {
        "#キー;本文;予備",
        "# 文章は一行に一つ。改行は\\nで書く。",
        "EVT_1001;我が軍は北[M]の国境に兵を[M]集めている。;x",
        "EVT_1022;弓兵は城壁[M]の上から攻撃[M]すると、命中[M]率+10%のボ[M]ーナスを得る。;x",
        "SYS_1219;The quick brown fox jumps over the lazy dog.;x",
        "SYS_1221;Supercalif[M]ragilistice[M]xpialidocio[M]us;x",
        "SYS_1231;命中率+10%の[M]ボーナスを得[M]る。;x",
        "TIP_1241;金山が発見されました！採掘を始めますか？",
        "TIP_1245;;敵の間者が城内に潜り込んでいるという噂がある。",
    };
    const std::vector<std::string> got = split_lines(served_.text);
    for (const char* want : kExpected) {
        // A line is found by its key; a comment line by all of it.
        const std::string text = want;
        const size_t semicolon = text.find(';');
        // The key keeps its ';' so that it can't match a longer key with the same start:
        // "EVT_1001;" doesn't fit a line that begins with "EVT_10010;".
        const std::string key =
            text[0] == '#' || semicolon == std::string::npos ? text : text.substr(0, semicolon + 1);
        bool found = false;
        for (const std::string& line : got) {
            if (line.compare(0, sjis(key).size(), sjis(key)) != 0) continue;
            EXPECT_EQ(readable(line), want);
            found = true;
            break;
        }
        EXPECT_TRUE(found) << want;
    }
}

TEST_F(RealisticTable, RemovingTheMarkersGivesEveryLineBack) {
    const std::vector<std::string> before = split_lines(original_);
    const std::vector<std::string> after = split_lines(served_.text);
    // Equal counts also show that no line of the fixture ended the output early.
    ASSERT_EQ(after.size(), before.size());
    size_t marked = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(strip(after[i]), before[i]) << "line " << i + 1;
        if (after[i] != before[i]) ++marked;
    }
    // Without this, a script that left the whole table unchanged would pass the loop above.
    EXPECT_GT(marked, before.size() / 2);
}

// Many lines with % values right before Japanese text: the character after a
// % run is never split, so the markers always come out whole.
TEST(ModCsv2, PercentBeforeJapaneseRoundTrips) {
    DefaultScript& script = DefaultScript::instance();
    ASSERT_EQ(script.problem(), "");
    // No word holds a ';', and the second byte of a Shift-JIS character is at least 40 hex, so it
    // can't be taken for one (3B). The generated lines therefore keep their three columns.
    const std::string words[] = {
        sjis("攻撃力"), sjis("の"), sjis("ボーナス"),   sjis("が"),   "+10%",
        "%d",           "5%",       sjis("上昇する。"), sjis("減少"), "%%",
        sjis("を得る"), "HP",       sjis("、")};
    std::string table;
    // A fixed start value gives the same table on each run, so a failure can be repeated.
    uint32_t seed = 99;
    for (int line = 0; line < 400; ++line) {
        table += "K" + std::to_string(line) + ";";
        // Gives 2 to 10 words; the first line has 99 % 9 = 0, so 2.
        int count = 2 + static_cast<int>(seed % 9);
        for (int i = 0; i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Picks with the top 12 bits, because the low bits of such a generator repeat after a
            // short period.
            table += words[(seed >> 20) % (sizeof words / sizeof words[0])];
        }
        table += ";x\r\n";
    }
    Served served = serve(script.function("mod_CSV2"), table);
    ASSERT_TRUE(served.made && served.end_inside);
    EXPECT_EQ(served.text, reference::rewrite_table(table, 1));
    const std::vector<std::string> before = split_lines(table);
    const std::vector<std::string> after = split_lines(served.text);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(strip(after[i]), before[i]) << readable(after[i]);
}

}  // namespace
