// The rewrite cache through the replacement file functions: what is served
// again without a rewrite, what is rewritten anew, and that every content goes
// to Destroy exactly once, whoever lets it go last.
#include "intercept/rewrite_cache.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_script.h"
#include "intercept/file_table.h"
#include "intercept/intercept.h"
#include "temp_tree.h"

namespace {

FakeScript::Options without_globals() {
    FakeScript::Options options;
    options.has_globals = false;
    return options;
}

class RewriteCacheTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(create_file_table()); }
    void TearDown() override {
        destroy_file_table();
        set_rewrite_cache_bound(saved_bound_);
        // Every content made went to Destroy, each exactly once.
        std::vector<uintptr_t> made = script.calls().made, destroyed = script.calls().destroyed;
        std::sort(made.begin(), made.end());
        std::sort(destroyed.begin(), destroyed.end());
        EXPECT_EQ(destroyed, made);
    }

    HANDLE open(const std::string& name) {
        return vf_CreateFileA(tree.path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static std::string read_all(HANDLE h) {
        std::string content;
        char buffer[256];
        DWORD got = 0;
        while (vf_ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got != 0) {
            content.append(buffer, got);
        }
        return content;
    }
    std::string serve(const std::string& name) {
        const HANDLE h = open(name);
        if (h == INVALID_HANDLE_VALUE) return "<none>";
        EXPECT_TRUE(g_file_table->contains(reinterpret_cast<uintptr_t>(h)));
        const std::string content = read_all(h);
        EXPECT_TRUE(vf_CloseHandle(h));
        return content;
    }
    size_t rewrites() { return script.calls().modified.size(); }
    // Writes the file and sets its last-write time to `minute` minutes into 2020.
    void write(const std::string& name, const std::string& content, int minute) {
        tree.file(name, content);
        const HANDLE f = CreateFileA(tree.path(name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        SYSTEMTIME when = {2020, 1, 0, 1, 0, static_cast<WORD>(minute), 0, 0};
        FILETIME time;
        SystemTimeToFileTime(&when, &time);
        EXPECT_TRUE(SetFileTime(f, nullptr, nullptr, &time));
        CloseHandle(f);
    }

    TempTree tree;
    FakeScript script{without_globals()};
    uint32_t saved_bound_ = set_rewrite_cache_bound(16u << 20);
};

TEST_F(RewriteCacheTest, AnUnchangedFileIsServedAgainWithoutARewrite) {
    write("x.txt", "0123456789", 1);
    EXPECT_EQ(serve("x.txt"), "<0123456789>");
    EXPECT_TRUE(script.calls().destroyed.empty()) << "the content left the cache at its close";
    // Two handles at once on the one content, each with a position of its own.
    const HANDLE first = open("x.txt");
    const HANDLE second = open("x.txt");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_NE(first, second);
    char three[3];
    DWORD got = 0;
    ASSERT_TRUE(vf_ReadFile(first, three, 3, &got, nullptr));
    EXPECT_EQ(read_all(second), "<0123456789>");
    EXPECT_EQ(read_all(first), "23456789>");
    EXPECT_TRUE(vf_CloseHandle(first));
    EXPECT_TRUE(vf_CloseHandle(second));
    EXPECT_EQ(rewrites(), 1u);
    EXPECT_EQ(script.calls().asked.size(), 3u) << "IsModTextFile is still asked at every open";
}

TEST_F(RewriteCacheTest, AChangedFileIsRewrittenAgain) {
    write("x.txt", "first", 1);
    EXPECT_EQ(serve("x.txt"), "<first>");
    // Same size and time: the cache cannot tell, and serves what it kept.
    write("x.txt", "FIRST", 1);
    EXPECT_EQ(serve("x.txt"), "<first>");
    EXPECT_EQ(rewrites(), 1u);
    // A new size, or a new time, is a new file.
    write("x.txt", "second", 1);
    EXPECT_EQ(serve("x.txt"), "<second>");
    write("x.txt", "SECOND", 2);
    EXPECT_EQ(serve("x.txt"), "<SECOND>");
    EXPECT_EQ(rewrites(), 3u);
    // Another file of the same size and time is another key.
    write("y.txt", "SECOND", 2);
    EXPECT_EQ(serve("y.txt"), "<SECOND>");
    EXPECT_EQ(rewrites(), 4u);
}

TEST_F(RewriteCacheTest, TheSamePathSpelledOtherwiseIsRewrittenForTheScriptsSake) {
    // The script is given the host's path and may answer by it.
    write("x.txt", "text", 1);
    EXPECT_EQ(serve("x.txt"), "<text>");
    EXPECT_EQ(serve("X.TXT"), "<text>");
    EXPECT_EQ(rewrites(), 2u);
}

TEST_F(RewriteCacheTest, TheFileOpenedDecidesNotTheHostsPath) {
    // The same request served from a mod folder, then, once the mod's copy is
    // gone, from the game folder: two files, even of the same size and time.
    char saved_base[MAX_PATH];
    memcpy(saved_base, g_base_directory, MAX_PATH);
    lstrcpynA(g_base_directory, tree.path("game").c_str(), MAX_PATH);
    OverlayList overlays;
    overlays.set({tree.path("mod")});
    write("mod\\x.txt", "mod", 1);
    write("game\\x.txt", "gam", 1);
    const std::string request = tree.path("game\\x.txt");
    auto serve_request = [&] {
        const HANDLE h = vf_CreateFileA(request.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const std::string content = h != INVALID_HANDLE_VALUE ? read_all(h) : "<none>";
        if (h != INVALID_HANDLE_VALUE) vf_CloseHandle(h);
        return content;
    };
    EXPECT_EQ(serve_request(), "<mod>");
    EXPECT_EQ(serve_request(), "<mod>");
    EXPECT_EQ(rewrites(), 1u);
    ASSERT_TRUE(DeleteFileA(tree.path("mod\\x.txt").c_str()));
    EXPECT_EQ(serve_request(), "<gam>");
    EXPECT_EQ(rewrites(), 2u);
    memcpy(g_base_directory, saved_base, MAX_PATH);
}

TEST(RewriteCacheWithGlobals, AScriptWithGlobalsIsRewrittenAtEveryOpen) {
    TempTree tree;
    tree.file("x.txt", "text");
    ASSERT_TRUE(create_file_table());
    FakeScript script;  // declares a global
    for (int i = 0; i < 2; ++i) {
        const HANDLE h = vf_CreateFileA(tree.path("x.txt").c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(vf_CloseHandle(h));
        EXPECT_EQ(script.calls().destroyed.size(), i + 1u) << "destroyed at its close";
    }
    EXPECT_EQ(script.calls().modified.size(), 2u);
    destroy_file_table();
}

TEST_F(RewriteCacheTest, EvictionAtTheBoundLeavesOpenHandlesTheirContent) {
    // Each content is 22 bytes; the bound holds one.
    set_rewrite_cache_bound(30);
    write("a.txt", "aaaaaaaaaaaaaaaaaaaa", 1);
    write("b.txt", "bbbbbbbbbbbbbbbbbbbb", 1);
    const HANDLE a = open("a.txt");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    const uintptr_t a_content = script.calls().made.at(0);
    EXPECT_EQ(serve("b.txt"), "<bbbbbbbbbbbbbbbbbbbb>");  // a, the older, leaves the cache
    EXPECT_TRUE(script.calls().destroyed.empty()) << "an open handle still serves a";
    EXPECT_EQ(read_all(a), "<aaaaaaaaaaaaaaaaaaaa>");
    EXPECT_TRUE(vf_CloseHandle(a));
    EXPECT_EQ(script.calls().destroyed, std::vector<uintptr_t>{a_content});
    // b is still kept, a is made anew.
    EXPECT_EQ(serve("b.txt"), "<bbbbbbbbbbbbbbbbbbbb>");
    EXPECT_EQ(rewrites(), 2u);
    EXPECT_EQ(serve("a.txt"), "<aaaaaaaaaaaaaaaaaaaa>");
    EXPECT_EQ(rewrites(), 3u);
    // A content larger than the bound is never kept.
    write("big.txt", std::string(40, 'x'), 1);
    serve("big.txt");
    serve("big.txt");
    EXPECT_EQ(rewrites(), 5u);
}

TEST_F(RewriteCacheTest, TheLeastRecentlyServedGoesFirst) {
    set_rewrite_cache_bound(50);  // two contents of 22 bytes
    write("a.txt", "aaaaaaaaaaaaaaaaaaaa", 1);
    write("b.txt", "bbbbbbbbbbbbbbbbbbbb", 1);
    write("c.txt", "cccccccccccccccccccc", 1);
    serve("a.txt");
    serve("b.txt");
    serve("a.txt");  // a served after b
    serve("c.txt");  // b goes
    EXPECT_EQ(rewrites(), 3u);
    serve("a.txt");
    EXPECT_EQ(rewrites(), 3u);
    serve("b.txt");
    EXPECT_EQ(rewrites(), 4u);
}

TEST_F(RewriteCacheTest, DetachGivesCachedAndOpenContentsToDestroyOnce) {
    write("a.txt", "a", 1);
    write("b.txt", "b", 1);
    write("c.txt", "c", 1);
    const HANDLE a1 = open("a.txt");
    const HANDLE a2 = open("a.txt");  // the same content as a1
    const HANDLE b = open("b.txt");
    ASSERT_NE(a1, INVALID_HANDLE_VALUE);
    ASSERT_NE(a2, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(vf_CloseHandle(b));    // cached, closed
    EXPECT_EQ(serve("c.txt"), "<c>");  // cached, closed
    EXPECT_EQ(rewrites(), 3u);
    EXPECT_TRUE(script.calls().destroyed.empty());
    destroy_file_table();  // the detach: TearDown checks each went once
    EXPECT_EQ(script.calls().destroyed.size(), 3u);
}

TEST_F(RewriteCacheTest, ManyThreadsShareAndEvict) {
    constexpr int kFiles = 6, kThreads = 8, kRounds = 60;
    set_rewrite_cache_bound(3 * 40);  // about half the files
    for (int f = 0; f < kFiles; ++f) {
        write("f" + std::to_string(f) + ".txt", std::string(30 + f, static_cast<char>('a' + f)), 1);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int f = (t * 5 + round * 7) % kFiles;
                const std::string expected =
                    "<" + std::string(30 + f, static_cast<char>('a' + f)) + ">";
                const HANDLE h = open("f" + std::to_string(f) + ".txt");
                if (h == INVALID_HANDLE_VALUE || read_all(h) != expected) ++wrong;
                if (h != INVALID_HANDLE_VALUE) vf_CloseHandle(h);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LT(rewrites(), size_t{kThreads * kRounds}) << "nothing was served from the cache";
}

}  // namespace
