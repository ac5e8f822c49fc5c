// The replacement file functions, called directly, over real directories:
// overlay lookup, the questions to the script, virtual files served from
// memory, and the last-error value the host sees on each path.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_script.h"
#include "intercept/file_table.h"
#include "intercept/intercept.h"
#include "intercept/overlay_lookup.h"
#include "support/failing_heap.h"
#include "temp_tree.h"

namespace {

// Shift-JIS characters whose trail byte is 0x5C, the path separator.
#define SJIS_HYO "\x95\x5C"  // 表
// Each character is a literal of its own: a hex escape ends with its literal, so letters that
// follow in the next one cannot extend it.
#define SJIS_SO "\x83\x5C"   // ソ
#define SJIS_NO "\x94\x5C"   // 能

// The outcome of one whole open, read and close. The error is the last-error value directly after
// the open, and a failed open leaves the content empty.
struct Served {
    bool valid = false;
    DWORD error = 0;
    bool is_virtual = false;
    std::string content;
};

// Gives each test a temporary tree with an empty "game" folder as the base directory, a FakeScript
// that claims ".txt" files, and a list of overlay folders. The script is a member, so it is still
// installed when TearDown destroys the file table. Base directory and current directory belong to
// the process and are therefore saved and restored.
class FileCallsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The paths below hold Shift-JIS bytes. Only under code page 932 does the system take a
        // 0x5C after a lead byte as part of a character.
        ASSERT_EQ(GetACP(), 932u) << "these tests need code page 932 (LANG=ja_JP.UTF-8)";
        memcpy(saved_base_, g_base_directory, MAX_PATH);
        GetCurrentDirectoryA(MAX_PATH, saved_cwd_);
        ASSERT_TRUE(create_file_table());
        tree.dir("game");
        set_base(tree.path("game"));
    }
    void TearDown() override {
        // Checked before the table is destroyed, which would hide a handle that a test forgot to
        // close.
        EXPECT_EQ(g_file_table->count(), 0u) << "virtual files left open";
        destroy_file_table();
        memcpy(g_base_directory, saved_base_, MAX_PATH);
        SetCurrentDirectoryA(saved_cwd_);
    }

    // Cuts a long path at MAX_PATH - 1 bytes and terminates it, so the global buffer cannot be
    // overrun.
    void set_base(const std::string& path) { lstrcpynA(g_base_directory, path.c_str(), MAX_PATH); }
    // Overlay folders of the tree, named in command-line order.
    void use_overlays(const std::vector<std::string>& relative) {
        std::vector<std::string> full;
        // The order is kept: the folder named last is the first one tried.
        for (const std::string& r : relative) full.push_back(tree.path(r));
        overlays.set(full);
    }

    static HANDLE open(const std::string& path, DWORD access = GENERIC_READ,
                       DWORD disposition = OPEN_EXISTING, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return vf_CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              disposition, flags, nullptr);
    }
    static bool is_virtual(HANDLE h) {
        // A virtual file's handle value is its key in the table; a real handle is not found there.
        return g_file_table->contains(reinterpret_cast<uintptr_t>(h));
    }
    static std::string read_all(HANDLE h, DWORD chunk = 4096) {
        std::string content;
        std::vector<char> buffer(chunk);
        for (;;) {
            // Primed with an impossible count, so a read that succeeds without storing one does
            // not pass for the end of the file.
            DWORD got = 0xDEADBEEF;
            if (!vf_ReadFile(h, buffer.data(), chunk, &got, nullptr) || got == 0) break;
            content.append(buffer.data(), got);
        }
        return content;
    }
    // Opens, reads everything through the replacements and closes.
    static Served serve(const std::string& path, DWORD access = GENERIC_READ,
                        DWORD disposition = OPEN_EXISTING, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        Served s;
        // A value no open is expected to leave: a successful open also has to set the last error,
        // and serve hands that on.
        SetLastError(0xBAD);
        const HANDLE h = open(path, access, disposition, flags);
        // Taken before any other call, since the reads and the close may change it.
        s.error = GetLastError();
        s.valid = h != INVALID_HANDLE_VALUE;
        if (!s.valid) return s;
        s.is_virtual = is_virtual(h);
        s.content = read_all(h);
        EXPECT_TRUE(vf_CloseHandle(h));
        return s;
    }

    TempTree tree;
    FakeScript script;
    OverlayList overlays;

  private:
    char saved_base_[MAX_PATH];
    char saved_cwd_[MAX_PATH];
};

// --- Overlay lookup ---------------------------------------------------------

TEST_F(FileCallsTest, OverlaysAreTriedLastNamedFirstThenTheHostsPath) {
    // The three characters stand for the copies in B, A and the base, with '-' for a missing one.
    // "BA-" has copies in B and A only, and B wins because it is named last. "--." falls through
    // to the host's own path.
    struct Case {
        const char* where;  // which copies exist: B, A, base
        const char* expected;
    } cases[] = {
        {"BA.", "B"}, {"BA-", "B"}, {"-A.", "A"}, {"B-.", "B"}, {"--.", "base"},
    };
    use_overlays({"A", "B"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        if (c.where[0] == 'B') tree.file("B\\data\\x.dat", "B");
        if (c.where[1] == 'A') tree.file("A\\data\\x.dat", "A");
        if (c.where[2] == '.') tree.file("game\\data\\x.dat", "base");
        const Served s = serve(tree.path("game\\data\\x.dat"));
        ASSERT_TRUE(s.valid);
        EXPECT_EQ(s.content, c.expected);
        EXPECT_EQ(s.error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_FALSE(s.is_virtual);
        // All three are removed so that the next case starts empty; deleting a copy that was not
        // made simply fails.
        DeleteFileA(tree.path("B\\data\\x.dat").c_str());
        DeleteFileA(tree.path("A\\data\\x.dat").c_str());
        DeleteFileA(tree.path("game\\data\\x.dat").c_str());
    }
}

TEST_F(FileCallsTest, MissingEverywhereGivesTheSystemsError) {
    use_overlays({"A", "B"});
    // A has the data folder without the file, while neither B nor the base has the folder. The
    // candidates can thus fail with different errors, and the host must see the one its own path
    // gives.
    tree.dir("A\\data");
    const std::string path = tree.path("game\\data\\none.dat");
    SetLastError(0);
    ASSERT_EQ(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    const DWORD system_error = GetLastError();
    const Served s = serve(path);
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.error, system_error);
    // Nothing was opened, so there is nothing to ask the script about.
    EXPECT_TRUE(script.calls().asked.empty());
}

// A relative request is joined to the overlays as if it started at the base directory, even when
// the current directory is elsewhere. Only the last attempt, with the host's own path, depends on
// the current directory.
TEST_F(FileCallsTest, RelativeRequestUsesTheBaseNotTheCurrentDirectory) {
    use_overlays({"A", "B"});
    tree.file("A\\data\\x.dat", "A");
    tree.file("game\\data\\x.dat", "base");
    tree.dir("elsewhere");
    ASSERT_TRUE(SetCurrentDirectoryA(tree.path("elsewhere").c_str()));
    EXPECT_EQ(serve("data\\x.dat").content, "A");
    // Found in no overlay, the relative request is the system's: here the
    // current directory has no data folder.
    DeleteFileA(tree.path("A\\data\\x.dat").c_str());
    EXPECT_FALSE(serve("data\\x.dat").valid);
    ASSERT_TRUE(SetCurrentDirectoryA(tree.path("game").c_str()));
    EXPECT_EQ(serve("data\\x.dat").content, "base");
}

TEST_F(FileCallsTest, RequestsWrittenWithSlashesAreLookedUpInsideTheOverlays) {
    use_overlays({"A"});
    tree.file("A\\data\\" SJIS_SO "\\x.dat", "A");
    tree.file("game\\data\\" SJIS_SO "\\x.dat", "base");
    // Where a wrong join would land: beside A instead of inside it.
    tree.file("data\\" SJIS_SO "\\x.dat", "wrong");
    std::string slashes = tree.path();  // ASCII only
    // A change byte by byte is right only for ASCII: it would also turn the 0x5C inside a
    // Shift-JIS character into '/'. The folder with such a character is therefore appended
    // afterwards.
    for (char& c : slashes) c = c == '\\' ? '/' : c;
    slashes += "/game/data/" SJIS_SO "/x.dat";
    const std::string mixed = tree.path("game") + "/data\\" SJIS_SO "/x.dat";
    for (const std::string& request : {slashes, mixed, std::string("data/" SJIS_SO "/x.dat")}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(serve(request).content, "A");
    }
}

// Relative to the base the request is "..\other\y.dat". Joined to mods\B this gives
// mods\other\y.dat, a place beside the overlay folders and not inside them.
TEST_F(FileCallsTest, RequestOutsideTheBaseIsLookedUpBesideTheOverlays) {
    use_overlays({"mods\\A", "mods\\B"});
    tree.file("other\\y.dat", "other");
    tree.file("mods\\other\\y.dat", "beside the overlays");
    tree.file("mods\\B\\other\\y.dat", "wrong: inside B");
    EXPECT_EQ(serve(tree.path("other\\y.dat")).content, "beside the overlays");
}

// No relative path leads from one drive to another, so the overlays are passed over even though B
// holds a file of the same relative name. The script is still asked, and the file is rewritten.
TEST_F(FileCallsTest, AnotherDriveIsOpenedDirectly) {
    TempTree on_z("Z:\\tmp\\");
    on_z.file("data\\x.txt", "on Z");
    use_overlays({"A", "B"});
    tree.file("B\\data\\x.txt", "B");
    const std::string path = on_z.path("data\\x.txt");
    const Served s = serve(path);
    EXPECT_EQ(s.content, "<on Z>");
    EXPECT_EQ(script.calls().asked, std::vector<std::string>{path});
}

// The file comes from B, but the script sees the path the host asked for, in the question and in
// the rewrite alike. The size 1 is that of B's content, not the 4 bytes of the base copy. After
// the close, what was destroyed equals what was made: one block, once.
TEST_F(FileCallsTest, ScriptIsAskedWithTheHostsPathForAnOverlayFile) {
    use_overlays({"A", "B"});
    tree.file("B\\data\\x.txt", "B");
    tree.file("game\\data\\x.txt", "base");
    const std::string path = tree.path("game\\data\\x.txt");
    const Served s = serve(path);
    EXPECT_TRUE(s.is_virtual);
    EXPECT_EQ(s.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(s.content, "<B>");
    EXPECT_EQ(script.calls().asked, std::vector<std::string>{path});
    EXPECT_EQ(script.calls().modified, std::vector<std::string>{path});
    EXPECT_EQ(script.calls().modified_sizes, std::vector<uint32_t>{1});
    EXPECT_TRUE(script.calls().slack_was_zero);
    EXPECT_EQ(script.calls().destroyed, script.calls().made);
}

// --- Access ----------------------------------------------------------------

TEST_F(FileCallsTest, WriteOpenSkipsOverlaysButStillAsksTheScript) {
    use_overlays({"A", "B"});
    tree.file("B\\data\\x.txt", "B");
    tree.file("game\\data\\x.txt", "base");
    const std::string path = tree.path("game\\data\\x.txt");
    for (DWORD access : {DWORD{GENERIC_WRITE}, DWORD{GENERIC_READ | GENERIC_WRITE}}) {
        SCOPED_TRACE(access);
        // Written anew for each access, because the pass before left "Wase" in it.
        tree.file("game\\data\\x.txt", "base");
        // Clears the record, so the single question expected below belongs to this pass.
        script.calls() = ScriptCalls{};
        const HANDLE h = open(path, access);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_FALSE(is_virtual(h));
        EXPECT_EQ(script.calls().asked, std::vector<std::string>{path});
        EXPECT_TRUE(script.calls().modified.empty());
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(h, "W", 1, &written, nullptr));
        if (access & GENERIC_READ) {
            // The handle is a real one, so the seek goes to the system. Back at the start, the one
            // byte written has replaced the 'b' of "base".
            ASSERT_EQ(vf_SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
            EXPECT_EQ(read_all(h), "Wase");
        }
        EXPECT_TRUE(vf_CloseHandle(h));
        EXPECT_EQ(tree.read("game\\data\\x.txt"), "Wase");
        EXPECT_EQ(tree.read("B\\data\\x.txt"), "B");
    }
}

TEST_F(FileCallsTest, OnlyAccessThatCannotChangeTheFileLooksInOverlays) {
    // Any right that could change or delete the file keeps the open away from the overlays, even
    // next to GENERIC_READ. FILE_READ_DATA alone reads from the overlay but is not rewritten; the
    // rewritten cases all include GENERIC_READ. GENERIC_ALL and MAXIMUM_ALLOWED may include write
    // access and count as such.
    struct Case {
        const char* what;
        DWORD access;
        bool from_overlay;
        bool rewritten;
    } cases[] = {
        {"GENERIC_READ", GENERIC_READ, true, true},
        {"FILE_READ_DATA", FILE_READ_DATA, true, false},
        {"GENERIC_READ | FILE_READ_ATTRIBUTES | SYNCHRONIZE",
         GENERIC_READ | FILE_READ_ATTRIBUTES | SYNCHRONIZE, true, true},
        {"GENERIC_READ | FILE_WRITE_DATA", GENERIC_READ | FILE_WRITE_DATA, false, false},
        {"GENERIC_READ | FILE_APPEND_DATA", GENERIC_READ | FILE_APPEND_DATA, false, false},
        {"GENERIC_READ | FILE_WRITE_ATTRIBUTES", GENERIC_READ | FILE_WRITE_ATTRIBUTES, false,
         false},
        {"GENERIC_READ | DELETE", GENERIC_READ | DELETE, false, false},
        {"GENERIC_ALL", GENERIC_ALL, false, false},
        {"MAXIMUM_ALLOWED", MAXIMUM_ALLOWED, false, false},
    };
    use_overlays({"A", "B"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copies differ in length, 14 bytes against 4, so the size alone tells which one was
        // opened, even through a handle that may not read.
        tree.file("B\\data\\x.txt", "from B, longer");
        tree.file("game\\data\\x.txt", "base");
        const HANDLE h = vf_CreateFileA(tree.path("game\\data\\x.txt").c_str(), c.access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(is_virtual(h), c.rewritten);
        if (c.rewritten) {
            EXPECT_EQ(read_all(h), "<from B, longer>");
        } else {
            EXPECT_EQ(GetFileSize(h, nullptr), c.from_overlay ? 14u : 4u);
        }
        EXPECT_TRUE(vf_CloseHandle(h));
        EXPECT_EQ(tree.read("B\\data\\x.txt"), "from B, longer");
    }
}

// Access 0 can only query the file, so it may see the overlay's copy. The script is asked about
// the path, but its modify function is not called.
TEST_F(FileCallsTest, AccessZeroLooksInOverlaysButIsNeverRewritten) {
    use_overlays({"A", "B"});
    tree.file("B\\data\\x.txt", "from B, longer");
    tree.file("game\\data\\x.txt", "base");
    const HANDLE h = open(tree.path("game\\data\\x.txt"), 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(is_virtual(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 14u);  // B's copy
    EXPECT_EQ(script.calls().asked.size(), 1u);
    EXPECT_TRUE(script.calls().modified.empty());
    EXPECT_TRUE(vf_CloseHandle(h));
}

// --- Creation dispositions -------------------------------------------------

TEST_F(FileCallsTest, OverlayCandidatesOnlyOpenFilesThatExist) {
    // An overlay copy is used only by a disposition that leaves an existing file as it is,
    // OPEN_EXISTING or OPEN_ALWAYS, and not with delete-on-close. Dispositions that create or
    // truncate act on the host's path. OPEN_ALWAYS reports ERROR_ALREADY_EXISTS for a copy found
    // in B too, as the system does for a file that was there.
    struct Case {
        const char* what;
        DWORD disposition;
        DWORD flags;
        bool in_b, in_base;
        bool valid;
        const char* served;
        DWORD error;
        const char* base_after;  // the base copy afterwards
    } cases[] = {
        {"OPEN_EXISTING found in B", OPEN_EXISTING, 0, true, true, true, "B", ERROR_SUCCESS,
         "base"},
        {"OPEN_ALWAYS found in B", OPEN_ALWAYS, 0, true, true, true, "B", ERROR_ALREADY_EXISTS,
         "base"},
        {"OPEN_ALWAYS only in the base", OPEN_ALWAYS, 0, false, true, true, "base",
         ERROR_ALREADY_EXISTS, "base"},
        {"OPEN_ALWAYS nowhere creates it in the base only", OPEN_ALWAYS, 0, false, false, true, "",
         ERROR_SUCCESS, ""},
        {"CREATE_ALWAYS truncates the base, not B", CREATE_ALWAYS, 0, true, true, true, "",
         ERROR_ALREADY_EXISTS, ""},
        {"CREATE_ALWAYS nowhere creates it in the base", CREATE_ALWAYS, 0, false, false, true, "",
         ERROR_SUCCESS, ""},
        {"CREATE_NEW creates it in the base, not B", CREATE_NEW, 0, true, false, true, "",
         ERROR_SUCCESS, ""},
        {"CREATE_NEW fails on the base copy", CREATE_NEW, 0, true, true, false, "",
         ERROR_FILE_EXISTS, "base"},
        {"delete-on-close goes to the base", OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, true, true,
         true, "base", ERROR_SUCCESS, "<missing>"},
    };
    use_overlays({"A", "B"});
    // With this folder present, a file wrongly created in overlay A would succeed and be seen by
    // the check below.
    tree.dir("A\\data");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(tree.path("B\\data\\d.dat").c_str());
        DeleteFileA(tree.path("game\\data\\d.dat").c_str());
        if (c.in_b) tree.file("B\\data\\d.dat", "B");
        if (c.in_base) tree.file("game\\data\\d.dat", "base");
        const Served s = serve(tree.path("game\\data\\d.dat"), GENERIC_READ, c.disposition,
                               FILE_ATTRIBUTE_NORMAL | c.flags);
        EXPECT_EQ(s.valid, c.valid);
        EXPECT_EQ(s.error, c.error);
        if (c.valid) {
            EXPECT_EQ(s.content, c.served);
        }
        // tree.read gives "<missing>" for a file that does not exist, which keeps it apart from an
        // empty one.
        EXPECT_EQ(tree.read("B\\data\\d.dat"), c.in_b ? "B" : "<missing>");
        EXPECT_EQ(tree.read("A\\data\\d.dat"), "<missing>");
        EXPECT_EQ(tree.read("game\\data\\d.dat"), c.base_after);
    }
}

TEST_F(FileCallsTest, TruncateExistingNeverTouchesAnOverlayFile) {
    use_overlays({"A", "B"});
    tree.file("B\\data\\d.dat", "B");
    tree.file("game\\data\\d.dat", "base");
    const std::string path = tree.path("game\\data\\d.dat");
    // Whatever the system makes of a read-only truncation, the module's answer
    // is the same as the system's for the host's own path.
    SetLastError(0);
    const HANDLE h = open(path, GENERIC_READ, TRUNCATE_EXISTING);
    // Read before the checks and the close, which could replace it.
    const DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) {
        EXPECT_FALSE(is_virtual(h));
        vf_CloseHandle(h);
    }
    // The first open may have emptied the file; the direct call must start from the same state.
    tree.file("game\\data\\d.dat", "base");
    SetLastError(0);
    const HANDLE direct =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(GetLastError(), error);
    EXPECT_EQ(direct != INVALID_HANDLE_VALUE, h != INVALID_HANDLE_VALUE);
    if (direct != INVALID_HANDLE_VALUE) CloseHandle(direct);
    EXPECT_EQ(tree.read("B\\data\\d.dat"), "B");
}

// --- Virtual files ---------------------------------------------------------

class VirtualFileTest : public FileCallsTest {
  protected:
    void SetUp() override {
        FileCallsTest::SetUp();
        tree.file("game\\x.txt", "0123456789");
        handle = open(tree.path("game\\x.txt"));
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(is_virtual(handle));
    }
    void TearDown() override {
        // Closed before the base class checks that no virtual file is left open. A test that
        // closes the handle itself sets it to INVALID_HANDLE_VALUE.
        if (handle != INVALID_HANDLE_VALUE) vf_CloseHandle(handle);
        FileCallsTest::TearDown();
    }
    HANDLE handle = INVALID_HANDLE_VALUE;  // serves "<0123456789>", 12 bytes
};

// The system's answers, as the host tests compare them on a real file.
TEST_F(VirtualFileTest, SeeksAndReads) {
    constexpr DWORD kUnchanged = 0xBAD;
    struct Step {
        DWORD method;
        LONG distance;
        DWORD result;
        DWORD error;  // the last error after the seek
        DWORD to_read;
        const char* got;
    } steps[] = {
        {FILE_END, 0, 12, kUnchanged, 5, ""},
        {FILE_BEGIN, 3, 3, kUnchanged, 4, "2345"},
        {FILE_CURRENT, -2, 5, kUnchanged, 3, "456"},
        {FILE_CURRENT, 0, 8, kUnchanged, 0, ""},
        {FILE_END, -1, 11, kUnchanged, 5, ">"},
        {FILE_BEGIN, 20, 20, kUnchanged, 5, ""},
        {7, 1000, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 1, ""},  // still at 20
        {FILE_BEGIN, 0, 0, kUnchanged, 1, "<"},
        {FILE_BEGIN, -1, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 3, "012"},
        {FILE_CURRENT, -5, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK, 2, "34"},
        {FILE_BEGIN, 0, 0, kUnchanged, 100, "<0123456789>"},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        SetLastError(kUnchanged);
        EXPECT_EQ(vf_SetFilePointer(handle, s.distance, nullptr, s.method), s.result);
        EXPECT_EQ(GetLastError(), s.error);
        char buffer[128];
        memset(buffer, 0xFF, sizeof buffer);
        DWORD got = 0xDEADBEEF;
        EXPECT_TRUE(vf_ReadFile(handle, buffer, s.to_read, &got, nullptr));
        ASSERT_EQ(got, strlen(s.got));
        EXPECT_EQ(std::string(buffer, got), s.got);
        EXPECT_EQ(static_cast<unsigned char>(buffer[got]), 0xFFu) << "wrote past the count";
    }
    // The high part is the distance's, and receives the position's.
    LONG high = 1;
    SetLastError(kUnchanged);
    EXPECT_EQ(vf_SetFilePointer(handle, 2, &high, FILE_BEGIN), 2u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(GetLastError(), kUnchanged);
    DWORD got = 0xDEADBEEF;
    char byte;
    EXPECT_TRUE(vf_ReadFile(handle, &byte, 1, &got, nullptr));
    EXPECT_EQ(got, 0u) << "4 GB and 2 bytes in: past the end";
    high = 0;
    EXPECT_EQ(vf_SetFilePointer(handle, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR)) << "a position, not a failure";
    high = -1;
    EXPECT_EQ(vf_SetFilePointer(handle, 0, &high, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(high, -1);
}

TEST_F(VirtualFileTest, ChunkedReadsDeliverExactlyTheContentThenZeroBytes) {
    std::string content;
    for (;;) {
        char buffer[5];
        DWORD got = 0xDEADBEEF;
        ASSERT_TRUE(vf_ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
        if (got == 0) break;
        ASSERT_LE(got, sizeof buffer);
        content.append(buffer, got);
    }
    EXPECT_EQ(content, "<0123456789>");
    DWORD got = 0xDEADBEEF;
    EXPECT_TRUE(vf_ReadFile(handle, nullptr, 0, &got, nullptr));
    EXPECT_EQ(got, 0u);
    // Nothing left to copy, but no buffer for what was asked: refused, as the
    // system refuses it.
    got = 0xDEADBEEF;
    EXPECT_FALSE(vf_ReadFile(handle, nullptr, 10, &got, nullptr));
    EXPECT_EQ(got, 0u);
}

TEST_F(VirtualFileTest, ReadWithoutCountPointerAndIntoNoBuffer) {
    char buffer[4] = {};
    // The count pointer may be null; the bytes are delivered and the position still moves by 2.
    EXPECT_TRUE(vf_ReadFile(handle, buffer, 2, nullptr, nullptr));
    EXPECT_EQ(std::string(buffer, 2), "<0");
    SetLastError(0);
    DWORD got = 0xDEADBEEF;
    // Here bytes would have to be copied, so the null buffer fails with ERROR_NOACCESS and not
    // with a crash. The position stays at 2, and the next read gives "12".
    EXPECT_FALSE(vf_ReadFile(handle, nullptr, 2, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    EXPECT_TRUE(vf_ReadFile(handle, buffer, 2, &got, nullptr));
    EXPECT_EQ(std::string(buffer, 2), "12");  // the failed read moved nothing
}

TEST_F(VirtualFileTest, FileTypeIsDiskAndOtherHandlesGoToTheSystem) {
    EXPECT_EQ(vf_GetFileType(handle), static_cast<DWORD>(FILE_TYPE_DISK));
    // A pipe handle is not in the file table, so type, read and close all have to be passed on to
    // the system.
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    EXPECT_EQ(vf_GetFileType(read_end), static_cast<DWORD>(FILE_TYPE_PIPE));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(write_end, "pipe", 4, &written, nullptr));
    char buffer[8];
    DWORD got = 0;
    EXPECT_TRUE(vf_ReadFile(read_end, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "pipe");
    EXPECT_TRUE(vf_CloseHandle(read_end));
    EXPECT_TRUE(vf_CloseHandle(write_end));
}

// The first close removes the table entry and hands the content to Destroy. After that the value
// is just an unknown handle, which the system rejects, and Destroy must not run a second time.
TEST_F(VirtualFileTest, SecondCloseReachesTheSystem) {
    const uintptr_t content = script.calls().made.at(0);
    EXPECT_TRUE(vf_CloseHandle(handle));
    EXPECT_EQ(script.calls().destroyed, std::vector<uintptr_t>{content});
    SetLastError(0);
    EXPECT_FALSE(vf_CloseHandle(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(script.calls().destroyed.size(), 1u);
    // Nor are the other calls served from memory any more.
    DWORD got = 0;
    char buffer[4];
    EXPECT_FALSE(vf_ReadFile(handle, buffer, 4, &got, nullptr));
    EXPECT_NE(vf_GetFileType(handle), static_cast<DWORD>(FILE_TYPE_DISK));
    // Keeps TearDown from closing the value once more.
    handle = INVALID_HANDLE_VALUE;
}

TEST_F(VirtualFileTest, TwoOpensOfTheSameFileAreIndependent) {
    const HANDLE second = open(tree.path("game\\x.txt"));
    ASSERT_TRUE(is_virtual(second));
    EXPECT_NE(second, handle);
    // The fake script has a global variable, which keeps rewrites out of the cache, so the second
    // open runs the modify function again and gets a block of its own.
    EXPECT_EQ(script.calls().modified.size(), 2u);
    char buffer[3];
    DWORD got = 0;
    ASSERT_TRUE(vf_ReadFile(handle, buffer, 3, &got, nullptr));
    EXPECT_EQ(read_all(second), "<0123456789>");
    // The first handle had read 3 bytes; reading the second to its end did not move it.
    EXPECT_EQ(read_all(handle), "23456789>");
    EXPECT_TRUE(vf_CloseHandle(second));
    // Closing the second handle destroys its content only; the first one's is still in use.
    EXPECT_EQ(script.calls().destroyed, std::vector<uintptr_t>{script.calls().made.at(1)});
}

TEST_F(VirtualFileTest, HandleIsTheContentsAddress) {
    // Holds as long as that value is not already in use as a handle.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle), script.calls().made.at(0));
}

TEST_F(FileCallsTest, ServedVirtualOpenLeavesTheLastErrorOfTheRealOpen) {
    tree.file("game\\x.txt", "0123456789");
    struct Case {
        // The fake script's functions leave 0x5C5C as the last error. The host must see the value
        // of the real open instead, which for OPEN_ALWAYS on an existing file is
        // ERROR_ALREADY_EXISTS.
        DWORD disposition;
        DWORD error;
    } cases[] = {{OPEN_EXISTING, ERROR_SUCCESS}, {OPEN_ALWAYS, ERROR_ALREADY_EXISTS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        const Served s = serve(tree.path("game\\x.txt"), GENERIC_READ, c.disposition);
        EXPECT_TRUE(s.is_virtual);
        EXPECT_EQ(s.error, c.error);
    }
}

TEST_F(FileCallsTest, HandleIsTheNextFreeValueWhenTheAddressIsTaken) {
    // Every open is given the same static block: its address is taken after
    // the first open, so the next opens get the next free values.
    script.set_mode(ModifyMode::kFixed);
    tree.file("game\\x.txt", "0123456789");
    const uintptr_t fixed = FakeScript::fixed_block();
    HANDLE handles[3];
    for (HANDLE& h : handles) h = open(tree.path("game\\x.txt"));
    for (uintptr_t i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<uintptr_t>(handles[i]), fixed + i);
    EXPECT_EQ(read_all(handles[2]), FakeScript::fixed_content());
    EXPECT_TRUE(vf_CloseHandle(handles[1]));
    // The value freed by closing the middle handle is the first free one from the address on, so
    // it is given out again.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(open(tree.path("game\\x.txt"))), fixed + 1);
    for (uintptr_t i = 0; i < 3; ++i)
        EXPECT_TRUE(vf_CloseHandle(reinterpret_cast<HANDLE>(fixed + i)));
    // Four opens took place, so there are four calls, each with the address of the content and not
    // with the handle's value, which is up to 2 higher.
    EXPECT_EQ(script.calls().destroyed, (std::vector<uintptr_t>{fixed, fixed, fixed, fixed}));
}

// --- What the script may leave out or give back -----------------------------

TEST_F(FileCallsTest, ModifyGivingNothingServesTheFileUnrewritten) {
    script.set_mode(ModifyMode::kNull);
    tree.file("game\\x.txt", "0123456789");
    // Created after the fixture's file table, so the count covers only what this open allocates.
    FailingHeap heap;
    const Served s = serve(tree.path("game\\x.txt"));
    ASSERT_TRUE(s.valid);
    EXPECT_FALSE(s.is_virtual);
    // The file had already been read whole for the script, so it has to be set back to its start
    // before the host gets the handle.
    EXPECT_EQ(s.content, "0123456789");  // from the start
    EXPECT_EQ(s.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(script.calls().modified.size(), 1u);
    EXPECT_EQ(heap.outstanding(), 0) << "the content block was not given back";
}

// The script stores an end one byte before the block it returns, which cannot give a length. The
// open falls back to the real file, but the block still belongs to the script and must go to its
// Destroy once.
TEST_F(FileCallsTest, ModifyWithAnEndBeforeItsStartServesUnrewrittenAndDestroysTheBlock) {
    script.set_mode(ModifyMode::kBadEnd);
    tree.file("game\\x.txt", "0123456789");
    const Served s = serve(tree.path("game\\x.txt"));
    EXPECT_FALSE(s.is_virtual);
    EXPECT_EQ(s.content, "0123456789");
    EXPECT_EQ(script.calls().destroyed, script.calls().made);
}

// The script returns the content block it was given, changed in place. The module must then not
// free its input after the rewrite: the block is being served and is freed by Destroy at the
// close. An early release would show as 0xDD bytes, a missing one as a count above 0.
TEST_F(FileCallsTest, ModifyGivingBackItsInputServesItAndDestroysItOnce) {
    script.set_mode(ModifyMode::kInPlace);
    tree.file("game\\x.txt", "0123456789");
    FailingHeap heap;  // poisons what is freed: serving a freed block would show
    const Served s = serve(tree.path("game\\x.txt"));
    EXPECT_TRUE(s.is_virtual);
    EXPECT_EQ(s.content, "#123456789");
    ASSERT_EQ(script.calls().made.size(), 1u);
    EXPECT_EQ(script.calls().destroyed, script.calls().made);
    EXPECT_EQ(heap.outstanding(), 0) << "the block was freed twice or not at all";
}

// A size of 0 is no reason to skip the script: it still gets a block with the 10 zero bytes and
// may add content of its own, here two bytes.
TEST_F(FileCallsTest, EmptyFileIsRewrittenToo) {
    tree.file("game\\empty.txt", "");
    const Served s = serve(tree.path("game\\empty.txt"));
    EXPECT_TRUE(s.is_virtual);
    EXPECT_EQ(s.content, "<>");
    EXPECT_EQ(script.calls().modified_sizes, std::vector<uint32_t>{0});
    EXPECT_TRUE(script.calls().slack_was_zero);
}

TEST_F(FileCallsTest, ClaimedFileThatCannotBeSeekedIsServedUnrewritten) {
    // A named pipe the script claims by its name: it has no size to read whole.
    const char* name = "\\\\.\\pipe\\vesk2-intercept-test.txt";
    const HANDLE server =
        CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // The client opens the reading end. The name ends in ".txt", so the script claims it, but the
    // modify function can only be called with a whole content, which a pipe cannot give in
    // advance.
    const HANDLE client = open(name);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(is_virtual(client));
    EXPECT_EQ(script.calls().asked, std::vector<std::string>{name});
    EXPECT_TRUE(script.calls().modified.empty());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(server, "piped", 5, &written, nullptr));
    char buffer[8];
    DWORD got = 0;
    EXPECT_TRUE(vf_ReadFile(client, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "piped");
    // The host holds the real pipe handle, so the type is that of a pipe and not the disk type of
    // a virtual file.
    EXPECT_EQ(vf_GetFileType(client), static_cast<DWORD>(FILE_TYPE_PIPE));
    EXPECT_TRUE(vf_CloseHandle(client));
    CloseHandle(server);
}

// The first pass has a script without IsModTextFile, the second no script at all. Both must open
// the real file and leave the file table empty.
TEST(FileCallsWithoutScript, NoIsModTextFileOrNoScriptMeansNotRewritten) {
    TempTree tree;
    tree.file("x.txt", "plain");
    ASSERT_TRUE(create_file_table());
    FakeScript::Options options;
    options.has_is_mod_text_file = false;
    for (int no_script = 0; no_script < 2; ++no_script) {
        SCOPED_TRACE(no_script);
        FakeScript script(options);
        // The FakeScript's destructor puts the earlier pointer back at the end of the pass, so the
        // null does not outlast it.
        if (no_script) g_script_compiler = nullptr;
        const HANDLE h = vf_CreateFileA(tree.path("x.txt").c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(g_file_table->count(), 0u);
        char buffer[16];
        DWORD got = 0;
        EXPECT_TRUE(vf_ReadFile(h, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(std::string(buffer, got), "plain");
        EXPECT_TRUE(vf_CloseHandle(h));
        EXPECT_TRUE(script.calls().asked.empty());
    }
    destroy_file_table();
}

// --- Lack of memory ---------------------------------------------------------

TEST_F(FileCallsTest, LackOfMemoryFailsTheOpenWithoutAHalfMadeEntry) {
    // The content block is the file's 10 bytes plus 10 zeroed ones, and without it the script's
    // modify function is not reached. The VirtualFile record is allocated after the rewrite, so at
    // that point a finished block exists and has to go to Destroy before the open fails.
    struct Case {
        const char* what;
        bool resize;
        size_t size;
        bool zeroed;
        bool modify_called;
        long outstanding;  // blocks left with the table afterwards
    } cases[] = {
        {"content block", false, 10 + 10, true, false, 0},
        {"the virtual file's record", false, sizeof(VirtualFile), false, true, 0},
    };
    tree.file("game\\x.txt", "0123456789");
    const std::string path = tree.path("game\\x.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.calls() = ScriptCalls{};
        {
            // The inner scope removes the hooks before the file is opened again below, so that
            // open runs on the ordinary heap.
            FailingHeap heap;
            heap.fail_alloc(c.size, c.zeroed);
            SetLastError(0);
            EXPECT_EQ(open(path), INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
            EXPECT_TRUE(heap.failed());
            EXPECT_EQ(g_file_table->count(), 0u);
            EXPECT_EQ(!script.calls().modified.empty(), c.modify_called);
            // In the first case both lists are empty; in the second the one block made is also the
            // one destroyed.
            EXPECT_EQ(script.calls().destroyed, script.calls().made);
            EXPECT_EQ(heap.outstanding(), c.outstanding);
        }
        // The real file was closed: nothing holds it open.
        EXPECT_TRUE(DeleteFileA(path.c_str()));
        tree.file("game\\x.txt", "0123456789");
        // And the table still works.
        const Served s = serve(path);
        EXPECT_EQ(s.content, "<0123456789>");
    }
}

// Without this block the script cannot be entered at all, so it does not record a question. Unlike
// a lack of memory for the content, this does not fail the open: the host gets the real file.
TEST_F(FileCallsTest, CallThatCannotBeSetUpCountsAsNotRewritten) {
    tree.file("game\\x.txt", "0123456789");
    FailingHeap heap;
    heap.fail_alloc(24, true);  // the save block of the call to IsModTextFile
    const Served s = serve(tree.path("game\\x.txt"));
    EXPECT_TRUE(heap.failed());
    ASSERT_TRUE(s.valid);
    EXPECT_FALSE(s.is_virtual);
    EXPECT_EQ(s.content, "0123456789");
    EXPECT_TRUE(script.calls().asked.empty());
}

// --- Path lengths -------------------------------------------------------------

std::string padded_name(size_t length) {
    return std::string(length, 'p');
}

TEST(OverlayCandidate, JoinsThatDoNotFitAreSkipped) {
    // The directory is "C:\" plus padding, and one separator joins it to these 10 bytes. For a
    // joined length of 259 the padding is 259 - 1 - 10 - 3 = 245, and with the terminator the path
    // fills all 260 bytes of MAX_PATH.
    const std::string relative = "data\\x.dat";  // 10 bytes
    // directory + '\' + relative: fits with its terminator up to 259 bytes.
    for (size_t joined : {257u, 258u, 259u, 260u, 261u}) {
        SCOPED_TRACE(joined);
        const std::string directory = "C:\\" + padded_name(joined - 1 - relative.size() - 3);
        char full[MAX_PATH];
        // Filled with 0xFF so that a missing terminator shows; a join that does not fit must leave
        // an empty string.
        memset(full, 0xFF, sizeof full);
        const bool fits = joined <= 259;
        ASSERT_EQ(overlay_candidate(directory.c_str(), relative.c_str(), full), fits);
        if (fits) {
            EXPECT_EQ(std::string(full), directory + "\\" + relative);
        } else {
            EXPECT_EQ(full[0], '\0');
        }
    }
}

TEST(OverlayCandidate, UnterminatedOrMissingDirectoryIsSkipped) {
    // No terminator within MAX_PATH bytes means that this is not a usable folder name. It is
    // refused, as is a null pointer, and must not be read beyond its end.
    char unterminated[MAX_PATH];
    memset(unterminated, 'a', sizeof unterminated);
    char full[MAX_PATH];
    EXPECT_FALSE(overlay_candidate(unterminated, "x", full));
    EXPECT_FALSE(overlay_candidate(nullptr, "x", full));
}

TEST(OverlayCandidate, CanonicalisesAndKeepsShiftJisTrailBytes) {
    // ".." has to remove one whole folder name. In a name made of characters that end in 0x5C, a
    // search for the separator by bytes would stop inside the name and leave part of it behind. A
    // directory that already ends in a separator gets no second one.
    struct Case {
        const char* directory;
        const char* relative;
        const char* expected;
    } cases[] = {
        {"D:\\B", "..\\Other\\x.txt", "D:\\Other\\x.txt"},
        {"D:\\B\\", "data\\x.txt", "D:\\B\\data\\x.txt"},
        {"D:\\" SJIS_HYO, "data\\" SJIS_SO ".txt", "D:\\" SJIS_HYO "\\data\\" SJIS_SO ".txt"},
        {"D:\\" SJIS_HYO SJIS_SO SJIS_NO, "..\\x", "D:\\x"},
        {"D:\\a\\" SJIS_NO, "..\\" SJIS_NO "\\x", "D:\\a\\" SJIS_NO "\\x"},
    };
    ASSERT_EQ(GetACP(), 932u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        char full[MAX_PATH];
        ASSERT_TRUE(overlay_candidate(c.directory, c.relative, full));
        EXPECT_STREQ(full, c.expected);
    }
}

TEST(RelativeToBase, Cases) {
    // A null relative path means that only the result and the terminator are checked. The length
    // limit applies to the request as written: "C:\Game\" is 8 bytes, so 251 more make 259 and
    // fit, while 252 make 260 and are refused, although the relative part alone would be short
    // enough. An empty base still serves relative requests, which need no comparison with it.
    struct Case {
        const char* base;
        std::string requested;
        bool found;
        const char* relative;
    } cases[] = {
        {"C:\\Game", "data\\x.txt", true, "data\\x.txt"},
        {"C:\\Game", "C:\\Game\\data\\x.txt", true, "data\\x.txt"},
        {"C:\\Game", "C:\\Other\\x.txt", true, "..\\Other\\x.txt"},
        {"C:\\Game", "C:/Game/data/x.txt", true, "data\\x.txt"},
        {"C:\\Game", "C:\\Game/data\\x.txt", true, "data\\x.txt"},
        {"C:\\Game", "data/x.txt", true, "data\\x.txt"},
        {"C:\\Game", "C:/Other/x.txt", true, "..\\Other\\x.txt"},
        {"C:\\Game", "D:\\Game\\x.txt", false, ""},
        {"C:\\Game", "", false, ""},
        {"", "C:\\Game\\x.txt", false, ""},
        {"", "x.txt", true, "x.txt"},
        {"C:\\Game", std::string(259, 'r'), true, nullptr},
        {"C:\\Game", std::string(260, 'r'), false, ""},
        {"C:\\Game", "C:\\Game\\" + std::string(251, 'r'), true, nullptr},
        {"C:\\Game", "C:\\Game\\" + std::string(252, 'r'), false, ""},
        // 表 ends in 0x5C: Game表x is a sibling of Game表, not a folder "x" in it.
        {"C:\\Game" SJIS_HYO, "C:\\Game" SJIS_HYO "x\\d.txt", true, "..\\Game" SJIS_HYO "x\\d.txt"},
        {"C:\\Game" SJIS_HYO, "C:\\Game" SJIS_HYO "\\" SJIS_SO ".txt", true, SJIS_SO ".txt"},
    };
    ASSERT_EQ(GetACP(), 932u);
    char saved[MAX_PATH];
    memcpy(saved, g_base_directory, MAX_PATH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested.substr(0, 40));
        lstrcpynA(g_base_directory, c.base, MAX_PATH);
        char relative[MAX_PATH];
        memset(relative, 0xFF, sizeof relative);
        ASSERT_EQ(relative_to_base(c.requested.c_str(), relative), c.found);
        // The output has to be terminated within its block on failure as well, where it is empty.
        ASSERT_LT(strnlen(relative, MAX_PATH), static_cast<size_t>(MAX_PATH));
        if (c.relative != nullptr) {
            EXPECT_STREQ(relative, c.relative);
        }
    }
    // A base directory without a terminator is never read past its block.
    memset(g_base_directory, 'b', MAX_PATH);
    char relative[MAX_PATH];
    EXPECT_FALSE(relative_to_base("C:\\Game\\x.txt", relative));
    // A relative request is taken as it stands, so the unusable base does not matter.
    EXPECT_TRUE(relative_to_base("x.txt", relative));
    memcpy(g_base_directory, saved, MAX_PATH);
}

TEST_F(FileCallsTest, OverlayFoldersUpToTheLimitAreUsedAndLongerOnesSkipped) {
    // game\data\x.dat relative "data\x.dat" (10 bytes) joined to the folder.
    tree.file("game\\data\\x.dat", "base");
    for (size_t joined : {258u, 259u, 260u}) {
        SCOPED_TRACE(joined);
        // Takes off the 10 bytes of "data\x.dat" and the separator before them: for 259 the folder
        // is 248 bytes long.
        const size_t folder_length = joined - 11;
        std::string folder = tree.path("L");
        folder += "\\" + padded_name(folder_length - folder.size() - 1);
        ASSERT_EQ(folder.size(), folder_length);
        const std::string relative_folder = folder.substr(tree.path().size() + 1);
        tree.file(relative_folder + "\\data\\x.dat", "long");
        // Makes sure the long file really exists; otherwise the "base" expected at 260 could have
        // the wrong cause.
        ASSERT_EQ(tree.read(relative_folder + "\\data\\x.dat"), "long");
        overlays.set({folder});
        EXPECT_EQ(serve(tree.path("game\\data\\x.dat")).content, joined <= 259 ? "long" : "base");
    }
}

TEST_F(FileCallsTest, UnterminatedOverlayFolderIsSkipped) {
    use_overlays({"A"});
    char junk[MAX_PATH];
    memset(junk, 'j', sizeof junk);
    // Added last, so it is the first folder tried; the lookup has to pass over it and go on to A.
    overlays.push_raw(junk);
    tree.file("A\\x.dat", "A");
    tree.file("game\\x.dat", "base");
    EXPECT_EQ(serve(tree.path("game\\x.dat")).content, "A");
}

TEST_F(FileCallsTest, HostPathsTooLongForMaxPathAreTheSystemsToJudge) {
    use_overlays({"A"});
    // 259 bytes: looked up and served from the overlay.
    const std::string game = tree.path("game") + "\\";
    // The padding and the 4 bytes of ".dat" bring the whole path to exactly 259 bytes, the longest
    // that fits MAX_PATH with its terminator.
    const std::string tail = padded_name(259 - game.size() - 4) + ".dat";
    ASSERT_EQ((game + tail).size(), 259u);
    tree.file("A\\" + tail, "A");
    tree.file("game\\" + tail, "base");
    EXPECT_EQ(serve(game + tail).content, "A");
    // 260 bytes and more: opened as given, exactly as the system would.
    for (size_t extra : {1u, 40u}) {
        SCOPED_TRACE(extra);
        const std::string longer = game + padded_name(extra) + tail;
        // An overlay copy that must not be found. "A" is 3 bytes shorter than "game", so with 1
        // extra byte this path has 257 bytes and would fit: it is the length of the host's own
        // path, 260, that rules the lookup out.
        tree.file("A\\" + longer.substr(game.size()), "A");
        SetLastError(0);
        const HANDLE direct = CreateFileA(longer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        const DWORD direct_error = GetLastError();
        if (direct != INVALID_HANDLE_VALUE) CloseHandle(direct);
        const Served s = serve(longer);
        EXPECT_EQ(s.valid, direct != INVALID_HANDLE_VALUE);
        EXPECT_EQ(s.error, direct_error);
        // Whatever the system makes of the long path, the overlay's content must not appear.
        EXPECT_NE(s.content, "A");
    }
}

// --- Shift-JIS paths ---------------------------------------------------------

TEST_F(FileCallsTest, ShiftJisTrailBytesAreNotSeparators) {
    set_base(tree.path("game" SJIS_HYO));
    use_overlays({"mods\\A", "mods\\" SJIS_HYO SJIS_SO SJIS_NO});
    tree.file("game" SJIS_HYO "\\data\\" SJIS_SO ".txt", "base");
    tree.file("mods\\" SJIS_HYO SJIS_SO SJIS_NO "\\data\\" SJIS_SO ".txt", "overlay");
    // Absolute and relative requests for a file below the base.
    for (const std::string& request : {tree.path("game" SJIS_HYO "\\data\\" SJIS_SO ".txt"),
                                       std::string("data\\" SJIS_SO ".txt")}) {
        SCOPED_TRACE(request);
        script.calls() = ScriptCalls{};
        const Served s = serve(request);
        EXPECT_EQ(s.content, "<overlay>");
        // The script gets the request exactly as the host wrote it, absolute or relative.
        EXPECT_EQ(script.calls().asked, std::vector<std::string>{request});
        EXPECT_EQ(script.calls().modified, std::vector<std::string>{request});
    }
    // game表x is beside game表: the candidate is mods\game表x\..., not a folder
    // "x" inside the overlay.
    tree.file("game" SJIS_HYO "x\\y.dat", "base");
    tree.file("mods\\game" SJIS_HYO "x\\y.dat", "right");
    tree.file("mods\\" SJIS_HYO SJIS_SO SJIS_NO "\\x\\y.dat", "wrong");
    // Relative to the base this is "..\game表x\y.dat". Joined to the overlay folder, the ".."
    // removes its whole last name, and mods\game表x\y.dat is left.
    EXPECT_EQ(serve(tree.path("game" SJIS_HYO "x\\y.dat")).content, "right");
}

}  // namespace
