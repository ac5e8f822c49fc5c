// The start-up pieces in this process: the overlay list from given command
// lines, the script step and the binding with a heap that refuses, and the
// detach after each kind of failed attach.
#include "shell/startup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "intercept/intercept.h"
#include "shell/binding.h"
#include "shell/child_host.h"
#include "shell/hex.h"
#include "shell/messages.h"
#include "shell/module.h"
#include "shell/overlay_list.h"
#include "shell/register_call.h"
#include "shell/standin/standin_record.h"
#include "shell/text_buffers.h"
#include "support/failing_heap.h"

namespace {

// ---- messages ---------------------------------------------------------------

struct Shown {
    HWND owner;
    // Copies of the strings, so a test can compare them after the code that showed the message has
    // released its own.
    std::string text;
    std::string caption;
    UINT type;
};
std::vector<Shown> g_shown;

// Takes the place of MessageBoxA through g_message_box, so no dialog waits for a click. Answering
// IDOK lets the calling code go on as if the user had confirmed.
int WINAPI record_message(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    g_shown.push_back({owner, text, caption, type});
    return IDOK;
}

// Swaps the message function before each test and afterwards releases the process-wide state that
// the start-up steps leave in globals, so one test's overlay list, compiler, text buffers or
// wrapped library cannot reach the next.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_shown.clear();
        g_message_box = record_message;
    }
    // Runs after failed assertions too. Several tests have already released some of this state
    // themselves, so these calls must also cope with having nothing left to free.
    void TearDown() override {
        g_message_box = MessageBoxA;
        free_overlay_list(&g_overlay_dirs);
        free_script_compiler();
        close_text_buffers();
        unload_wrapped_library();
        if (resources_ != nullptr) FreeLibrary(resources_);
    }
    // A failed ASSERT here leaves only this helper, not the calling test; it keeps g_shown[0] from
    // being read when the list is empty. The text is compared as hex because it holds Shift-JIS
    // bytes that a failure report could not show legibly.
    void expect_only_message(const std::string& text) {
        ASSERT_EQ(g_shown.size(), 1u);
        EXPECT_EQ(g_shown[0].owner, nullptr);
        EXPECT_EQ(g_shown[0].caption, "_vesk2");
        EXPECT_EQ(g_shown[0].type, static_cast<UINT>(MB_OK));
        EXPECT_EQ(hex_bytes(g_shown[0].text), hex_bytes(text));
    }
    // The module's resources, from the built file or from an altered copy.
    HMODULE load_resources(const std::string& script_source = std::string(), bool alter = false) {
        // The script is replaced in a copy in the temporary folder, so the built module stays
        // intact for the other tests. Call this at most once per test: resources_ keeps one
        // handle, and TearDown frees just that one.
        std::string file = bin_folder() + "_vesk2.dll";
        if (alter) {
            file = folder_.path() + "_vesk2.dll";
            EXPECT_TRUE(folder_.copy(bin_folder() + "_vesk2.dll", "_vesk2.dll"));
            EXPECT_TRUE(replace_script(file, script_source));
        }
        // Mapping as a data file gives access to the resources without running the module's
        // DllMain or loading its imports, so the start-up steps happen only when a test calls
        // them.
        resources_ = LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        EXPECT_NE(resources_, nullptr);
        return resources_;
    }

    // Destroyed after TearDown has run, so an altered copy is unloaded before its folder object
    // goes away.
    TempFolder folder_;
    HMODULE resources_ = nullptr;
};

// ---- the overlay list ---------------------------------------------------------

std::vector<std::string> overlay_paths(const OverlayDir* head) {
    std::vector<std::string> paths;
    for (const OverlayDir* node = head; node != nullptr; node = node->next) {
        paths.push_back(node->path);
    }
    return paths;
}

// Brackets make argument borders and inner blanks visible in a failure: {"b", "a"} becomes "[b]
// [a] ", which differs from the single path "b a".
std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths) out += "[" + p + "] ";
    return out;
}

// Each new argument goes to the front of the list, so the expected paths run from the last
// argument to the first, without the program's own name.
TEST(OverlayList, FromCommandLines) {
    // In Shift-JIS the first three end in byte 0x5C, the code of the backslash, and the trail byte
    // of the fourth lies in the lead byte range. A scan that goes byte by byte would split or
    // misread them.
    const std::string hyou = sjis("表"), so = sjis("ソ"), nou = sjis("能"), fu = sjis("譜");
    // Either side of the limit: MAX_PATH is 260 and includes the terminator, so 259 bytes is the
    // longest path that fits.
    const std::string long259(259, 'L'), long260(260, 'M');
    struct Case {
        const char* context;
        std::string command_line;
        std::vector<std::string> expected;  // head first
    };
    // The length limit applies to the argument before its quotes are taken off: 258 letters plus
    // two quotes make 260 bytes and are skipped, although the bare path would fit. The unclosed
    // quote counts as well, 1 + 299 = 300. A skipped argument does not disturb its neighbours.
    const Case cases[] = {
        {"no arguments", "game.exe", {}},
        {"only blanks after the program", "game.exe  \t ", {}},
        {"quoted program path", "\"C:\\Program Files\\game.exe\"", {}},
        {"quoted program path and one argument", "\"C:\\My Game\\game.exe\" D:\\A", {"D:\\A"}},
        {"quoted name with spaces, then another",
         "game.exe \"D:\\My Mods\" D:\\Extra",
         {"D:\\Extra", "D:\\My Mods"}},
        {"trailing blanks leave no empty node", "game.exe D:\\Extra   ", {"D:\\Extra"}},
        {"blanks 0x09..0x0D are skipped between arguments",
         "game.exe \t\r\n D:\\a \v\f D:\\b",
         {"D:\\b", "D:\\a"}},
        {"only a space ends an unquoted argument", "game.exe D:\\a\tD:\\b", {"D:\\a\tD:\\b"}},
        {"a quote inside an unquoted argument groups nothing",
         "game.exe a\"b c\"",
         {"c\"", "a\"b"}},
        {"an unclosed quote keeps its quote", "game.exe \"D:\\open", {"\"D:\\open"}},
        {"blanks inside quotes stay", "game.exe \"  spaced  \"", {"  spaced  "}},
        {"trail byte 0x5C is no separator",
         "game.exe " + hyou + "\\" + so + " " + nou,
         {nou, hyou + "\\" + so}},
        {"a first character whose trail byte looks like a lead byte",
         "game.exe " + fu + " x",
         {"x", fu}},
        {"the last argument of 259 bytes fits", "game.exe " + long259, {long259}},
        {"an argument of 259 bytes before another fits",
         "game.exe " + long259 + " b",
         {"b", long259}},
        {"an argument of 260 bytes is skipped", "game.exe a " + long260 + " b", {"b", "a"}},
        {"the last argument of 260 bytes is skipped", "game.exe a " + long260, {"a"}},
        {"a quoted argument of 260 bytes is skipped",
         "game.exe \"" + std::string(258, 'Q') + "\" b",
         {"b"}},
        {"an unclosed quote of 300 bytes is skipped",
         "game.exe a \"" + std::string(299, 'U'),
         {"a"}},
    };
    for (const Case& c : cases) {
        // A new heap for each case, made before the list, so that outstanding() counts the blocks
        // of this case alone.
        FailingHeap heap;
        OverlayDir* head = nullptr;
        size_t failed = 0;
        // Skipping an argument that is too long still counts as success; false is reserved for a
        // failed allocation.
        EXPECT_TRUE(build_overlay_list(c.command_line.c_str(), &head, &failed)) << c.context;
        EXPECT_EQ(joined(overlay_paths(head)), joined(c.expected)) << c.context;
        for (const OverlayDir* node = head; node != nullptr; node = node->next) {
            // strnlen returns MAX_PATH when it finds no terminator within the buffer, so this also
            // proves that the path is terminated.
            EXPECT_LT(strnlen(node->path, MAX_PATH), size_t{MAX_PATH}) << c.context;
        }
        free_overlay_list(&head);
        // Freeing also clears the caller's pointer, which makes a second free of the same head
        // find an empty list.
        EXPECT_EQ(head, nullptr);
        EXPECT_EQ(heap.outstanding(), 0) << c.context;
    }
}

TEST(OverlayList, NullCommandLineGivesNoList) {
    // Starts out null, so the check below shows that no node was hung on it, not that a stale
    // value was cleared.
    OverlayDir* head = nullptr;
    size_t failed = 0;
    EXPECT_TRUE(build_overlay_list(nullptr, &head, &failed));
    EXPECT_EQ(head, nullptr);
}

TEST(OverlayList, AllocationFailureLeavesOnlyThatArgumentOut) {
    // Allocations go node, path, node, path, ...: refuse each in turn.
    const char* command_line = "game.exe A B C";
    // Three arguments with two allocations each give six points of failure. Those before the
    // refused one succeed, so the order node, path holds up to that point.
    for (int refused = 1; refused <= 6; ++refused) {
        FailingHeap heap;
        heap.fail_from(refused);
        OverlayDir* head = nullptr;
        size_t failed = 0;
        EXPECT_FALSE(build_overlay_list(command_line, &head, &failed)) << "refused " << refused;
        // The failed size tells which allocation was refused: an odd number is a node, an even one
        // the path buffer of MAX_PATH bytes.
        EXPECT_EQ(failed, refused % 2 == 1 ? sizeof(OverlayDir) : size_t{MAX_PATH});
        std::vector<std::string> made = {"C", "B", "A"};
        // (refused - 1) / 2 is the argument's index on the command line, counted here from the
        // back because the list is reversed. Refusing allocation 3 gives index 1 and removes B,
        // leaving C and A.
        made.erase(made.end() - 1 - (refused - 1) / 2);
        EXPECT_EQ(joined(overlay_paths(head)), joined(made)) << "refused " << refused;
        free_overlay_list(&head);
        EXPECT_EQ(heap.outstanding(), 0) << "refused " << refused;
    }
}

// Anchoring is a second pass over a finished list: it makes relative folders absolute, and drops
// those that no longer fit once joined, while keeping the order of the rest.
TEST(OverlayList, AnchoredOnceAgainstTheBaseDirectory) {
    const std::string hyou = sjis("表"), so = sjis("ソ");
    const std::string base = "C:\\Game";
    // The base has 7 bytes and the separator 1, so 251 letters give a joined path of 259 bytes,
    // and 252 give 260, one too many.
    const std::string fits(259 - base.size() - 1, 'F'), too_long(259 - base.size(), 'T');
    struct Case {
        const char* context;
        std::string base;
        std::string command_line;
        std::vector<std::string> expected;  // head first
    };
    // Dot segments are resolved against the base, so "..\x" climbs out of C:\Game to C:\x. In the
    // trail byte case the base itself ends in byte 0x5C as half of a character, and a separator
    // must still be added after it.
    const Case cases[] = {
        {"absolute folders stay", base, "game.exe D:\\A \"D:\\My Mods\"", {"D:\\My Mods", "D:\\A"}},
        {"a relative folder is joined to the base",
         base,
         "game.exe mods\\map",
         {"C:\\Game\\mods\\map"}},
        {"dot segments are resolved",
         base,
         "game.exe .\\mods\\..\\map ..\\x",
         {"C:\\x", "C:\\Game\\map"}},
        {"slashes become backslashes",
         base,
         "game.exe D:/Mods/A mods/b",
         {"C:\\Game\\mods\\b", "D:\\Mods\\A"}},
        {"trail byte 0x5C stays",
         base + hyou,
         "game.exe " + so + "\\x",
         {base + hyou + "\\" + so + "\\x"}},
        {"a joined folder of 259 bytes fits",
         base,
         "game.exe a " + fits,
         {base + "\\" + fits, base + "\\a"}},
        {"a joined folder of 260 bytes is left out",
         base,
         "game.exe a " + too_long + " b",
         {base + "\\b", base + "\\a"}},
        {"without a base directory relative folders stay", "", "game.exe mods\\map", {"mods\\map"}},
    };
    for (const Case& c : cases) {
        FailingHeap heap;
        OverlayDir* head = nullptr;
        size_t failed = 0;
        // Stops the test on failure, since anchoring an incomplete list would only produce
        // misleading differences.
        ASSERT_TRUE(build_overlay_list(c.command_line.c_str(), &head, &failed)) << c.context;
        anchor_overlay_list(&head, c.base.c_str());
        EXPECT_EQ(joined(overlay_paths(head)), joined(c.expected)) << c.context;
        free_overlay_list(&head);
        EXPECT_EQ(heap.outstanding(), 0) << c.context;
    }
}

TEST_F(StartupTest, OverlayFolderWithoutMemoryDoesNotFailTheStartUp) {
    // By now the host's imports lead into the module, so the attach must not fail.
    FailingHeap heap;
    heap.fail_from(1, true);
    // Success without any message is the point here: lacking memory for the overlay folders costs
    // the overlays, not the start-up.
    EXPECT_TRUE(record_overlay_directories());
    EXPECT_TRUE(g_shown.empty());
    // Released while the test heap is still in place; TearDown would come only after it has gone.
    free_overlay_list(&g_overlay_dirs);
}

TEST(CopyBounded, FillsTheRestWithZeros) {
    char out[8];
    // 0x7E marks bytes the copy must not touch, so a write past the given size shows in the last
    // two positions.
    std::memset(out, 0x7E, sizeof out);
    copy_bounded(out, "abc", 6);
    EXPECT_EQ(hex_bytes(std::string(out, 8)), "61 62 63 00 00 00 7E 7E");
    // A source longer than the size is cut without a terminator. Bytes 4 and 5 are the zeros of
    // the first copy, so the caller has to provide the terminating zero beyond the size.
    copy_bounded(out, "abcdefgh", 4);
    EXPECT_EQ(hex_bytes(std::string(out, 8)), "61 62 63 64 00 00 7E 7E");
}

// ---- the script step ----------------------------------------------------------

TEST_F(StartupTest, DefaultScriptCompiles) {
    FailingHeap heap;
    ASSERT_TRUE(compile_script(load_resources()));
    EXPECT_TRUE(g_shown.empty());
    ASSERT_NE(g_script_compiler, nullptr);
    // The list of undefined names ends at its first null entry, so a null at index 0 means that
    // each name was resolved.
    EXPECT_EQ(g_script_compiler->undefined_names[0], nullptr);
    // find_symbol gives 0 for a name the script does not define.
    EXPECT_NE(g_script_compiler->find_symbol("IsModTextFile"), 0u);
    EXPECT_NE(g_script_compiler->find_symbol("Destroy"), 0u);
    EXPECT_EQ(g_script_compiler->area_size, 0x10000u);
    // Freed before the count below, as the compiled script stays allocated after a successful
    // compile.
    free_script_compiler();
    EXPECT_EQ(g_script_compiler, nullptr);
    EXPECT_EQ(heap.outstanding(), 0);
}

TEST_F(StartupTest, UndefinedNameRefusesTheScript) {
    HMODULE resources =
        load_resources("IsModTextFile(p)\r\n{\r\n    return nowhere(p);\r\n}\r\n", true);
    // Made after the resources are loaded, so the count covers only what compile_script allocates.
    FailingHeap heap;
    EXPECT_FALSE(compile_script(resources));
    expect_only_message(sjis("コンパイルエラー。未解決ラベル"));
    // A refused script leaves no compiler object behind; the step frees it itself, without waiting
    // for the detach.
    EXPECT_EQ(g_script_compiler, nullptr);
    EXPECT_EQ(heap.outstanding(), 0);
}

TEST_F(StartupTest, CompilerObjectCannotBeAllocated) {
    HMODULE resources = load_resources();
    FailingHeap heap;
    // The compiler object is the first block requested, and the message ends with its size in
    // bytes.
    heap.fail_from(1);
    EXPECT_FALSE(compile_script(resources));
    expect_only_message(sjis("メモリが確保できません。") + std::to_string(sizeof(ScriptCompiler)));
    EXPECT_EQ(g_script_compiler, nullptr);
}

TEST_F(StartupTest, CompileThatRunsOutOfMemoryFailsTheStartUp) {
    HMODULE resources = load_resources();
    // The object is the first block; each later one belongs to the compile.
    for (int refused = 2; refused <= 7; ++refused) {
        // expect_only_message wants exactly one message, so those of the earlier rounds have to
        // go.
        g_shown.clear();
        FailingHeap heap;
        heap.fail_from(refused);
        EXPECT_FALSE(compile_script(resources)) << "refused " << refused;
        expect_only_message(sjis("_vesk2の初期化に失敗しました。"));
        // Whichever allocation of the compile fails, the half-built object must be gone, or the
        // next round would begin with a leftover.
        EXPECT_EQ(g_script_compiler, nullptr) << "refused " << refused;
    }
}

TEST_F(StartupTest, MissingScriptResource) {
    // The handle is not stored in resources_, so TearDown does not free the test program's own
    // module.
    HMODULE resources = GetModuleHandleA(nullptr);  // this program has no script
    FailingHeap heap;
    EXPECT_FALSE(compile_script(resources));
    expect_only_message(sjis("BRIXリソースがみつかりません。"));
    // The object stays until the detach frees it.
    EXPECT_NE(g_script_compiler, nullptr);
    // Freed here, inside the lifetime of the heap, so that the count can reach zero.
    free_script_compiler();
    EXPECT_EQ(heap.outstanding(), 0);
}

// Each box in the language VESK2_LANG chooses; without it, in the UI
// language, which is Japanese under the tests' Wine: the Japanese texts then
// stand exactly as they always have.
TEST_F(StartupTest, EveryMessageInTheChosenLanguage) {
    struct Case {
        const char* shown;  // the Japanese text, as the start-up passes it
        std::string english;
        std::string japanese;
    } cases[] = {
        {kMessageNotLoaded, "KERNEL32.dll has not been loaded",
         sjis("KERNEL32.dllが読みこまれていません")},
        {kMessageCannotLoad, "_vesk.org.dll cannot be loaded",
         sjis("_vesk.org.dllが読み込めません")},
        {kMessageNoMemory, "Memory cannot be allocated. 30720",
         sjis("メモリが確保できません。30720")},
        {kMessageNoScript, "The BRIX resource cannot be found",
         sjis("BRIXリソースがみつかりません。")},
        {kMessageUnresolved, "Compile error: unresolved label",
         sjis("コンパイルエラー。未解決ラベル")},
        {kMessageInitFailed, "The initialisation of _vesk2 failed",
         sjis("_vesk2の初期化に失敗しました。")},
        {kMessageRedirectFailed, "Taking over KERNEL32 failed",
         sjis("KERNEL32の乗っ取りに失敗しました。")},
        {kMessageScriptFileAtLine,
         "The script a.brx cannot be used.\nLine 4: 'x' is not declared\nThe game goes on with "
         "the built-in script.",
         sjis("スクリプト a.brx を使えません。\n4 行目: 'x' "
              "は宣言されていません\n組み込みのスクリプトで続けます。")},
        {kMessageScriptFile,
         "The script a.brx cannot be used.\nundefined name 'y'\nThe game goes on with the "
         "built-in script.",
         sjis("スクリプト a.brx を使えません。\n未定義の名前 "
              "'y'\n組み込みのスクリプトで続けます。")},
        {kMessageScriptFileWithWarning,
         "The script a.brx cannot be used.\nLine 3: warning: expected ';', found 'b'\nLine 4: "
         "'x' is not declared\nThe game goes on with the built-in script.",
         sjis("スクリプト a.brx を使えません。\n3 行目: 警告: ';' が来るところに 'b' があります\n"
              "4 行目: 'x' は宣言されていません\n組み込みのスクリプトで続けます。")},
        {kMessageModScriptsHead, "The scripts of these mods cannot be used.",
         sjis("次の MOD のスクリプトを使えません。")},
        {kMessageModScriptAtLine, "%s: line %d: %s", sjis("%s: %d 行目: %s")},
        {kMessageModScript, "%s: %s", "%s: %s"},
        {kMessageModScriptsTail, "The game goes on without these scripts.",
         sjis("ゲームはこれらのスクリプトなしで続けます。")},
    };
    EXPECT_EQ(sizeof cases / sizeof cases[0], kBoxMessages.count);
    for (const char* language : {"en", "ja", ""}) {
        SetEnvironmentVariableA("VESK2_LANG", language[0] != '\0' ? language : nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("VESK2_LANG=") + language + ": " + c.english);
            g_shown.clear();
            if (c.shown == kMessageNotLoaded)
                show_formatted_message(c.shown, "KERNEL32.dll");
            else if (c.shown == kMessageCannotLoad)
                show_formatted_message(c.shown, "_vesk.org.dll");
            else if (c.shown == kMessageNoMemory)
                show_formatted_message(c.shown, 30720);
            else if (c.shown == kMessageScriptFileAtLine)
                show_formatted_message(c.shown, "a.brx", 4, "'x' is not declared");
            else if (c.shown == kMessageScriptFileWithWarning)
                show_formatted_message(c.shown, "a.brx", 3, "expected ';', found 'b'", 4,
                                       "'x' is not declared");
            else if (c.shown == kMessageScriptFile)
                show_formatted_message(c.shown, "a.brx", "undefined name 'y'");
            else
                show_message(c.shown);
            expect_only_message(std::string(language) == "en" ? c.english : c.japanese);
        }
    }
    SetEnvironmentVariableA("VESK2_LANG", nullptr);
}

// ---- the file interception ------------------------------------------------------

TEST_F(StartupTest, FileTableCannotBeCreated) {
    {
        // The inner block ends the refusing heap before the message is checked and the detach
        // runs, so both work with normal memory.
        FailingHeap heap;
        heap.fail_from(1);
        // Fails before the import redirection: this program's imports stay as they are.
        EXPECT_FALSE(take_over_file_calls());
    }
    expect_only_message(sjis("_vesk2の初期化に失敗しました。"));
    // The detach has to cope with an interception that never got its table.
    module_detach();
}

TEST_F(StartupTest, ImportsThatCannotBeRedirectedFailTheStartUp) {
    // This program's own headers, with the PE signature spoilt for the length of
    // the call: the walk refuses the image before it writes any entry.
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA(nullptr));
    // e_lfanew is the offset from the module's base to the PE signature, in memory as on disk.
    auto* signature = base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew;  // "PE\0\0"
    DWORD old_protect = 0;
    // Loaded headers are normally read-only, so writing the signature without this would fault.
    // ASSERT ends the test before anything has been changed.
    ASSERT_TRUE(VirtualProtect(signature, 4, PAGE_READWRITE, &old_protect));
    uint32_t kept;
    std::memcpy(&kept, signature, 4);
    std::memset(signature, 0, 4);
    // The result is kept and checked later: only the call under test runs while the signature is
    // spoilt, so no other code that reads this module's headers meets it in that state.
    const bool taken = take_over_file_calls();
    std::memcpy(signature, &kept, 4);
    DWORD ignored = 0;
    // VirtualProtect fails when it has nowhere to store the previous protection, hence the
    // variable that is never read.
    VirtualProtect(signature, 4, old_protect, &ignored);

    EXPECT_FALSE(taken);
    expect_only_message(sjis("KERNEL32の乗っ取りに失敗しました。"));
    // The table made before the redirection stays for the detach.
    module_detach();
}

// ---- the binding --------------------------------------------------------------

TEST_F(StartupTest, BindingFillsEverySlot) {
    // A null or incomplete binding would make the checks below meaningless, so a failure ends the
    // test.
    ASSERT_TRUE(bind_wrapped_library(load_resources()));
    EXPECT_TRUE(g_shown.empty());
    HMODULE standin = GetModuleHandleA("_vesk.org.dll");
    ASSERT_NE(standin, nullptr);
    EXPECT_EQ(g_wrapped_library, standin);
    for (int slot = 0; slot < VESK2_FORWARD_SLOT_COUNT; ++slot) {
        // Slots and names share one index. A swapped pair would leave every slot filled yet send
        // calls to the wrong function, so each address is compared, not just tested for null.
        EXPECT_EQ(g_forward_slots[slot],
                  reinterpret_cast<void*>(GetProcAddress(standin, kForwardNames[slot])))
            << kForwardNames[slot];
    }
    // Binding also creates the text buffer of the calling thread.
    EXPECT_NE(thread_text_buffer(), nullptr);
}

TEST_F(StartupTest, TextBufferCannotBeAllocated) {
    HMODULE resources = load_resources();
    {
        // Starts after the resources are loaded and ends before the detach, so the refusal touches
        // nothing but the binding.
        FailingHeap heap;
        heap.fail_from(1, true);
        EXPECT_FALSE(bind_wrapped_library(resources));
    }
    expect_only_message(sjis("メモリが確保できません。30720"));
    EXPECT_EQ(thread_text_buffer(), nullptr);
    // The wrapped library stays loaded until the detach.
    EXPECT_NE(g_wrapped_library, nullptr);
    module_detach();
    EXPECT_EQ(g_wrapped_library, nullptr);
    // The loader no longer knows the library, which shows that the detach released the last
    // reference to it and did not merely clear the pointer.
    EXPECT_EQ(GetModuleHandleA("_vesk.org.dll"), nullptr);
}

TEST_F(StartupTest, DetachAfterARefusedScript) {
    HMODULE resources =
        load_resources("IsModTextFile(p)\r\n{\r\n    return nowhere(p);\r\n}\r\n", true);
    // Binding comes first, so the script fails when the library and the text buffer already exist
    // and the detach has something to undo.
    ASSERT_TRUE(bind_wrapped_library(resources));
    EXPECT_FALSE(compile_script(resources));
    EXPECT_EQ(g_script_compiler, nullptr);
    module_detach();
    EXPECT_EQ(thread_text_buffer(), nullptr);
    EXPECT_EQ(g_wrapped_library, nullptr);
    EXPECT_EQ(GetModuleHandleA("_vesk.org.dll"), nullptr);
}

TEST_F(StartupTest, DetachOfNothingIsHarmless) {
    module_detach();
    // The second call meets what the first one left, as happens when a failed attach has already
    // cleaned up.
    module_detach();
    EXPECT_EQ(thread_text_buffer(), nullptr);
    EXPECT_EQ(g_script_compiler, nullptr);
    EXPECT_EQ(g_overlay_dirs, nullptr);
    EXPECT_EQ(g_wrapped_library, nullptr);
}

// ---- the stubs with an empty slot or no text buffer ------------------------------

extern "C" void TextOutDC0();
// Declared without parameters because only the address is used: call_with_registers pushes as many
// arguments as argc says, whatever the declaration.
extern "C" void GetTextWidth();
extern "C" void timeGetTime();

StandinRecord* standin_record_of(HMODULE standin) {
    auto get = reinterpret_cast<StandinRecordFunction>(
        reinterpret_cast<void*>(GetProcAddress(standin, "standin_record")));
    return get != nullptr ? get() : nullptr;
}

TEST_F(StartupTest, WithoutTextBufferTheCallersStringIsPassedOn) {
    ASSERT_TRUE(bind_wrapped_library(load_resources()));
    StandinRecord* record = standin_record_of(g_wrapped_library);
    ASSERT_NE(record, nullptr);
    // Closing the buffers after the binding leaves a filled slot but no buffer for this thread,
    // the state under test.
    close_text_buffers();
    // The literal is split because the b would otherwise be read as a further hex digit of \xFF.
    // The string has four bytes: a, blank, 0xFF and b.
    static char text[] =
        "a \xFF"
        "b";
    RegisterCall& call = register_call_to(reinterpret_cast<void*>(GetTextWidth));
    call.argc = 1;
    call.args[0] = reinterpret_cast<uintptr_t>(text);
    call_with_registers();
    // The same address, not just equal text, shows that no copy was made. The result is 0x7F000000
    // + 4, so the 0xFF byte was passed on too.
    EXPECT_EQ(record->text_pointer, text);
    EXPECT_EQ(call.out_eax, standin_text_result(7, 4));
}

TEST_F(StartupTest, AnEmptySlotIsNeverJumpedTo) {
    ASSERT_TRUE(bind_wrapped_library(load_resources()));
    static char text[] =
        "a \xFF"
        "b";
    struct Case {
        const char* name;
        // Index into g_forward_slots; it must belong to the function named beside it, or the stub
        // would find its slot still filled.
        int slot;
        void (*function)();
        uint32_t argc;
    };
    const Case cases[] = {
        {"timeGetTime", 3, timeGetTime, 0},
        {"TextOutDC0", 6, TextOutDC0, 4},
        {"GetTextWidth", 7, GetTextWidth, 1},
    };
    for (const Case& c : cases) {
        // Put back right after the call, before the checks, so the next case starts with a full
        // table.
        void* const kept = g_forward_slots[c.slot];
        g_forward_slots[c.slot] = nullptr;
        // EAX and EDX start out as 0xA0A0A0A0 and 0xD1D2D3D4, so the zeros expected below can only
        // come from the call.
        RegisterCall& call = register_call_to(reinterpret_cast<void*>(c.function));
        call.argc = c.argc;
        // Each argument points to the same readable string, so the stub finds valid text whichever
        // one it takes; for TextOutDC0 that is the third.
        for (uint32_t i = 0; i < c.argc; ++i) call.args[i] = reinterpret_cast<uintptr_t>(text);
        call_with_registers();
        g_forward_slots[c.slot] = kept;
        // 0 in EAX and EDX, no argument removed, the callee-saved registers kept.
        EXPECT_EQ(call.out_eax, 0u) << c.name;
        EXPECT_EQ(call.out_edx, 0u) << c.name;
        // This holds for TextOutDC0 as well, although the real function removes its four
        // arguments: with an empty slot nobody has taken them off the stack.
        EXPECT_EQ(call.esp_after, call.esp_at_call) << c.name;
        EXPECT_EQ(call.out_ebx, call.in_ebx) << c.name;
        EXPECT_EQ(call.out_esi, call.in_esi) << c.name;
        EXPECT_EQ(call.out_edi, call.in_edi) << c.name;
        EXPECT_EQ(call.out_ebp, call.in_ebp) << c.name;
        // The caller's string must come back unchanged, including its 0xFF byte.
        EXPECT_STREQ(text,
                     "a \xFF"
                     "b")
            << c.name;
    }
}

}  // namespace
