// strncmp, strnicmp, strstr, stristr and memcpy.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/builtins.h"
#include "support/guard_page.h"
#include "runtime/reference.h"

namespace {

constexpr uint32_t kNoBound = 0xFFFFFFFFu;  // -1 as a script passes it

struct CompareCase {
    const char* a;
    const char* b;
    uint32_t n;
    int32_t strncmp_result;
    int32_t strnicmp_result;
};

const CompareCase kCompareCases[] = {
    {"abc", "abd", 2, 0, 0},
    {"abc", "abd", 3, -1, -1},
    {"ab", "abc", 3, 0, 0},  // the terminator is never compared
    {"abc", "ab", 3, 0, 0},
    {"", "xyz", 5, 0, 0},
    {"abc", "xyz", 0, 0, 0},
    {"abc", "abd", kNoBound, -1, -1},
    {"abc", "abc", kNoBound, 0, 0},
    {"\x80", "\x7f", 1, -255, -255},  // bytes compared as signed 8-bit values
    {"\x7f", "\x80", 1, 255, 255},
    {"a\xff", "a\x01", 2, -2, -2},
    {"CONFIG", "config", 6, -32, 0},
    {"B", "a", 1, -31, -31},  // the folded pair differs: unfolded difference
    {"a", "B", 1, 31, 31},
    {"Z", "z", 1, -32, 0},
    {"\xC0", "\xE0", 1, -32, -32},  // nothing folds from 0x80 up
    {"[", "{", 1, -32, -32},
    {"@", "`", 1, -32, -32},
    {"abcD", "ABCE", 4, 32, -1},
    {"ab", "AB\x81", 3, 32, 0},
    {"0123456789abcdefghijXYZ", "0123456789abcdefghijxyz", 23, -32, 0},
    {"0123456789abcdefghijklm", "0123456789abcdefghijklM", 22, 0, 0},
    {"0123456789abcdefghijklm", "0123456789abcdefghijklM", 23, 32, 0},
};

TEST(Compare, Cases) {
    for (const CompareCase& c : kCompareCases) {
        EXPECT_EQ(rt_strncmp(c.a, c.b, c.n), c.strncmp_result)
            << "strncmp(\"" << c.a << "\", \"" << c.b << "\", " << c.n << ")";
        EXPECT_EQ(rt_strnicmp(c.a, c.b, c.n), c.strnicmp_result)
            << "strnicmp(\"" << c.a << "\", \"" << c.b << "\", " << c.n << ")";
    }
}

struct SearchCase {
    const char* haystack;
    const char* needle;
    long strstr_at;  // -1: not found
    long stristr_at;
};

const SearchCase kSearchCases[] = {
    {"abcabc", "ca", 2, 2},
    {"abc", "cd", -1, -1},
    {"", "", -1, -1},  // an empty haystack holds no position
    {"", "a", -1, -1},
    {"a", "", 0, 0},
    {"myconf", "config", -1, -1},  // only whole occurrences
    {"aaab", "aab", 1, 1},
    {"abc", "abc", 0, 0},
    {"abcd", "abcde", -1, -1},
    {"x\x83\x5c\x5c", "\x5c", 2, 2},  // plain bytes: a trail byte is found
    {"C:/Game/CONFIG/x", "config", -1, 8},
    {"foo.inc", "config", -1, -1},
    {"ABC", "b", -1, 1},
    {"\xE0x", "\xC0x", -1, -1},
    {"[a", "{A", -1, -1},
    {"HeLLo WoRLD", "world", -1, 6},
    {"xyz1", "Z1", -1, 2},
    {"the quick brown fox jumps over the lazy dog", "lazy", 35, 35},
    {"the quick brown fox jumps over the lazy dog", "LAZY DOG", -1, 35},
    {"the quick brown fox jumps over the lazy dog", "dog!", -1, -1},
};

TEST(Search, Cases) {
    for (const SearchCase& c : kSearchCases) {
        const char* found = rt_strstr(c.haystack, c.needle);
        EXPECT_EQ(found ? found - c.haystack : -1, c.strstr_at)
            << "strstr(\"" << c.haystack << "\", \"" << c.needle << "\")";
        found = rt_stristr(c.haystack, c.needle);
        EXPECT_EQ(found ? found - c.haystack : -1, c.stristr_at)
            << "stristr(\"" << c.haystack << "\", \"" << c.needle << "\")";
    }
}

// A small alphabet with letters of both cases, Shift-JIS bytes and bytes that
// fold to nothing, so matches, near-matches and case pairs are common.
std::string random_text(std::mt19937& rng, size_t max_length) {
    static const char kAlphabet[] = "abAB[{@`\x81\x82\x5c\xa7\xe0\xc0";
    std::uniform_int_distribution<size_t> length(0, max_length);
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string s(length(rng), ' ');
    for (char& ch : s) ch = kAlphabet[pick(rng)];
    return s;
}

// Copies s to offset `offset` of an aligned buffer, so every phase against the
// word size is tried.
struct Placed {
    alignas(16) char buffer[96];
    const char* put(const std::string& s, size_t offset) {
        std::memset(buffer, 0x55, sizeof buffer);
        std::memcpy(buffer + offset, s.c_str(), s.size() + 1);
        return buffer + offset;
    }
};

TEST(Compare, AgreesWithByteByByteOverAlignments) {
    std::mt19937 rng(12345);
    Placed pa, pb;
    for (int round = 0; round < 20000; ++round) {
        const std::string a = random_text(rng, 40);
        std::string b = a;
        if (!b.empty() && round % 3 != 0) b[rng() % b.size()] = "aAb@\x81"[rng() % 5];
        if (round % 7 == 0) b.resize(rng() % (b.size() + 1));
        const char* x = pa.put(a, rng() % 16);
        const char* y = pb.put(b, rng() % 16);
        const uint32_t n = (round % 5 == 0) ? kNoBound : static_cast<uint32_t>(rng() % 48);
        ASSERT_EQ(rt_strncmp(x, y, n), reference::compare(x, y, n, false))
            << "\"" << a << "\" \"" << b << "\" n=" << n;
        ASSERT_EQ(rt_strnicmp(x, y, n), reference::compare(x, y, n, true))
            << "\"" << a << "\" \"" << b << "\" n=" << n;
    }
}

TEST(Search, AgreesWithByteByByteOverAlignments) {
    std::mt19937 rng(54321);
    Placed ph, ps;
    for (int round = 0; round < 20000; ++round) {
        const std::string h = random_text(rng, 60);
        std::string s = random_text(rng, 4);
        if (!h.empty() && round % 2 == 0) {
            // A needle cut from the haystack, its case flipped now and then.
            const size_t from = rng() % h.size();
            s = h.substr(from, 1 + rng() % 5);
            if (round % 4 == 0 && s[0] >= 'a' && s[0] <= 'z') s[0] -= 0x20;
        }
        const char* x = ph.put(h, rng() % 16);
        const char* y = ps.put(s, rng() % 16);
        ASSERT_EQ(rt_strstr(x, y), reference::search(x, y, false))
            << "\"" << h << "\" \"" << s << "\"";
        ASSERT_EQ(rt_stristr(x, y), reference::search(x, y, true))
            << "\"" << h << "\" \"" << s << "\"";
    }
}

// Every start phase, with the terminator as the last readable byte: the word
// reads must stay on the string's page.
TEST(CompareSearch, StopAtAGuardPage) {
    GuardedPages pages;
    ASSERT_TRUE(pages.ok());
    for (size_t length = 0; length <= 40; ++length) {
        const std::string text(length, 'x');
        const char* s = pages.place(text.c_str(), length + 1);
        SCOPED_TRACE(length);
        EXPECT_EQ(rt_strstr(s, "y"), nullptr);
        EXPECT_EQ(rt_strstr(s, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), nullptr);
        EXPECT_EQ(rt_stristr(s, "Y"), nullptr);
        EXPECT_EQ(rt_stristr(s, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"), nullptr);
        EXPECT_EQ(rt_strncmp(s, text.c_str(), kNoBound), 0);
        EXPECT_EQ(rt_strnicmp(text.c_str(), s, kNoBound), 0);
        EXPECT_EQ(rt_strncmp(s, s, kNoBound), 0);
        // Needles anchored on their second byte.
        const std::string leads(length, '\x82');
        const char* l = pages.place(leads.c_str(), length + 1);
        EXPECT_EQ(rt_strstr(l, "\x82\xA0"), nullptr);
        EXPECT_EQ(rt_stristr(l,
                             "\x82"
                             "a"),
                  nullptr);
        const char* whole = rt_strstr(l, "\x82\x82");
        EXPECT_EQ(whole, length >= 2 ? l : nullptr);
    }
}

TEST(Memcpy, OverlapAndEdges) {
    struct Case {
        size_t to, from, n;
        const char* after;
    };
    const Case cases[] = {
        {1, 0, 5, "aabcde"},  // destination one above the source
        {0, 1, 5, "bcdeff"}, {2, 0, 4, "ababcd"}, {0, 0, 6, "abcdef"},
        {3, 0, 0, "abcdef"}, {0, 3, 3, "defdef"},
    };
    for (const Case& c : cases) {
        char buffer[7] = "abcdef";
        EXPECT_EQ(rt_memcpy(buffer + c.to, buffer + c.from, static_cast<uint32_t>(c.n)),
                  buffer + c.to);
        EXPECT_STREQ(buffer, c.after) << c.to << " " << c.from << " " << c.n;
    }
    // A long overlapping move, so a word-wise copy gets no easy case.
    char big[300];
    for (int i = 0; i < 300; ++i) big[i] = static_cast<char>(i);
    rt_memcpy(big + 7, big + 2, 250);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(big[7 + i], static_cast<char>(i + 2)) << i;
    EXPECT_EQ(rt_memcpy(nullptr, nullptr, 0), nullptr);
}

}  // namespace
