// jstrnchr and jstrncspn: character stepping, signed/unsigned byte rules,
// bounds, and the lead byte right before the terminator.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/builtins.h"
#include "support/guard_page.h"
#include "runtime/reference.h"

namespace {

constexpr uint32_t kNoBound = 0xFFFFFFFFu;

constexpr int32_t pair(unsigned lead, unsigned trail) {
    return static_cast<int32_t>(lead + 256 * trail);
}

struct ChrCase {
    const char* text;
    int32_t c;
    uint32_t n;
    long expected;  // index of the match, -1 for none
};

const ChrCase kChrCases[] = {
    {"ab", 'b', 1, -1},  // the bound ends before 'b'
    {"ab", 'b', 2, 1},
    {"ab", 'b', kNoBound, 1},
    {"ab", 'c', kNoBound, -1},
    {"ab", 'a', 0, -1},
    {"abc", 'c', 3, 2},
    {"abc", 'c', 2, -1},
    {"", 'a', kNoBound, -1},
    {"ab", 0, kNoBound, -1},              // 0 never matches
    {"\x83\x5c\x5c", 0x5c, kNoBound, 2},  // a trail byte 0x5C is not a backslash
    {"abc\x81\x42", pair(0x81, 0x42), kNoBound, 3},
    {"\x81\x42", pair(0x81, 0x42), 1, 0},  // a character before the bound is read whole
    {"a\x81\x42", pair(0x81, 0x42), 1, -1},
    {"\x82\x41", 'A', kNoBound, -1},  // never inside a double-byte character
    {"\x82\xA0\x41", 'A', kNoBound, 2},
    {"\x82\xA0\x41", 'A', 2, -1},
    {"\xA7x", -89, kNoBound, 0},  // 0xA7 is not a lead byte: found as a signed byte
    {"\xA7x", 0xA7, kNoBound, -1},
    {"x\xA7", 0xA7, kNoBound, 1},         // its plain value matches only before the terminator
    {"\x82\xA0", -126, kNoBound, 0},      // a lead byte too matches as a signed byte
    {"ab", pair('a', 'b'), kNoBound, 0},  // the pair rule applies to any byte
    {"\x82", 0x82, kNoBound, 0},          // a lead byte before the terminator
    {"ab\x82", 'x', kNoBound, -1},
    {"ab\x82", 0x82, kNoBound, 2},
    {"0123456789abcdefghijklmnopqrstuvwxyz", 'z', kNoBound, 35},
    {"0123456789abcdefghijklmnopqrstuvwxyz", 'z', 35, -1},
    {"0123456789abcdefghijklmnopqrstuvwxyz", 'z', 36, 35},
    {"0123456789abcdefghijklmnopqrstuvwxyz\x82\xA0", pair(0x82, 0xA0), kNoBound, 36},
    {"abc", -129, kNoBound, -1},
    {"abc", 0x10061, kNoBound, -1},
};

TEST(Jstrnchr, Cases) {
    for (const ChrCase& c : kChrCases) {
        const char* found = rt_jstrnchr(c.text, c.c, c.n);
        EXPECT_EQ(found ? found - c.text : -1, c.expected)
            << "jstrnchr(\"" << c.text << "\", " << c.c << ", " << c.n << ")";
    }
}

struct CspnCase {
    const char* text;
    const char* set;
    uint32_t n;
    uint32_t expected;
};

const CspnCase kCspnCases[] = {
    {"abc;def", ";\n", 100, 3},
    {"abc;def", ";\n", 2, 2},
    {"abc\ndef", ";\n", kNoBound, 3},
    {"", ";", 10, 0},
    {"abc", ";", 0, 0},
    {"abc", "", kNoBound, 3},
    {"a;", ";", 1, 1},
    {"\x83\x5c\x5c", "\\", kNoBound, 2},
    {"\x82\xA0\x3B", ";", 1, 2},  // a character at the last position counts whole
    {"a\x82\xA0"
     "b",
     "\x82\xA0", kNoBound, 1},
    {"a\x82\xA1"
     "b",
     "\x82\xA0", kNoBound, 4},
    {"a\xA7"
     "b",
     "\xA7", kNoBound, 1},            // single bytes compare unsigned here
    {"ab\x82", "\x82", kNoBound, 2},  // a lead byte before the terminator stands alone
    {"ab", "\x82", kNoBound, 2},
    {"x\x82", "x\x82", kNoBound, 0},
    {"\\", "\x83\\", kNoBound, 1},  // the set's trail byte is not a member
    {"\\", "\x83\\\\", kNoBound, 0},
    {"0123456789abcdefghijklmnopqrstuvwxyz;", ";", kNoBound, 36},
    {"0123456789abcdefghijklmnopqrstuvwxyz;", ";", 30, 30},
    {"0123456789abcdefghijklmnopqrstuvwxyz;", "zyxw;", kNoBound, 32},
    {"0123456789abcdefghijklmnopqrstuvwxyz;", "zyxwv;", kNoBound, 31},
    {"0123456789abcdefghij\x82\xA0klm", "\x82\xA0", kNoBound, 20},
};

TEST(Jstrncspn, Cases) {
    for (const CspnCase& c : kCspnCases) {
        EXPECT_EQ(rt_jstrncspn(c.text, c.set, c.n), c.expected)
            << "jstrncspn(\"" << c.text << "\", \"" << c.set << "\", " << c.n << ")";
    }
}

// Shift-JIS-like text: ASCII runs (so words get skipped), double-byte
// characters with trail bytes that are also ASCII, and lone high bytes.
std::string random_sjis(std::mt19937& rng, size_t max_length) {
    static const unsigned char kBytes[] = {'a',  'b',  ';',  '\\', ' ',  0x81, 0x82, 0x9f,
                                           0xe0, 0xfc, 0xa0, 0xa7, 0x40, 0x5c, 0xff, 0x80};
    std::uniform_int_distribution<size_t> length(0, max_length);
    std::string s(length(rng), 'a');
    for (char& ch : s) {
        if (rng() % 3 != 0) ch = static_cast<char>(kBytes[rng() % sizeof kBytes]);
    }
    return s;
}

TEST(SjisScan, AgreesWithByteByByteOverAlignments) {
    std::mt19937 rng(777);
    alignas(16) char buffer[128];
    alignas(16) char set_buffer[16];
    for (int round = 0; round < 40000; ++round) {
        const std::string text = random_sjis(rng, 90);
        const size_t offset = rng() % 16;
        std::memcpy(buffer + offset, text.c_str(), text.size() + 1);
        const char* p = buffer + offset;
        const uint32_t n = (round % 4 == 0) ? kNoBound : static_cast<uint32_t>(rng() % 100);

        int32_t c;
        switch (round % 4) {
            case 0:
                c = static_cast<unsigned char>("ab;\\"[rng() % 4]);
                break;
            case 1:
                c = static_cast<int8_t>(text.empty() ? 'a' : text[rng() % text.size()]);
                break;
            case 2:
                c = static_cast<unsigned char>(text.empty() ? 'a' : text[rng() % text.size()]);
                break;
            default:
                c = text.size() < 2 ? 'a'
                                    : pair(static_cast<unsigned char>(text[0]),
                                           static_cast<unsigned char>(text[1]));
        }
        const char* found = rt_jstrnchr(p, c, n);
        ASSERT_EQ(found ? found - p : -1, reference::jstrnchr(p, c, n))
            << "round " << round << " c=" << c << " n=" << n;

        const std::string set = random_sjis(rng, 6);
        std::memcpy(set_buffer, set.c_str(), set.size() + 1);
        ASSERT_EQ(rt_jstrncspn(p, set_buffer, n), reference::jstrncspn(p, set_buffer, n))
            << "round " << round << " n=" << n;
    }
}

// The string, and the set, end at the last readable byte. A lead byte right
// before the terminator must not make either routine step over it into the
// guard page.
TEST(SjisScan, LeadByteBeforeTerminatorAgainstAGuardPage) {
    GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    const char* texts[] = {"\x82",        "ab\x82",       "\x82\xA0\xE0",
                           "abcdefg\x9f", "abcdefgh\xfc", "\x81\x40\x81\x40\x81\x40\x81"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const size_t size = std::strlen(text) + 1;
        const char* p = pages.place(text, size);
        const long last = static_cast<long>(size) - 2;
        EXPECT_EQ(rt_jstrnchr(p, 'x', kNoBound), nullptr);
        const char* found = rt_jstrnchr(p, static_cast<unsigned char>(p[last]), kNoBound);
        EXPECT_EQ(found ? found - p : -1, last);
        EXPECT_EQ(rt_jstrncspn(p, "x", kNoBound), size - 1);
        EXPECT_EQ(rt_jstrncspn(p, "x", static_cast<uint32_t>(size - 1)), size - 1);
    }
    // The set against the guard.
    const char* sets[] = {"\x82", ";\x82", "\x81\x40\x82"};
    for (const char* set : sets) {
        SCOPED_TRACE(set);
        const char* s = pages.place(set, std::strlen(set) + 1);
        EXPECT_EQ(rt_jstrncspn("abc", s, kNoBound), 3u);
        EXPECT_EQ(rt_jstrncspn("ab\x82", s, kNoBound), 2u) << "the lone lead byte is in every set";
    }
    // ASCII strings of every length and phase: the word skips stay on the page.
    for (size_t length = 0; length <= 40; ++length) {
        const std::string text(length, 'x');
        const char* p = pages.place(text.c_str(), length + 1);
        SCOPED_TRACE(length);
        EXPECT_EQ(rt_jstrnchr(p, 'y', kNoBound), nullptr);
        EXPECT_EQ(rt_jstrncspn(p, ";\n", kNoBound), length);
    }
}

// The bound p + n passes the top of the address space (n = -1 from any p), or
// reaches beyond the string; either way the terminator ends the walk.
TEST(Jstrnchr, BoundPastTheAddressSpace) {
    GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    const char* p = pages.place("abc", 4);
    EXPECT_EQ(rt_jstrnchr(p, 'c', kNoBound), p + 2);
    EXPECT_EQ(rt_jstrnchr(p, 'c', 0x80000000u), p + 2);
    EXPECT_EQ(rt_jstrnchr(p, 'd', 0xFFFFFFF0u), nullptr);
}

}  // namespace
