// The classifiers and the builtin table.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/builtins.h"
#include "runtime/shift_jis.h"

namespace {

// One probe of a classifier: the result must equal expected exactly, so a member of the class has
// to give 1, not just any nonzero value. The routine name serves only to label a failure.
struct ClassCase {
    const char* routine;
    int32_t (*classify)(int32_t);
    // A full 32-bit value, so rows can leave the byte range. 0x120 is 0x20 + 0x100 and -224 is
    // 0x20 - 0x100: both have the low byte of a space, yet isspace must give 0. A classifier that
    // looked at the low byte alone would fail these rows.
    int32_t value;
    int32_t expected;
};

// Each range is probed on both sides of both ends; the negative values are the
// bytes a script reads through a character pointer without masking.
const ClassCase kClassCases[] = {
    {"iskanji1", rt_iskanji1, 0x80, 0},  {"iskanji1", rt_iskanji1, 0x81, 1},
    {"iskanji1", rt_iskanji1, 0x9F, 1},  {"iskanji1", rt_iskanji1, 0xA0, 0},
    {"iskanji1", rt_iskanji1, 0xDF, 0},  {"iskanji1", rt_iskanji1, 0xE0, 1},
    {"iskanji1", rt_iskanji1, 0xFC, 1},  {"iskanji1", rt_iskanji1, 0xFD, 0},
    {"iskanji1", rt_iskanji1, 0xFF, 0},  {"iskanji1", rt_iskanji1, -127, 0},
    {"iskanji1", rt_iskanji1, 0x181, 0}, {"iskanji1", rt_iskanji1, 'A', 0},
    {"isspace", rt_isspace, 0x08, 0},    {"isspace", rt_isspace, 0x09, 1},
    {"isspace", rt_isspace, 0x0A, 1},    {"isspace", rt_isspace, 0x0D, 1},
    {"isspace", rt_isspace, 0x0E, 0},    {"isspace", rt_isspace, 0x1F, 0},
    {"isspace", rt_isspace, 0x20, 1},    {"isspace", rt_isspace, 0x21, 0},
    {"isspace", rt_isspace, 0xA0, 0},    {"isspace", rt_isspace, 0x120, 0},
    {"isspace", rt_isspace, -224, 0},    {"isalpha", rt_isalpha, '@', 0},
    {"isalpha", rt_isalpha, 'A', 1},     {"isalpha", rt_isalpha, 'Z', 1},
    {"isalpha", rt_isalpha, '[', 0},     {"isalpha", rt_isalpha, '`', 0},
    {"isalpha", rt_isalpha, 'a', 1},     {"isalpha", rt_isalpha, 'z', 1},
    {"isalpha", rt_isalpha, '{', 0},     {"isalpha", rt_isalpha, '0', 0},
    {"isalpha", rt_isalpha, 0xC1, 0},    {"isalpha", rt_isalpha, 0x141, 0},
    {"isalpha", rt_isalpha, -191, 0},    {"isalnum", rt_isalnum, '/', 0},
    {"isalnum", rt_isalnum, '0', 1},     {"isalnum", rt_isalnum, '9', 1},
    {"isalnum", rt_isalnum, ':', 0},     {"isalnum", rt_isalnum, '@', 0},
    {"isalnum", rt_isalnum, 'A', 1},     {"isalnum", rt_isalnum, 'Z', 1},
    {"isalnum", rt_isalnum, '[', 0},     {"isalnum", rt_isalnum, '`', 0},
    {"isalnum", rt_isalnum, 'a', 1},     {"isalnum", rt_isalnum, 'z', 1},
    {"isalnum", rt_isalnum, '{', 0},     {"isalnum", rt_isalnum, '_', 0},
    {"isalnum", rt_isalnum, 0x130, 0},   {"isalnum", rt_isalnum, -208, 0},
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide those after it. The message
// prints the value in decimal: a failure at 0xA0 reads isspace(160).
TEST(Classify, BoundariesOfEveryRange) {
    for (const ClassCase& c : kClassCases) {
        EXPECT_EQ(c.classify(c.value), c.expected) << c.routine << "(" << c.value << ")";
    }
}

// The module's and brix's lead-byte test and the builtin iskanji1 agree on
// every byte.
TEST(Classify, LeadByteTestIsTheBuiltin) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        // The expectation is spelled out from the two ranges instead of being taken from either
        // routine, so both cannot drift together unnoticed. It holds for 31 + 29 = 60 of the 256
        // values.
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(is_lead_byte(static_cast<unsigned char>(b)), lead) << b;
        EXPECT_EQ(rt_iskanji1(b), lead ? 1 : 0) << b;
    }
}

// Compares the table by position, name and address, so swapping two rows fails even though every
// name is still present. Note that malloc and calloc are expected to share one routine, rt_malloc.
TEST(BuiltinTable, FourteenRowsInOrderThenNulls) {
    const struct {
        const char* name;
        // Held as an integer because the routines have different signatures and could not share
        // one function pointer type without casts.
        uintptr_t routine;
    } expected[] = {
        {"malloc", reinterpret_cast<uintptr_t>(&rt_malloc)},
        {"calloc", reinterpret_cast<uintptr_t>(&rt_malloc)},
        {"free", reinterpret_cast<uintptr_t>(&rt_free)},
        {"strstr", reinterpret_cast<uintptr_t>(&rt_strstr)},
        {"stristr", reinterpret_cast<uintptr_t>(&rt_stristr)},
        {"jstrnchr", reinterpret_cast<uintptr_t>(&rt_jstrnchr)},
        {"iskanji1", reinterpret_cast<uintptr_t>(&rt_iskanji1)},
        {"strncmp", reinterpret_cast<uintptr_t>(&rt_strncmp)},
        {"strnicmp", reinterpret_cast<uintptr_t>(&rt_strnicmp)},
        {"isspace", reinterpret_cast<uintptr_t>(&rt_isspace)},
        {"isalpha", reinterpret_cast<uintptr_t>(&rt_isalpha)},
        {"isalnum", reinterpret_cast<uintptr_t>(&rt_isalnum)},
        {"jstrncspn", reinterpret_cast<uintptr_t>(&rt_jstrncspn)},
        {"memcpy", reinterpret_cast<uintptr_t>(&rt_memcpy)},
    };
    // Checked at compile time, so adding a builtin stops the build until this count, the expected
    // list and the loop bound below are changed together.
    static_assert(sizeof(kBuiltinTable) / sizeof(kBuiltinTable[0]) == 15,
                  "fourteen builtins and the null row");
    static_assert(sizeof(expected) / sizeof(expected[0]) == 14, "fourteen builtins");
    for (size_t i = 0; i < 14; ++i) {
        // Ends the test at a null name, since the table would then be closing before its
        // fourteenth row.
        ASSERT_NE(kBuiltinTable[i].name, nullptr) << "row " << i;
        EXPECT_STREQ(kBuiltinTable[i].name, expected[i].name) << "row " << i;
        EXPECT_EQ(kBuiltinTable[i].routine, expected[i].routine) << "row " << i;
    }
    // Rows 0 to 13 hold the builtins, so index 14 is the closing row, and both of its fields must
    // be zero.
    EXPECT_EQ(kBuiltinTable[14].name, nullptr);
    EXPECT_EQ(kBuiltinTable[14].routine, 0u);
}

}  // namespace
