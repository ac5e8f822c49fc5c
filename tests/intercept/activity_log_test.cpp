// The log's lines written in this process, where the edges are easy to reach:
// the file that is never created, lines cut at a whole character, access words
// and the marker count.
#include "intercept/activity_log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "intercept/intercept.h"
#include "temp_tree.h"

namespace {

// Each test gets a fresh temporary tree as its base directory, the folder in which start_log looks
// for "_vesk2.log". The base directory is global to the process, so it is saved in SetUp and put
// back in TearDown.
class ActivityLog : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memcpy(saved_base_, g_base_directory, MAX_PATH);
        lstrcpyA(g_base_directory, tree_.path().c_str());
    }
    void TearDown() override {
        // Runs after tests that have already stopped the log and after ones that never started it,
        // so stop_log has to accept both. It comes before the base directory is restored, so the
        // log is off once the tree goes.
        stop_log();
        std::memcpy(g_base_directory, saved_base_, MAX_PATH);
    }
    std::string log() const { return tree_.read("_vesk2.log"); }

    TempTree tree_;
    char saved_base_[MAX_PATH];
};

TEST_F(ActivityLog, WithoutTheFileTheLogIsOffAndNoFileIsMade) {
    EXPECT_FALSE(start_log());
    EXPECT_FALSE(g_log_enabled);
    // A call logged while the log is off has to be dropped without creating the file as a side
    // effect.
    log_failed_call("ReadFile on a rewritten file", ERROR_NOACCESS);
    EXPECT_FALSE(tree_.exists("_vesk2.log"));

    g_base_directory[0] = '\0';  // no base directory: nowhere to look
    tree_.file("_vesk2.log", "");
    EXPECT_FALSE(start_log());
    EXPECT_EQ(log(), "");
}

TEST_F(ActivityLog, AppendsToWhatTheFileHolds) {
    tree_.file("_vesk2.log", "earlier start\r\n");
    ASSERT_TRUE(start_log());
    // ERROR_NOACCESS is 998, the decimal number the line ends with.
    log_failed_call("ReadFile on a rewritten file", ERROR_NOACCESS);
    stop_log();
    EXPECT_EQ(log(), "earlier start\r\nReadFile on a rewritten file failed, error 998\r\n");
}

TEST_F(ActivityLog, OpenLinesNameTheAccess) {
    tree_.file("_vesk2.log", "");
    ASSERT_TRUE(start_log());
    // Generic rights decide the word, and FILE_APPEND_DATA counts as writing. An access with
    // neither reading nor writing is given as eight hex digits: FILE_READ_ATTRIBUTES is 0x80 and
    // becomes "access 0x00000080".
    const struct {
        DWORD access;
        const char* word;
    } cases[] = {
        {GENERIC_READ, "read"},
        {GENERIC_WRITE, "write"},
        {GENERIC_READ | GENERIC_WRITE, "read+write"},
        {GENERIC_READ | FILE_APPEND_DATA, "read+write"},
        {0, "access 0x00000000"},
        {FILE_READ_ATTRIBUTES, "access 0x00000080"},
    };
    std::string expected;
    for (const auto& c : cases) {
        OpenReport report = {"a.txt", c.access, nullptr, 0, false, false, 0, 0, 0, 0};
        // Nothing is opened here: 4 only has to differ from INVALID_HANDLE_VALUE, which is what
        // marks a failed open below.
        log_open(report, reinterpret_cast<HANDLE>(4), ERROR_SUCCESS);
        expected += std::string("open ") + c.word + " \"a.txt\": game folder\r\n";
    }
    OpenReport failed = {"b.txt", GENERIC_READ, nullptr, 0, false, false, 0, 0, 0, 0};
    log_open(failed, INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
    expected += "open read \"b.txt\": failed, error 2\r\n";
    stop_log();
    EXPECT_EQ(log(), expected);
}

// A host path far beyond any line: cut after its last whole character, never
// between the two bytes of one, and marked with "...".
TEST_F(ActivityLog, ALongPathIsCutAtAWholeCharacter) {
    tree_.file("_vesk2.log", "");
    ASSERT_TRUE(start_log());
    // The two prefixes put the double-byte characters at offsets of opposite parity. Wherever the
    // limit falls, a cut that only counted bytes would split a character in one of the two lines.
    for (const size_t prefix : {0u, 1u}) {
        std::string path(prefix, 'x');
        while (path.size() < 5000) path += "\x95\x5C";  // 表, trail byte '\'
        OpenReport report = {path.c_str(), GENERIC_READ, nullptr, 0, false, false, 0, 0, 0, 0};
        log_open(report, reinterpret_cast<HANDLE>(4), ERROR_SUCCESS);
    }
    stop_log();
    const std::string text = log();
    size_t start = 0;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        // The line end is not counted. With no prefix the head takes 11 bytes and the dots 3, so a
        // line of 2043 would leave 2029 bytes of path. That is odd, so at most 2028 can be kept.
        // The lower bound catches a cut made far too early.
        EXPECT_LE(line.size(), 2043u);
        EXPECT_GE(line.size(), 2000u);
        ASSERT_EQ(line.substr(line.size() - 3), "...");
        const std::string head = "open read \"" + std::string(n, 'x');
        ASSERT_EQ(line.substr(0, head.size()), head);
        const size_t kept = line.size() - 3 - head.size();
        EXPECT_EQ(kept % 2, 0u) << "a character was split";
        start = end + 2;
    }
    EXPECT_EQ(start, text.size());
}

TEST(CountMarkers, CountsOnlyMarkersWhereACharacterStarts) {
    // A marker is a space followed by 0xFF. In "\x81\x20\xFF" the 0x20 is the second byte of a
    // character that 0x81 starts, so no marker is counted. Text that ends after a space or after a
    // lone lead byte must not make the count look past the given size.
    const struct {
        const char* what;
        std::string text;
        uint32_t markers;
    } cases[] = {
        {"none", "abc", 0},
        {"one",
         "a \xFF"
         "b",
         1},
        {"two in a row", " \xFF \xFF", 2},
        {"trail byte 0x20 then 0xFF", "\x81\x20\xFF", 0},
        {"after a double-byte character", "\x82\xA0 \xFF", 1},
        {"space at the end", "a ", 0},
        {"lone lead byte at the end", "a\x82", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_markers(reinterpret_cast<const uint8_t*>(c.text.data()),
                                static_cast<uint32_t>(c.text.size())),
                  c.markers)
            << c.what;
    }
}

}  // namespace
