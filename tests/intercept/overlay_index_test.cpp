// The listings of the overlay folders: which requests they judge, names
// matched as the system matches them, and what a start learns and keeps.
#include "intercept/overlay_index.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "intercept/intercept.h"
#include "temp_tree.h"

namespace {

#define SJIS_HYO "\x95\x5C"  // 表, trail byte '\'
#define SJIS_SO "\x83\x5C"   // ソ, trail byte '\'
#define SJIS_NO "\x94\x5C"   // 能, trail byte '\'
#define SJIS_A "\x83\x41"    // ア, trail byte 'A'
#define SJIS_DI "\x83\x61"   // ヂ, trail byte 'a'

std::wstring wide(const std::string& ansi) {
    wchar_t w[MAX_PATH * 2];
    const int n =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), w, MAX_PATH * 2);
    return std::wstring(w, n);
}

std::string spelled(const ListingRequest& r) {
    const std::wstring w(r.spelled, r.count == 0 ? 0 : r.ends[r.count - 1]);
    char a[MAX_PATH * 2];
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), a, sizeof a,
                                      nullptr, nullptr);
    return std::string(a, n);
}

TEST(JudgeRequest, WhatTheListingsCanJudge) {
    ASSERT_EQ(GetACP(), 932u);
    struct Case {
        const char* request;
        const char* judged;  // the resolved path, or null when it is not judged
    } cases[] = {
        {"data\\x.dat", "data\\x.dat"},
        {"x.dat", "x.dat"},
        {"a\\.\\b\\..\\c.dat", "a\\c.dat"},
        {"a\\\\b.dat", "a\\b.dat"},
        {".\\x.dat", "x.dat"},
        {SJIS_HYO "\\" SJIS_SO SJIS_NO ".dat", SJIS_HYO "\\" SJIS_SO SJIS_NO ".dat"},
        {"..\\Other\\x.dat", nullptr},  // outside the overlay folder
        {"a\\..\\..\\x.dat", nullptr},
        {"a\\..", nullptr},  // nothing left
        {"data\\", nullptr},
        {"data\\LONGNA~1.DAT", nullptr},  // perhaps a short name
        {"x.dat.", nullptr},              // the system drops the dot
        {"x.dat ", nullptr},
        {"x.dat:stream", nullptr},
        {"*.dat", nullptr},
        {"data\\NUL", nullptr},
        {"nul.txt", nullptr},
        {"data\\com1.dat", nullptr},
        {"data\\console.dat", "data\\console.dat"},
        {"\x81", nullptr},  // a lead byte without its trail byte
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ListingRequest r;
        ASSERT_EQ(judge_request(c.request, &r), c.judged != nullptr);
        if (c.judged != nullptr) {
            EXPECT_EQ(spelled(r), c.judged);
        }
    }
    ListingRequest r;
    const std::string too_long = std::string(130, 'a') + "\\" + std::string(130, 'b');
    EXPECT_FALSE(judge_request(too_long.c_str(), &r));
}

TEST(JudgeRequest, ComponentsAreFoldedWhole) {
    ListingRequest r;
    ASSERT_TRUE(judge_request("Data\\" SJIS_DI "x.DAT", &r));
    ASSERT_EQ(r.count, 2);
    EXPECT_EQ(std::wstring(r.folded, r.ends[1]), L"DATA\\" + wide(SJIS_DI) + L"X.DAT");
    // ヂ's trail byte 'a' is not a letter of its own.
    EXPECT_NE(std::wstring(r.folded, r.ends[1]), L"DATA\\" + wide(SJIS_A) + L"X.DAT");
}

class OverlayListingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 932u);
        memcpy(saved_base_, g_base_directory, MAX_PATH);
        ASSERT_TRUE(create_file_table());
        tree.dir("game");
        lstrcpynA(g_base_directory, tree.path("game").c_str(), MAX_PATH);
        // Relative requests that no overlay has are the host's own, in the game folder.
        GetCurrentDirectoryA(MAX_PATH, saved_cwd_);
        ASSERT_TRUE(SetCurrentDirectoryA(tree.path("game").c_str()));
    }
    void TearDown() override {
        overlays.clear();
        destroy_file_table();
        memcpy(g_base_directory, saved_base_, MAX_PATH);
        SetCurrentDirectoryA(saved_cwd_);
    }
    void use_overlays(const std::vector<std::string>& relative) {
        std::vector<std::string> full;
        for (const std::string& r : relative) full.push_back(tree.path(r));
        overlays.set(full);
    }
    // The content served for a request, or "<none>".
    static std::string serve(const std::string& path) {
        const HANDLE h = vf_CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<none>";
        char buffer[256];
        DWORD got = 0;
        vf_ReadFile(h, buffer, sizeof buffer, &got, nullptr);
        vf_CloseHandle(h);
        return std::string(buffer, got);
    }
    // What the system itself opens for `path`.
    static bool system_opens(const std::string& path) {
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }

    TempTree tree;
    OverlayList overlays;

  private:
    char saved_base_[MAX_PATH];
    char saved_cwd_[MAX_PATH];
};

TEST_F(OverlayListingTest, NamesMatchAsTheSystemMatchesThem) {
    struct Case {
        const char* what;
        std::string on_disk;  // in the mod folder and the game folder, below data
        std::string request;
        bool system_must_open;  // a check of the case itself; false: whatever the system does
    } cases[] = {
        {"same name", "x.dat", "x.dat", true},
        {"ASCII case", "Upper.DAT", "uPPER.dat", true},
        {"directory in another case", "Sub\\y.dat", "SUB\\Y.dat", true},
        {"trail byte 0x5C", SJIS_HYO SJIS_SO ".dat", SJIS_HYO SJIS_SO ".dat", true},
        {"trail byte 0x5C in a directory", SJIS_NO "\\" SJIS_SO ".dat", SJIS_NO "\\" SJIS_SO ".dat",
         true},
        {"trail bytes 'A' and 'a' are no letters", SJIS_A ".dat", SJIS_DI ".dat", false},
        {"full-width letters", "\x82\x60.dat", "\x82\x81.dat", false},  // Ａ, ａ
        {"Greek letters", "\x83\x9F.dat", "\x83\xBF.dat", false},       // Α, α
        {"Cyrillic letters", "\x84\x40.dat", "\x84\x70.dat", false},    // А, а
    };
    use_overlays({"mod"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.file("mod\\data\\" + c.on_disk, "mod");
        tree.file("game\\data\\" + c.request, "game");
        const bool system = system_opens(tree.path("mod\\data\\" + c.request));
        if (c.system_must_open) {
            ASSERT_TRUE(system);
        }
        overlays.restart();
        EXPECT_EQ(serve(tree.path("game\\data\\" + c.request)), system ? "mod" : "game");
        EXPECT_EQ(serve("data\\" + c.request), system ? "mod" : "game");
    }
    // ア and ヂ are different names to the system: the mod's ア is not served for ヂ.
    EXPECT_FALSE(system_opens(tree.path("mod\\data\\" SJIS_DI ".dat")));
}

TEST_F(OverlayListingTest, WhatAStartLearnsIsKeptUntilTheNextStart) {
    use_overlays({"A", "B"});
    tree.file("A\\data\\x.dat", "A");
    tree.file("B\\data\\x.dat", "B");
    tree.file("game\\data\\x.dat", "game");
    tree.file("game\\data\\new.dat", "game");
    tree.file("game\\fresh\\y.dat", "game");
    const std::string x = tree.path("game\\data\\x.dat");
    EXPECT_EQ(serve(x), "B");
    EXPECT_EQ(serve(tree.path("game\\fresh\\y.dat")), "game");

    // Deleted after the start: the listing still has it, its open fails, the
    // next candidate is tried.
    ASSERT_TRUE(DeleteFileA(tree.path("B\\data\\x.dat").c_str()));
    EXPECT_EQ(serve(x), "A");
    ASSERT_TRUE(DeleteFileA(tree.path("A\\data\\x.dat").c_str()));
    EXPECT_EQ(serve(x), "game");

    // Added after the start, in a listed folder and in a folder new to B: not
    // served until the next start.
    tree.file("A\\data\\new.dat", "A");
    tree.file("B\\fresh\\y.dat", "B");
    EXPECT_EQ(serve(tree.path("game\\data\\new.dat")), "game");
    EXPECT_EQ(serve(tree.path("game\\fresh\\y.dat")), "game");
    overlays.restart();
    EXPECT_EQ(serve(tree.path("game\\data\\new.dat")), "A");
    EXPECT_EQ(serve(tree.path("game\\fresh\\y.dat")), "B");
}

TEST_F(OverlayListingTest, RequestsTheListingsCannotJudgeAreLookedUpAsTheSystemDoes) {
    use_overlays({"mod"});
    tree.file("mod\\data\\a long file name.dat", "mod");
    tree.file("game\\data\\a long file name.dat", "game");
    tree.file("mod\\data\\dotted.dat", "mod");
    tree.file("game\\data\\dotted.dat", "game");
    EXPECT_EQ(serve("data\\a long file name.dat"), "mod");  // listed first
    char short_path[MAX_PATH];
    const DWORD n = GetShortPathNameA(tree.path("mod\\data\\a long file name.dat").c_str(),
                                      short_path, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string short_name =
        std::string(short_path).substr(strrchr(short_path, '\\') - short_path + 1);
    if (short_name.find('~') != std::string::npos) {
        SCOPED_TRACE(short_name);
        EXPECT_EQ(serve("data\\" + short_name), "mod");
    }
    EXPECT_EQ(serve("data\\dotted.dat."),
              system_opens(tree.path("mod\\data\\dotted.dat.")) ? "mod" : "game");
}

TEST_F(OverlayListingTest, ManyThreadsLearnAndAskAtOnce) {
    constexpr int kOverlays = 4, kDirs = 24, kThreads = 8, kRounds = 40;
    std::vector<std::string> names;
    for (int o = 0; o < kOverlays; ++o) names.push_back("m" + std::to_string(o));
    for (int d = 0; d < kDirs; ++d) {
        const std::string dir = "d" + std::to_string(d) + "\\";
        tree.file("game\\" + dir + "x.dat", "game");
        // The last-named overlay that has the file wins: overlay d % 5 (none for 4).
        if (d % 5 < kOverlays) tree.file(names[d % 5] + "\\" + dir + "x.dat", names[d % 5]);
    }
    use_overlays(names);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int d = (t * 7 + round) % kDirs;
                const std::string expected = d % 5 < kOverlays ? names[d % 5] : "game";
                if (serve("d" + std::to_string(d) + "\\x.dat") != expected) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
