// ModifyJapText, the span rule: where the markers go in a run of text.

#include <gtest/gtest.h>

#include <string>

#include "script/reference_rewrite.h"
#include "script/script_harness.h"

namespace {

struct SpanCase {
    const char* context;
    std::string span;      // Shift-JIS
    std::string expected;  // readable: UTF-8 with [M] for a marker
};

// Spans with their outcome worked out by hand; the reference must agree too.
TEST(ModifyJapText, WorkedExamples) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    const SpanCase cases[] = {
        {"24 ASCII bytes: a marker every 11 bytes after the first 10", "abcdefghijklmnopqrstuvwx",
         "abcdefghij[M]klmnopqrstu[M]vwx"},
        {"20 double-byte characters: every 12 bytes after the first 10",
         sjis("あいうえおかきくけこさしすせそたちつてと"),
         "あいうえお[M]かきくけこさ[M]しすせそたち[M]つてと"},
        {"the word end on a no-break character moves past it", sjis("あいうえお、かきくけこ"),
         "あいうえお、[M]かきくけこ"},
        {"a run of no-break characters stays with the text", sjis("あいうえお。」かきくけこ"),
         "あいうえお。」[M]かきくけこ"},
        {"ASCII no-break characters", "abcdefghij.,;:!)klm", "abcdefghij.,;:!)[M]klm"},
        {"a long word", "Supercalifragilistic", "Supercalif[M]ragilistic"},
        {"a longer one", "Supercalifragilisticexpialidocious",
         "Supercalif[M]ragilistice[M]xpialidocio[M]us"},
        {"white space is a break", "The quick brown fox", "The quick brown fox"},
        {"9 bytes without a break get a marker at the end", "abcdefghi", "abcdefghi[M]"},
        {"8 bytes too", "abcdefgh", "abcdefgh[M]"},
        {"7 bytes are copied unchanged", "abcdefg", "abcdefg"},
        {"an empty span", "", ""},
        {"never before a \\n pair", "abcdefghij\\nkl", "abcdefghij\\nkl[M]"},
        {"a % run pulls the word end 3 bytes nearer", "%a%aX%a%aY%a%aZ",
         "%a%a[M]X%a%a[M]Y%a%a[M]Z"},
        {"a % run stopped by a double-byte character takes it whole", sjis("命中率+10%のボーナス"),
         "命中率+10%の[M]ボーナス"},
        {"a % run at the end of the span", "abcdefghi%12", "abcdefghi%12[M]"},
        {"half-width katakana are single-byte characters", sjis("ｱｲｳｴｵｶｷｸｹｺｻ"), "ｱｲｳｴｵｶｷｸｹｺ[M]ｻ"},
    };
    for (const SpanCase& c : cases) {
        std::string got = mark_span(c.span);
        EXPECT_EQ(readable(got), c.expected) << c.context;
        EXPECT_EQ(reference::mark_span(c.span, ';'), got) << "reference: " << c.context;
    }
}

// The byte 0xA7 moves the word end 2 bytes later and takes the character after
// it along, a double-byte one whole.
TEST(ModifyJapText, ByteA7) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    const std::string kanji = sjis("漢");
    const std::string ji = sjis("字");
    struct Case {
        const char* context;
        std::string span;
        std::string expected;
    } cases[] = {
        {"0xA7 last: the marker follows it", "abcdefgh\xA7", "abcdefgh\xA7 \xFF"},
        {"0xA7 delays the word end by 2", "abcdefgh\xA7xyzw", "abcdefgh\xA7xyz \xFFw"},
        // The % runs bring the word end before the 0xA7, so the byte after the
        // character that 0xA7 takes along is already due.
        {"the character after 0xA7 is never split", "%a%a%a\xA7" + kanji + ji,
         "%a%a%a\xA7" + kanji + " \xFF" + ji},
    };
    for (const Case& c : cases) {
        std::string got = mark_span(c.span);
        EXPECT_EQ(got, c.expected) << c.context << ": " << readable(got);
        EXPECT_EQ(reference::mark_span(c.span, ';'), got) << "reference: " << c.context;
    }
}

// Whatever the span, a marker only ever starts where a character starts.
TEST(ModifyJapText, MarkersStartOnCharacterBoundaries) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    const std::string pieces[] = {sjis("の"), sjis("ボ"), "%", "%1",  "10",     "a",
                                  "\xA7",     sjis("、"), " ", "\\n", sjis("ｱ")};
    uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string span;
        int count = 3 + static_cast<int>(seed % 14);
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            span += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
        }
        std::string got = mark_span(span);
        ASSERT_EQ(reference::mark_span(span, ';'), got) << readable(span);
        // Walk the output by characters; a marker must never follow a lead byte.
        std::string back;
        for (size_t i = 0; i < got.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(got[i]);
            if (b == ' ' && i + 1 < got.size() && got[i + 1] == '\xFF') {
                ++i;
                continue;
            }
            back += got[i];
            if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && i + 1 < got.size())
                back += got[++i];
        }
        ASSERT_EQ(back, span) << readable(span) << " -> " << readable(got);
    }
}

}  // namespace
