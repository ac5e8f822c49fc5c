// mod_Text: the brace-format definition files. Strings that hold Japanese text
// are marked (except the direct value of a key not ending in "desc"), white
// space is collapsed, and a file that does not parse is served unchanged.

#include <gtest/gtest.h>

#include <string>

#include "script/reference_rewrite.h"
#include "script/script_harness.h"

namespace {

// Each test here sends a definition file through the compiled mod_Text and checks the text that
// comes back against hand-written text. Japanese cases are written as UTF-8, turned into Shift-JIS
// by sjis(), served by run(), and turned back by readable(), which shows a mark as [M]. The same
// bytes also go through reference::rewrite_braces, except for files nested past the limit, which
// are compared with their own input. The tests share one DefaultScript instance, so each first
// requires that its problem() is empty. This pair of constants is the basic sample: ten full-width
// characters, with a mark after the fifth.
const std::string kText = "あいうえおかきくけこ";
const std::string kMarked = "あいうえお[M]かきくけこ";

// Adds the two quotes and escapes nothing, so the caller passes text without quotes of its own.
std::string q(const std::string& s) {
    return "\"" + s + "\"";
}

// Takes the raw bytes as the host would hand them over; a caller with Japanese text converts it
// with sjis() first.
Served run(const std::string& content) {
    return serve(DefaultScript::instance().function("mod_Text"), content);
}

struct BraceCase {
    const char* context;
    std::string content;   // UTF-8, converted to Shift-JIS
    std::string expected;  // readable
};

// The key decides only about a string that is its direct value. A string in a block, or one with
// no key and = before it, is marked whatever the surrounding key is called.
TEST(ModText, WhichStringsAreMarked) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    const BraceCase cases[] = {
        {"a desc key", "desc = " + q(kText), "desc = " + q(kMarked)},
        {"a key ending in desc", "shortdesc = " + q(kText), "shortdesc = " + q(kMarked)},
        {"another key", "a = " + q(kText), "a = " + q(kText)},
        {"DESC in capitals is another key", "DESC = " + q(kText), "DESC = " + q(kText)},
        {"desc must end the key", "descx = " + q(kText), "descx = " + q(kText)},
        {"a block value does not pass the key on", "name = { text = " + q(kText) + " }",
         "name = { text = " + q(kText) + " }"},
        {"a string in a block", "{ " + q(kText) + " }", "{ " + q(kMarked) + " }"},
        {"a string after an identifier without =", "x " + q(kText), "x " + q(kMarked)},
        {"a string in the block value of a key", "name = { " + q(kText) + " }",
         "name = { " + q(kMarked) + " }"},
        {"a desc key inside a block", "unit = { desc = " + q(kText) + " }",
         "unit = { desc = " + q(kMarked) + " }"},
        {"a list", "names = { " + q(kText) + " " + q(kText) + " }",
         "names = { " + q(kMarked) + " " + q(kMarked) + " }"},
        {"ASCII before the Japanese text is copied", "desc = " + q("abc " + kText),
         "desc = " + q("abc " + kMarked)},
        {"ASCII only is never marked", "desc = " + q("abcdefghijklmnopqrstuvwx"),
         "desc = " + q("abcdefghijklmnopqrstuvwx")},
        {"half-width katakana are never marked", "desc = " + q("ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿ"),
         "desc = " + q("ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿ")},
        {"a string may run over lines", "desc = " + q("あいうえお\nかきくけこさしすせそ"),
         "desc = " + q("あいうえお\nかきくけこ[M]さしすせそ")},
        {"identifier characters", "a_b+c-d!e$f%g&h.i,j = 1", "a_b+c-d!e$f%g&h.i,j = 1"},
        {"one key marked, the next not", "desc = " + q(kText) + " name = " + q(kText),
         "desc = " + q(kMarked) + " name = " + q(kText)},
    };
    for (const BraceCase& c : cases) {
        const std::string content = sjis(c.content);
        Served served = run(content);
        ASSERT_TRUE(served.made) << c.context;
        // The end reported by the script must lie inside the buffer and the text must be
        // terminated; these are checked apart from the content, which could be right even when
        // they are not.
        EXPECT_TRUE(served.end_inside && served.terminated) << c.context;
        EXPECT_EQ(readable(served.text), c.expected) << c.context;
        // Compared as raw Shift-JIS, so the exact bytes of a mark count here, while the check
        // above only sees them as [M].
        EXPECT_EQ(reference::rewrite_braces(content), served.text) << "reference: " << c.context;
    }
}

TEST(ModText, WhiteSpaceAndCommentsCollapse) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    // A run of white space and comments turns into its line feeds followed by one space. After "c"
    // the run " # note\r\n\t# whole line\r\n" holds two line ends and so gives "\n\n "; " # tail"
    // holds none and gives a single space.
    const struct {
        const char* context;
        std::string content;
        std::string expected;
    } cases[] = {
        {"CRLF, tabs and comments", "a = {\r\n\tb = c # note\r\n\t# whole line\r\n}\r\n",
         "a = {\n b = c\n\n }\n "},
        {"a run of blanks becomes one space", "a   =\t\t  b", "a = b"},
        {"a comment at the start", "# head\r\na = b", "\n a = b"},
        {"a comment at the very end", "a = b # tail", "a = b "},
        {"no white space stays none", "a={b=c}", "a={b=c}"},
        {"an empty file", "", ""},
        {"only white space", " \r\n\t\n", "\n\n "},
        {"a = at the end of the file", "a =\n", "a =\n "},
        {"the end of input as a value", "a =", "a ="},
        {"a # inside a string is text", "a = \"x # y\"", "a = \"x # y\""},
    };
    // These cases are plain ASCII, so the content goes in without sjis() and the result is
    // compared without readable().
    for (const auto& c : cases) {
        Served served = run(c.content);
        ASSERT_TRUE(served.made) << c.context;
        EXPECT_TRUE(served.end_inside && served.terminated) << c.context;
        EXPECT_EQ(served.text, c.expected) << c.context;
        EXPECT_EQ(reference::rewrite_braces(c.content), served.text) << "reference: " << c.context;
    }
}

TEST(ModText, UnparsableFilesAreServedUnchanged) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    // The zero byte is joined on as a string of its own, because a zero inside a literal would end
    // the text passed to sjis().
    const std::string zero_after_kanji = sjis("a = \"あ") + std::string(1, '\0') + sjis("い\"\r\n");
    // Each file breaks the grammar in one place, and the whole file must then come back, with its
    // CRLFs and tabs. The row with a zero between items gives its length, 11, since the literal
    // would otherwise stop at "a = b".
    const struct {
        const char* context;
        std::string content;
    } cases[] = {
        {"a character that starts no item", "a < b\r\n"},
        {"a lone }", "}\r\n"},
        {"= after a second identifier", "a b = c\r\n"},
        {"an unterminated string", "a = \"abc\r\n"},
        {"an unterminated Japanese string", sjis("desc = \"あいうえおかきくけこ\r\n")},
        {"a zero byte after a double-byte character in a string", zero_after_kanji},
        {"an unclosed block", "a = {\r\n\tb = c\r\n"},
        {"= where an item must begin", "= a\r\n"},
        {"} as a value", "a = { b = }\r\n"},
        {"= as a value", "a = = b\r\n"},
        {"a byte of 0x80 or more outside a string", sjis("a = あ\r\n")},
        {"a zero byte between items", std::string("a = b\0c = d", 11)},
        {"a } after the whole body", "a = { b = c } }\r\n"},
    };
    for (const auto& c : cases) {
        Served served = run(c.content);
        // Refusing to parse is not a failure of the call: a buffer is still made, and it holds a
        // terminated copy of the input.
        ASSERT_TRUE(served.made) << c.context;
        EXPECT_TRUE(served.end_inside && served.terminated) << c.context;
        EXPECT_EQ(served.text, c.content) << c.context;
        EXPECT_EQ(reference::rewrite_braces(c.content), c.content) << "reference: " << c.context;
    }
}

// A depth of 2 gives x = {, tab, x = {, tab, the desc string and then }}. The tab in each block
// tells the outcomes apart: a rewritten file has lost it, a file served unchanged still has it.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "x = {\t";
    s += "desc = " + q(kText);
    for (int i = 0; i < depth; ++i) s += "}";
    return sjis(s);
}

// The parser recurses once per block; past 256 blocks the file is refused like
// any that does not parse, so a deep file cannot exhaust the host's stack.
TEST(ModText, NestingIsLimitedTo256Blocks) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    // 256 is the deepest nesting that is still rewritten, and 255 its neighbour below.
    for (int depth : {1, 255, 256}) {
        const std::string content = nested(depth);
        Served served = run(content);
        ASSERT_TRUE(served.made) << depth;
        // The first four bytes are the first two double-byte characters, which stand before the
        // mark, so this looks for the text itself in the raw output.
        EXPECT_NE(served.text.find(sjis(kMarked).substr(0, 4)), std::string::npos) << depth;
        EXPECT_NE(readable(served.text).find(kMarked), std::string::npos) << depth;
        EXPECT_EQ(served.text.find('\t'), std::string::npos)
            << depth << ": white space is collapsed";
        EXPECT_EQ(reference::rewrite_braces(content), served.text) << depth;
    }
    // 257 is the first depth past the limit. At 100000 blocks the file has about 700 KB: seven
    // bytes for each block and 29 for the desc item.
    for (int depth : {257, 300, 100000}) {
        const std::string content = nested(depth);
        Served served = run(content);
        ASSERT_TRUE(served.made) << depth;
        // Compared whole, without printing a file of this size on failure.
        EXPECT_TRUE(served.text == content) << depth << " blocks are served unchanged";
    }
}

// A definition file as the host ships them.
TEST(ModText, RealisticFile) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    // The first line has Japanese text outside a string, which is allowed because it is in a
    // comment; the same bytes between items would make the file unparsable.
    const std::string file = sjis(
        "# 兵種の定義\r\n"
        "unit = {\r\n"
        "\tname = \"足軽隊\"\r\n"
        "\tshortdesc = \"槍を持った歩兵の部隊。\"\r\n"
        "\tdesc = \"安価で数を揃えやすいが、騎馬隊の突撃には弱い。攻撃力+5%のボーナスを持つ。\"\r\n"
        "\tcost = 120\r\n"
        "\ttags = { \"歩兵\" \"槍兵部隊の基本形\" }\r\n"
        "\tupgrade = { desc = \"訓練を積むと鉄砲隊に転換できる。\" }\r\n"
        "}\r\n");
    // In the long desc the first mark comes after five characters and the later ones after six,
    // with + 5 and % counted like the others. A 、 is not parted from the text before it, so the
    // second stretch, 揃えやすいが、, runs to seven. The comment line leaves only its line feed and the
    // space that follows.
    const std::string expected =
        "\n"
        " unit = {\n"
        " name = \"足軽隊\"\n"
        " shortdesc = \"槍を持った[M]歩兵の部隊。\"\n"
        " desc = "
        "\"安価で数を[M]揃えやすいが、[M]騎馬隊の突撃[M]には弱い。攻[M]撃力+5%の[M]ボーナスを持[M]"
        "つ。\"\n"
        " cost = 120\n"
        " tags = { \"歩兵\" \"槍兵部隊の[M]基本形\" }\n"
        " upgrade = { desc = \"訓練を積む[M]と鉄砲隊に転[M]換できる。\" }\n"
        " }\n"
        " ";
    Served served = run(file);
    ASSERT_TRUE(served.made && served.end_inside && served.terminated);
    EXPECT_EQ(readable(served.text), expected);
    EXPECT_EQ(reference::rewrite_braces(file), served.text);
}

}  // namespace
