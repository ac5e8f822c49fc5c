/*
 * Checks strip_markers, which copies text while dropping each space-plus-0xFF marker and a 0xFF
 * that opens the string. The table of small inputs goes through strip(); the later tests call the
 * function directly because they need control over the output size, the bytes behind it or the
 * memory the input sits in. They expect the returned length to leave out the terminator, a cut to
 * fall between whole characters, and bytes beyond the terminator to stay as they were.
 */
#include "shell/text_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/export_table.h"
#include "shell/hex.h"
#include "support/guard_page.h"

namespace {

// Counts the terminator, so the longest result that fits is 30719 bytes.
constexpr size_t kBuffer = VESK2_TEXT_BUFFER_SIZE;

// Runs the filter into a fresh buffer and gives back the result without its terminator. `out_size`
// must be at least 1: with 0 nothing is written and the terminator check fails.
std::string strip(const std::string& text, size_t out_size = kBuffer) {
    // One byte more than the filter is told about; the non-zero fill makes a missing terminator
    // show.
    std::vector<char> out(out_size + 1, '\x7E');
    const size_t n = strip_markers(out.data(), out_size, text.c_str());
    EXPECT_EQ(out[n], '\0');
    return std::string(out.data(), n);
}

struct Case {
    const char* context;
    std::string input;
    std::string expected;
};

TEST(StripMarkers, Cases) {
    // Literals are split after \xFF where the next character is a hex digit, since \xFFB would be
    // read as a single escape. In "A  \xFF" "B" the first space is followed by another space and
    // is copied; only the second one pairs with 0xFF, giving "A B".
    const Case cases[] = {
        {"empty string", "", ""},
        {"plain ASCII is copied", "abc def", "abc def"},
        {"a marker is dropped",
         "A \xFF"
         "B",
         "AB"},
        {"only the first 0xFF is dropped",
         "\xFF\xFF"
         "A",
         "\xFF"
         "A"},
        {"leading 0xFF, then a marker",
         "\xFF \xFF"
         "A",
         "A"},
        {"the space before a marker stays",
         "A  \xFF"
         "B",
         "A B"},
        {"markers between double-byte characters", "\x82\xA0 \xFF\x82\xA2", "\x82\xA0\x82\xA2"},
        {"a marker at the very end", "\x82\xA0 \xFF", "\x82\xA0"},
        {"a string that is only a marker", " \xFF", ""},
        {"two markers in a row",
         "A \xFF \xFF"
         "B",
         "AB"},
        {"0x20 as a trail byte is not a marker start",
         "\x81\x20\xFF"
         "A",
         "\x81\x20\xFF"
         "A"},
        {"0xFF as a trail byte is copied",
         "\xE0\xFF"
         "A",
         "\xE0\xFF"
         "A"},
        {"a 0xFF that is not first is copied",
         "A\xFF"
         "B",
         "A\xFF"
         "B"},
        {"a space not followed by 0xFF stays", "A B ", "A B "},
        {"half-width katakana are single bytes", "\xB1 \xFF\xDF", "\xB1\xDF"},
        {"0x80 and 0xA0 are single bytes", "\x80 \xFF\xA0 \xFF", "\x80\xA0"},
        {"0xFD..0xFF are single bytes", "\xFD \xFF\xFE", "\xFD\xFE"},
        {"lead bytes at the range edges", "\x81\x40\x9F\x40\xE0\x40\xFC\x40",
         "\x81\x40\x9F\x40\xE0\x40\xFC\x40"},
        {"lone lead byte before the terminator is kept", "A\x82", "A\x82"},
        {"lone lead byte after a marker", " \xFF\x9F", "\x9F"},
        {"lone 0xFF", "\xFF", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex_bytes(strip(c.input)), hex_bytes(c.expected)) << c.context;
    }
}

// The input shrinks from 8 bytes to 4, so compacting it in place would change `text`.
TEST(StripMarkers, CallerStringIsNotModified) {
    const std::string original =
        "A \xFF\x82\xA0 \xFF"
        "B";
    std::string text = original;
    char out[64];
    strip_markers(out, sizeof out, text.c_str());
    EXPECT_EQ(text, original);
}

// A null text still yields an empty, terminated result and touches nothing after it; a null output
// yields length 0 whatever size is claimed.
TEST(StripMarkers, NullArguments) {
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(strip_markers(out, sizeof out, nullptr), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'x');
    EXPECT_EQ(strip_markers(nullptr, 16, "abc"), 0u);
}

// The buffer is poisoned with 0xFF one byte beyond the size passed; nothing at
// or after out[n + 1] may change, and the result is cut after whole characters.
struct SizeCase {
    const char* context;
    // The size told to the filter; the real buffer is larger in every case.
    size_t out_size;
    size_t expected_length;
};

TEST(StripMarkers, BufferSizesAroundTheTextBuffer) {
    // Stripped result: exactly kBuffer - 1 bytes, i.e. it just fits the text buffer.
    std::string input;
    std::string expected;
    // Each round adds three input bytes but one output byte, so the input is about three times the
    // buffer. An implementation that limits by input length instead of stripped length would cut
    // too early.
    while (expected.size() < kBuffer - 1) {
        input += "a \xFF";
        expected += "a";
    }
    ASSERT_EQ(expected.size(), kBuffer - 1);

    const SizeCase cases[] = {
        {"size 0 writes nothing", 0, 0},
        {"size 1 holds only the terminator", 1, 0},
        {"one short of exact", kBuffer - 1, kBuffer - 2},
        {"exact", kBuffer, kBuffer - 1},
        {"one spare", kBuffer + 1, kBuffer - 1},
    };
    for (const SizeCase& c : cases) {
        // The result holds only 'a' and a zero, so any 0xFF left over is certain to be untouched.
        std::vector<unsigned char> out(kBuffer + 16, 0xFF);
        const size_t n =
            strip_markers(reinterpret_cast<char*>(out.data()), c.out_size, input.c_str());
        EXPECT_EQ(n, c.expected_length) << c.context;
        // With size 0 there is no room even for a terminator, so the checks below do not apply.
        if (c.out_size == 0) {
            EXPECT_EQ(out[0], 0xFF) << c.context;
            continue;
        }
        EXPECT_EQ(out[n], 0) << c.context;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), expected.substr(0, n))
            << c.context;
        for (size_t i = n + 1; i < out.size(); ++i) {
            // ASSERT ends the test at the first changed byte instead of reporting thousands.
            ASSERT_EQ(out[i], 0xFF) << c.context << ": byte " << i << " was written";
        }
    }
}

TEST(StripMarkers, DoubleByteCharacterIsNotSplitAtTheEnd) {
    // 'a' then pairs: with 4 bytes of room the second pair would only half fit.
    char out[6];
    std::memset(out, 0x7E, sizeof out);
    // Size 5 leaves 4 bytes for text: 'a' and the first pair take 3, and the second pair would
    // need 5. The terminator therefore lands at index 3 and index 4 keeps its fill; half a pair
    // would have pushed the terminator there.
    EXPECT_EQ(strip_markers(out, 5, "a\x82\xA0\x82\xA2"), 3u);
    // The explicit length 4 keeps the terminator in the comparison.
    EXPECT_EQ(hex_bytes(std::string(out, 4)), hex_bytes(std::string("a\x82\xA0\0", 4)));
    EXPECT_EQ(out[4], 0x7E);
}

TEST(StripMarkers, FortyThousandByteInputIsCutAtTheBuffer) {
    // Japanese text with a marker after every character, as the rewrite script leaves it.
    std::string input;
    while (input.size() < 40000) input += "\x82\xA0 \xFF";
    // Changes nothing while the repeated unit is 4 bytes, as 40000 is a multiple of 4.
    input.resize(40000);
    std::vector<unsigned char> out(kBuffer + 64, 0xFF);
    const size_t n = strip_markers(reinterpret_cast<char*>(out.data()), kBuffer, input.c_str());
    // 40000 bytes are 10000 characters with markers: 20000 bytes stripped, all of it fits.
    EXPECT_EQ(n, 20000u);
    EXPECT_EQ(out[n], 0);

    // Without markers 40000 bytes do not fit: cut to the last whole character.
    std::string plain;
    while (plain.size() < 40000) plain += "\x82\xA0";
    const size_t m = strip_markers(reinterpret_cast<char*>(out.data()), kBuffer, plain.c_str());
    EXPECT_EQ(m, kBuffer - 2);  // 30718: an even number of bytes, one byte short stays unused
    EXPECT_EQ(out[m], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), m), plain.substr(0, m));
    // Runs after both calls on the same buffer, so it covers the overrun of either.
    for (size_t i = kBuffer; i < out.size(); ++i) ASSERT_EQ(out[i], 0xFF) << "byte " << i;
}

TEST(StripMarkers, NeverReadsPastTheTerminator) {
    struct Guarded {
        const char* context;
        std::string bytes;  // including the terminator, placed against a no-access page
        std::string expected;
    };
    // The explicit lengths keep the trailing zero, which a string built from the bare literal
    // would lose. The rows end where a lookahead is tempting: after a lead byte, after a space and
    // after a 0xFF.
    const Guarded cases[] = {
        {"lone lead byte", std::string("A\x82\0", 3), "A\x82"},
        {"lone lead byte only", std::string("\xFC\0", 2), "\xFC"},
        {"space last", std::string("A \0", 3), "A "},
        {"lone 0xFF", std::string("\xFF\0", 2), ""},
        {"marker last", std::string("A \xFF\0", 4), "A"},
        {"empty", std::string("\0", 1), ""},
    };
    for (const Guarded& c : cases) {
        GuardedPages pages;
        // The terminator is the last readable byte, so reading one further faults and ends the
        // test program rather than failing an expectation.
        const char* text = pages.place(c.bytes.data(), c.bytes.size());
        ASSERT_NE(text, nullptr);
        char out[16];
        const size_t n = strip_markers(out, sizeof out, text);
        EXPECT_EQ(hex_bytes(std::string(out, n)), hex_bytes(c.expected)) << c.context;
    }
}

}  // namespace
