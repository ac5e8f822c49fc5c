// The built module in a real host process under Wine: its file, its binding of
// the stand-in wrapped library, the forwarding of all eight exports and the
// marker filter, and the start-up failures seen from a host in its own folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/child_host.h"
#include "shell/export_table.h"
#include "shell/hex.h"
#include "shell/message_capture.h"
#include "shell/pe_file.h"
#include "shell/register_call.h"
#include "shell/standin/standin_record.h"

namespace {

const std::string kModuleFile = "_vesk2.dll";

struct TableExport {
    int slot;
    const char* name;
    int ordinal;
    bool filtered;
    int string_argument;
};
// The list's fourth column is written as PASS or FILTER. The two words have a meaning just while
// the table below is expanded, where they fill the filtered field, and are undefined again right
// after it.
#define PASS false
#define FILTER true
// call_text finds a row with kExports[slot], so the rows must stay in slot order.
const TableExport kExports[] = {
#define VESK2_ROW(slot, name, ordinal, kind, argument) {slot, #name, ordinal, kind, argument},
    VESK2_FORWARDED_EXPORTS(VESK2_ROW)
#undef VESK2_ROW
};
#undef PASS
#undef FILTER

// ---- the file as built -------------------------------------------------------

TEST(ModuleFile, ExportDirectory) {
    const PeFile pe = read_pe_file(bin_folder() + kModuleFile);
    ASSERT_TRUE(pe.valid) << pe.error;
    EXPECT_EQ(pe.exports.name, "_vesk2.DLL");
    EXPECT_EQ(pe.exports.ordinal_base, 55u);
    // With base 55, 197 addresses cover the ordinals 55 to 251, though just eight of them carry a
    // name.
    ASSERT_EQ(pe.exports.addresses.size(), 197u);
    ASSERT_EQ(pe.exports.names.size(), 8u);
    std::set<uint32_t> filled;
    for (const TableExport& e : kExports) {
        // The names are searched without relying on their order. The inner check compares the
        // ordinal, and the flag catches a name that is absent altogether, which the inner check
        // alone would pass over in silence.
        bool named = false;
        for (const auto& name : pe.exports.names) {
            if (name.first == e.name) {
                EXPECT_EQ(name.second, static_cast<uint32_t>(e.ordinal)) << e.name;
                named = true;
            }
        }
        EXPECT_TRUE(named) << e.name << " is not exported by name";
        filled.insert(static_cast<uint32_t>(e.ordinal));
    }
    // Walks the whole address table, gaps included. An ordinal that no row claims must hold
    // address 0, which marks it as unused; index 0 is ordinal 55 and index 196 is ordinal 251.
    for (uint32_t i = 0; i < pe.exports.addresses.size(); ++i) {
        const uint32_t ordinal = 55 + i;
        if (filled.count(ordinal)) {
            EXPECT_NE(pe.exports.addresses[i], 0u) << "ordinal " << ordinal;
        } else {
            EXPECT_EQ(pe.exports.addresses[i], 0u) << "ordinal " << ordinal << " should be empty";
        }
    }
}

TEST(ModuleFile, ImportsOnlySystemLibraries) {
    const PeFile pe = read_pe_file(bin_folder() + kModuleFile);
    ASSERT_TRUE(pe.valid) << pe.error;
    const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "shlwapi.dll",
                                           "msvcrt.dll"};
    EXPECT_FALSE(pe.imported_libraries.empty());
    // Library names in an import table may be in either case, so a copy is lowered before the
    // lookup. The cast to unsigned char is needed because std::tolower is undefined for negative
    // values.
    for (std::string name : pe.imported_libraries) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(allowed.count(name)) << "imports " << name;
    }
}

TEST(ModuleFile, Resources) {
    const std::string path = bin_folder() + kModuleFile;
    // Loading as a data file maps the module without running its entry point, so its resources can
    // be read with no attach, no wrapped library and no redirected imports.
    HMODULE data = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    const WORD japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    // The language id is the sublanguage shifted left by ten bits plus the primary language: 1 *
    // 1024 + 17 = 1041, or 0x411.
    EXPECT_EQ(japanese, 1041);

    // String 100 and 101 live in block 7 (ids 96..111), language 1041.
    EXPECT_NE(FindResourceExA(data, RT_STRING, MAKEINTRESOURCEA(7), japanese), nullptr);
    char text[MAX_PATH] = {};
    // LoadStringA returns the number of characters without the terminator, so 12 here means that
    // nothing follows the name in the table.
    EXPECT_EQ(LoadStringA(data, 100, text, MAX_PATH), 12);
    EXPECT_STREQ(text, "KERNEL32.dll");
    EXPECT_EQ(LoadStringA(data, 101, text, MAX_PATH), 13);
    EXPECT_STREQ(text, "_vesk.org.dll");

    // The script is resources/default.brx, byte for byte.
    HRSRC script = FindResourceExA(data, "BRIX_SOURCE", "ID_BRIX", japanese);
    ASSERT_NE(script, nullptr);
    // Binary mode keeps the CR LF pairs as they are on disk; text mode would fold them and the
    // sizes below would differ.
    std::ifstream source(VESK2_DEFAULT_SCRIPT, std::ios::binary);
    ASSERT_TRUE(source) << VESK2_DEFAULT_SCRIPT;
    const std::string expected{std::istreambuf_iterator<char>(source), {}};
    const DWORD size = SizeofResource(data, script);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(data, script)));
    ASSERT_EQ(size, expected.size());
    // An empty script is settled by the size check alone, and memcmp is then not called on a
    // pointer that may be null.
    EXPECT_TRUE(size == 0 || std::memcmp(bytes, expected.data(), size) == 0);
    EXPECT_NE(FindResourceExA(data, RT_VERSION, MAKEINTRESOURCEA(1), japanese), nullptr);
    FreeLibrary(data);
}

TEST(ModuleFile, VersionBlock) {
    const std::string folder = bin_folder();
    const std::wstring file = std::wstring(folder.begin(), folder.end()) + L"_vesk2.dll";
    DWORD ignored = 0;
    // The wide functions are used because two of the values are Japanese: they can then be
    // compared as UTF-16, whatever the system's code page is.
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, &block[0]));

    // VerQueryValueW copies nothing: it gives pointers into the block, which therefore has to
    // outlive fixed, text and translation.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(&block[0], L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two 16-bit numbers: 0x00010000 is 1 and 0, 0x00000007 is 0 and 7, together
    // 1, 0, 0, 7 as in the strings below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000007u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000007u);

    struct Value {
        const wchar_t* name;
        const wchar_t* expected;
    };
    const Value values[] = {
        {L"FileVersion", L"1, 0, 0, 7"},
        {L"ProductVersion", L"1, 0, 0, 7"},
        {L"InternalName", L"_vesk2"},
        {L"OriginalFilename", L"_vesk2.dll"},
        {L"FileDescription",
         L"_vesk2 \u30C0\u30A4\u30CA\u30DF\u30C3\u30AF \u30EA\u30F3\u30AF "
         L"\u30E9\u30A4\u30D6\u30E9\u30EA"},
        {L"ProductName",
         L" _vesk2 \u30C0\u30A4\u30CA\u30DF\u30C3\u30AF \u30EA\u30F3\u30AF "
         L"\u30E9\u30A4\u30D6\u30E9\u30EA"},
    };
    for (const Value& v : values) {
        // The folder name is the language and the code page in hex: 0411 is Japanese and 04b0 is
        // 1200, UTF-16. It has to agree with the Translation pair checked at the end, since
        // readers build this key from that pair.
        const std::wstring key = std::wstring(L"\\StringFileInfo\\041104b0\\") + v.name;
        wchar_t* text = nullptr;
        ASSERT_TRUE(
            VerQueryValueW(&block[0], key.c_str(), reinterpret_cast<void**>(&text), &length))
            << std::string(key.begin(), key.end());
        EXPECT_EQ(std::wstring(text), std::wstring(v.expected))
            << std::string(key.begin(), key.end());
    }
    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(&block[0], L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation[0], 0x411);
    EXPECT_EQ(translation[1], 1200);
}

// ---- the module loaded in this process ---------------------------------------
// Loaded once and kept: its attach points this program's file imports at its
// replacements, which are never put back, so it must outlive every later call.

class LoadedModule : public ::testing::Test {
  protected:
    // Loads the module for the whole suite. The recorder goes in first, so that a message raised
    // during the attach is listed and does not stop the run on a dialog. The early return keeps
    // the first load when the suite is set up again in the same process. Failures leave null
    // pointers behind, which SetUp turns into a failure of the test about to run.
    static void SetUpTestSuite() {
        if (module_ != nullptr) return;
        capture_message_boxes();
        module_ = LoadLibraryA((bin_folder() + kModuleFile).c_str());
        messages_at_load_ = captured_messages().size();
        standin_ = GetModuleHandleA("_vesk.org.dll");
        if (standin_ == nullptr) return;
        auto get_record = reinterpret_cast<StandinRecordFunction>(
            reinterpret_cast<void*>(GetProcAddress(standin_, "standin_record")));
        if (get_record != nullptr) record_ = get_record();
    }
    void SetUp() override {
        ASSERT_NE(module_, nullptr);
        ASSERT_NE(standin_, nullptr);
        ASSERT_NE(record_, nullptr);
    }

    void* entry(const char* name) const {
        return reinterpret_cast<void*>(GetProcAddress(module_, name));
    }

    // Calls TextOutDC0 or GetTextWidth with `text` as its string; gives the result.
    uint32_t call_text(int slot, const char* text) {
        // register_call_to hands out the structure that call_with_registers, which takes no
        // argument, then works on. Everything about the call must therefore be filled in between
        // the two.
        RegisterCall& call = register_call_to(entry(kStandinSignatures[slot].name));
        call.argc = static_cast<uint32_t>(kStandinSignatures[slot].arguments);
        // Arguments get recognisable numbers first, then the string's pointer replaces its own:
        // with four arguments and the string third, the call sends 0x6000, 0x6001, text, 0x6003.
        for (uint32_t i = 0; i < call.argc; ++i) call.args[i] = 0x6000 + i;
        call.args[kExports[slot].string_argument - 1] = reinterpret_cast<uintptr_t>(text);
        call_with_registers();
        return call.out_eax;
    }

    static HMODULE module_;
    static HMODULE standin_;
    static StandinRecord* record_;
    static size_t messages_at_load_;
};
HMODULE LoadedModule::module_ = nullptr;
HMODULE LoadedModule::standin_ = nullptr;
StandinRecord* LoadedModule::record_ = nullptr;
size_t LoadedModule::messages_at_load_ = 0;

// The list was emptied just before the load, so an entry here was raised by the attach or by a
// call made since.
TEST_F(LoadedModule, BindsWithoutMessages) {
    EXPECT_TRUE(captured_messages().empty());
}

// An untouched export is: pushfd; cmp [slot], 0; je +7; popfd; jmp [slot]. The
// slot it names holds the stand-in's function of the same name.
TEST_F(LoadedModule, PassStubsJumpThroughTheirSlot) {
    for (const TableExport& e : kExports) {
        if (e.filtered) continue;
        const auto* code = static_cast<const uint8_t*>(entry(e.name));
        ASSERT_NE(code, nullptr) << e.name;
        uint32_t slot_at_compare = 0;
        uint32_t slot_at_jump = 0;
        // Offsets in the stub: 9C at 0, 83 3D at 1, the slot address at 3, its zero operand at 7,
        // 74 07 at 8, 9D at 10, FF 25 at 11 and the slot address again at 13. The je therefore
        // skips the bytes 10 to 16, popfd and the jump, seven in all.
        std::memcpy(&slot_at_compare, code + 3, 4);
        std::memcpy(&slot_at_jump, code + 13, 4);
        // The slot's address is not known before the load, so the expected bytes borrow it from
        // the stub itself. The two checks that follow show that compare and jump name the same
        // slot and that it holds the right function.
        const std::string expected =
            "9C 83 3D " + hex_bytes(std::string(reinterpret_cast<const char*>(code + 3), 4)) +
            " 00 74 07 9D FF 25";
        const std::string actual = hex_bytes(std::string(reinterpret_cast<const char*>(code), 13));
        EXPECT_EQ(actual, expected) << e.name;
        EXPECT_EQ(slot_at_compare, slot_at_jump) << e.name;
        void* const* slot = reinterpret_cast<void* const*>(static_cast<uintptr_t>(slot_at_jump));
        EXPECT_EQ(*slot, reinterpret_cast<void*>(GetProcAddress(standin_, e.name))) << e.name;
    }
}

TEST_F(LoadedModule, ForwardsArgumentsResultsAndStack) {
    static char text[] = "plain";
    for (const TableExport& e : kExports) {
        const StandinSignature& signature = kStandinSignatures[e.slot];
        ASSERT_STREQ(signature.name, e.name);
        RegisterCall& call = register_call_to(entry(e.name));
        call.argc = static_cast<uint32_t>(signature.arguments);
        // Values differ between slots and between arguments, so a swapped or shifted argument
        // shows up: slot 2 sends 0x3000, 0x3007, 0x300E and so on.
        for (uint32_t i = 0; i < call.argc; ++i) call.args[i] = 0x1000u * (e.slot + 1) + i * 7;
        if (e.filtered) call.args[e.string_argument - 1] = reinterpret_cast<uintptr_t>(text);
        // A copy taken before the call keeps the comparison on what was sent, even if the
        // structure changes during the call.
        const RegisterCall sent = call;
        // The counts run on through the tests of this suite, so the check is for one more than
        // before and not for a fixed number.
        const uint32_t before = record_->calls[e.slot].count;
        call_with_registers();

        const StandinCall& got = record_->calls[e.slot];
        EXPECT_EQ(got.count, before + 1) << e.name;
        // The call itself pushes a return address of four bytes. A lower value would mean that the
        // module left something of its own on the stack or used a second call where a jump is
        // expected.
        EXPECT_EQ(got.esp, call.esp_at_call - 4) << e.name << ": the stack moved on the way";
        for (uint32_t i = 0; i < sent.argc; ++i) {
            // The string's pointer differs even for "plain", which has no marker: the filter hands
            // on its own buffer whether or not there was something to strip.
            if (e.filtered && static_cast<int>(i) == e.string_argument - 1) {
                EXPECT_NE(got.arguments[i], sent.args[i]) << e.name << ": string not replaced";
            } else {
                EXPECT_EQ(got.arguments[i], sent.args[i]) << e.name << " argument " << i + 1;
            }
        }
        // A filtered export's expected result depends on the text length, 5 for "plain". The
        // others' results are worked out from the arguments, so a wrong one would change them too.
        const uint32_t expected = e.filtered
                                      ? standin_text_result(e.slot, 5)
                                      : standin_result(e.slot, sent.args, signature.arguments);
        EXPECT_EQ(call.out_eax, expected) << e.name;
        // Shows who cleans the stack. A callee that removes its arguments leaves ESP higher by
        // four bytes for each, 16 for four arguments; with the other convention the difference is
        // 0.
        const uint32_t removed = call.esp_after - call.esp_at_call;
        EXPECT_EQ(removed, signature.callee_removes ? 4u * call.argc : 0u) << e.name;
    }
}

TEST_F(LoadedModule, RegistersAndFlagsReachTheWrappedFunction) {
    // The string holds a marker, so the filter has real work to do and could disturb the registers
    // and flags that are checked below.
    static char text[] = "\x82\xA0 \xFF\x82\xA2";
    // Two runs with opposite flags are needed: a stub that always left a flag set, or always
    // clear, would pass one of them.
    for (const uint32_t flags : {kFlagsAllArithmeticSet, kFlagsAllArithmeticClear}) {
        for (const TableExport& e : kExports) {
            const StandinSignature& signature = kStandinSignatures[e.slot];
            RegisterCall& call = register_call_to(entry(e.name));
            call.in_eflags = flags;
            call.argc = static_cast<uint32_t>(signature.arguments);
            if (e.filtered) call.args[e.string_argument - 1] = reinterpret_cast<uintptr_t>(text);
            call_with_registers();

            const StandinCall& got = record_->calls[e.slot];
            const std::string context =
                std::string(e.name) +
                (flags == kFlagsAllArithmeticSet ? ", flags set" : ", flags clear");
            EXPECT_EQ(got.eax, call.in_eax) << context;
            EXPECT_EQ(got.ebx, call.in_ebx) << context;
            EXPECT_EQ(got.ecx, call.in_ecx) << context;
            EXPECT_EQ(got.edx, call.in_edx) << context;
            EXPECT_EQ(got.esi, call.in_esi) << context;
            EXPECT_EQ(got.edi, call.in_edi) << context;
            EXPECT_EQ(got.ebp, call.in_ebp) << context;
            // Only the arithmetic bits are compared; the rest of EFLAGS is not under the test's
            // control.
            EXPECT_EQ(got.eflags & kArithmeticFlags, flags & kArithmeticFlags) << context;
            EXPECT_EQ(got.esp, call.esp_at_call - 4) << context;
            // And the callee-saved registers come back to the caller.
            EXPECT_EQ(call.out_ebx, call.in_ebx) << context;
            EXPECT_EQ(call.out_esi, call.in_esi) << context;
            EXPECT_EQ(call.out_edi, call.in_edi) << context;
            EXPECT_EQ(call.out_ebp, call.in_ebp) << context;
        }
    }
}

TEST_F(LoadedModule, FilteredExportsStripMarkers) {
    struct Case {
        const char* context;
        std::string text;
        std::string expected;
    };
    // A marker is a space followed by 0xFF, and the pair goes. At the very start a single 0xFF
    // goes without a space, so FF FF 41 becomes FF 41. Of two spaces before 0xFF just the second
    // is taken. In 81 20 FF the 0x20 is the second half of a two-byte character, not a space, so
    // nothing is removed. The literals are split before A and B because a hex escape would swallow
    // those letters as further digits.
    const Case cases[] = {
        {"markers between kana", "\x82\xA0 \xFF\x82\xA2 \xFF\x82\xA4", "\x82\xA0\x82\xA2\x82\xA4"},
        {"leading 0xFF",
         "\xFF\xFF"
         "A",
         "\xFF"
         "A"},
        {"space before a marker",
         "A  \xFF"
         "B",
         "A B"},
        {"trail byte 0x20", "\x81\x20\xFF", "\x81\x20\xFF"},
        {"empty", "", ""},
    };
    for (int slot : {6, 7}) {
        for (const Case& c : cases) {
            std::string caller = c.text;  // the caller's own string must stay as it is
            const uint32_t result = call_text(slot, caller.c_str());
            const std::string context =
                std::string(kStandinSignatures[slot].name) + ": " + c.context;
            // Comparing as hex over the recorded length keeps unprintable bytes readable in a
            // failure.
            EXPECT_EQ(hex_bytes(std::string(record_->text, record_->text_length)),
                      hex_bytes(c.expected))
                << context;
            EXPECT_NE(record_->text_pointer, caller.c_str()) << context;
            EXPECT_EQ(caller, c.text) << context;
            EXPECT_EQ(result, standin_text_result(slot, static_cast<uint32_t>(c.expected.size())))
                << context;
        }
    }
}

TEST_F(LoadedModule, BothFiltersOfOneThreadShareItsTextBuffer) {
    call_text(6,
              "a \xFF"
              "b");
    // The pointer is saved before the second call, which overwrites the record. Since one buffer
    // serves both exports, a filtered string lasts only until the same thread's next filtered
    // call.
    const char* first = record_->text_pointer;
    call_text(7,
              "c \xFF"
              "d");
    EXPECT_EQ(record_->text_pointer, first);
}

// What each thread expects the stand-in to receive, and what went wrong.
// Trivially destructible on purpose: the MinGW runtime may run a
// thread_local's destructor at thread exit after it has freed the storage.
thread_local char t_expected[128];
// The pointer seen by this thread's previous call. It starts as null, so the first string of a
// thread is not counted as a move.
thread_local const char* t_buffer = nullptr;
// Both threads add to these counters, hence the atomics; the test judges the totals after the
// threads are joined.
std::atomic<int> g_wrong_strings{0};
std::atomic<int> g_buffers_changed{0};
void check_text(int, const char* text) {
    if (text == nullptr || std::strcmp(t_expected, text) != 0) ++g_wrong_strings;
    if (t_buffer != nullptr && t_buffer != text) ++g_buffers_changed;
    t_buffer = text;
}

TEST_F(LoadedModule, TwoThreadsFilteringAtOnceEachGetTheirOwnString) {
    auto observe = reinterpret_cast<StandinObserveFunction>(
        reinterpret_cast<void*>(GetProcAddress(standin_, "standin_observe_text")));
    ASSERT_NE(observe, nullptr);
    using TextOut = uint32_t(WINAPI*)(uint32_t, uint32_t, const char*, uint32_t);
    using TextWidth = uint32_t(__cdecl*)(const char*);
    // The conventions must match the exports: TextOutDC0 removes its four arguments itself,
    // GetTextWidth leaves its one to the caller. Plain function pointers are used here because
    // call_text works through a shared call structure and a shared record.
    const auto text_out = reinterpret_cast<TextOut>(entry("TextOutDC0"));
    const auto text_width = reinterpret_cast<TextWidth>(entry("GetTextWidth"));
    g_wrong_strings = 0;
    g_buffers_changed = 0;
    // Set before the threads start and taken away after both are joined, so the observer does not
    // change while they draw.
    observe(check_text);
    std::atomic<bool> go{false};
    std::vector<const char*> buffers(2);
    std::atomic<int> drawing{0}, done{0}, leaving{0};
    auto draw = [&](int t) {
        auto draw_one = [&](int i) {
            // Different lengths and markers in each thread and each round.
            const std::string n = std::to_string(i * 7 + t);
            // For i = 3, thread 0 has n = "21" and expects it between two kana, followed by " x"
            // whose space stays. Thread 1 has n = "22" and expects "22wwwend". The numbers of the
            // two threads are 7i and 7i + 1, so they have none in common and a string from the
            // wrong thread is noticed.
            const std::string marked = t == 0 ? "\x82\xA0 \xFF" + n + " \xFF\x82\xA2 x"
                                              : "\xFF" + n + std::string(i % 40, 'w') +
                                                    " \xFF"
                                                    "end";
            const std::string expected =
                t == 0 ? "\x82\xA0" + n + "\x82\xA2 x" : n + std::string(i % 40, 'w') + "end";
            // The expectation goes into this thread's fixed array before the export is called;
            // number, at most 39 letters w and "end" fit well within 128 bytes.
            std::snprintf(t_expected, sizeof t_expected, "%s", expected.c_str());
            // The stand-in's own record is one for both threads: only what
            // its observer sees on each thread is compared.
            if (t == 0) {
                text_out(1, 2, marked.c_str(), 4);
            } else {
                text_width(marked.c_str());
            }
        };
        // Counts this thread in, then waits for the other one and for go, so that neither has a
        // head start.
        ++drawing;
        while (!go || drawing < 2) std::this_thread::yield();
        // 5000 strings each, and on until the other thread has drawn its
        // 5000 too, so the two run side by side however they are scheduled.
        int i = 0;
        for (; i < 5000; ++i) draw_one(i);
        // Raised after this thread's own 5000, so the loop below ends when both have drawn theirs.
        // i runs on from there and keeps the strings changing.
        ++done;
        while (done < 2) draw_one(i++);
        buffers[t] = t_buffer;
        // Both threads are alive here, so their buffers cannot be one block
        // given back by one and taken by the other.
        ++leaving;
        while (leaving < 2) std::this_thread::yield();
    };
    std::thread a(draw, 0), b(draw, 1);
    go = true;
    a.join();
    b.join();
    // Without this, strings from later tests would still be compared with an expectation nobody
    // sets for them.
    observe(nullptr);
    EXPECT_EQ(g_wrong_strings.load(), 0);
    EXPECT_EQ(g_buffers_changed.load(), 0) << "a thread's buffer moved between its calls";
    EXPECT_NE(buffers[0], buffers[1]) << "the threads shared one buffer";
}

// Blocks of the process heap in use that could hold a text buffer.
int text_sized_blocks() {
    // The count also takes in unrelated blocks that happen to have this size, so callers compare
    // it with an earlier count and do not read it as a number of buffers.
    int n = 0;
    PROCESS_HEAP_ENTRY entry = {};
    // The lock keeps other threads from allocating or freeing during the walk. HeapWalk starts
    // from the zeroed entry, moves it on by one block per call and returns false at the end.
    HeapLock(GetProcessHeap());
    while (HeapWalk(GetProcessHeap(), &entry)) {
        // The window of 64 bytes allows for a block that is listed a little larger than it was
        // asked for, while keeping out blocks of quite other sizes.
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.cbData >= VESK2_TEXT_BUFFER_SIZE &&
            entry.cbData < VESK2_TEXT_BUFFER_SIZE + 64) {
            ++n;
        }
    }
    HeapUnlock(GetProcessHeap());
    return n;
}

TEST_F(LoadedModule, AnEndingThreadGivesItsTextBufferBack) {
    const auto text_width =
        reinterpret_cast<uint32_t(__cdecl*)(const char*)>(entry("GetTextWidth"));
    // May already include a buffer of this thread, left by an earlier test. The checks below are
    // relative, so the test gives the same answer when run alone.
    const int before = text_sized_blocks();
    // The threads run one after another, each joined before the next. If an ending thread kept its
    // buffer, the count would rise with the rounds, far past the single block allowed below.
    for (int i = 0; i < 50; ++i) {
        std::thread([&] {
            text_width(
                "a \xFF"
                "b");
        }).join();
    }
    // One thread still running holds one.
    std::atomic<bool> called{false}, done{false};
    std::thread running([&] {
        // The string has no marker, yet the call still gives the thread a buffer. called is set
        // after the call returns, so the count is not taken too early.
        text_width("c");
        called = true;
        while (!done) Sleep(1);
    });
    while (!called) Sleep(1);
    // Exactly one more: the 50 finished threads hold nothing and the running one holds its own
    // block.
    EXPECT_EQ(text_sized_blocks(), before + 1);
    done = true;
    running.join();
    EXPECT_EQ(text_sized_blocks(), before);
}

TEST_F(LoadedModule, LongStringIsCutToTheTextBuffer) {
    std::string text(40000, 'a');
    // Puts spaces at 1, 11, 21 and so on, 4000 in all. None is followed by 0xFF, so the filter
    // must copy them and the result must equal the start of the input.
    for (size_t i = 1; i < text.size(); i += 10) text[i] = ' ';  // spaces without 0xFF stay
    call_text(7, text.c_str());
    // One byte of the buffer is kept for the terminator. The 40000 letters must stay longer than
    // the buffer, or there would be nothing to cut.
    EXPECT_EQ(record_->text_length, uint32_t{VESK2_TEXT_BUFFER_SIZE - 1});
    EXPECT_EQ(std::string(record_->text, record_->text_length),
              text.substr(0, VESK2_TEXT_BUFFER_SIZE - 1));
}

TEST_F(LoadedModule, NullStringIsPassedOnAsNull) {
    for (int slot : {6, 7}) {
        // This call leaves a real pointer in the record, so the null found afterwards must come
        // from the second call and cannot be an old value.
        call_text(slot, "x");
        EXPECT_EQ(call_text(slot, nullptr), standin_text_result(slot, 0));
        EXPECT_EQ(record_->text_pointer, nullptr) << kStandinSignatures[slot].name;
    }
}

// ---- a host in a folder of its own -------------------------------------------

struct Message {
    // Owner and type stay as the words the host printed, such as "00000000" and "0"; caption and
    // text are decoded from hex back to their bytes.
    std::string owner;
    std::string type;
    std::string caption;
    std::string text;
};

// What one host run printed, read by line. Each fact the host reports is a line such as "loaded
// 1", and has() wants the whole line, so a longer line with the same start does not match.
struct HostReport {
    HostRun run;
    bool has(const std::string& line) const {
        for (const std::string& l : run.lines) {
            if (l == line) return true;
        }
        return false;
    }
    std::vector<Message> messages() const {
        std::vector<Message> out;
        for (const std::string& l : run.lines) {
            if (l.compare(0, 8, "message ") != 0) continue;
            char owner[32], type[32], caption[512], text[4096];
            // Caption and text travel as hex, so their spaces, line breaks and Japanese bytes
            // cannot split a line or a word. The widths are one below the array sizes to leave
            // room for the terminator, and a line counts when all four words are read.
            if (std::sscanf(l.c_str(), "message %31s %31s %511s %4095s", owner, type, caption,
                            text) == 4) {
                out.push_back({owner, type, unhex_text(caption), unhex_text(text)});
            }
        }
        return out;
    }
    std::string all() const {
        std::string s;
        for (const std::string& l : run.lines) s += l + "\n";
        return s;
    }
};

// A folder with the host, the module (optionally altered) and a stand-in.
struct HostSetup {
    const char* standin = "_vesk.org.dll";  // file in the bin folder, or null for none
    // Changes the copied module before the host starts and returns false on failure. As a plain
    // function pointer it gets nothing but the file's path.
    bool (*alter)(const std::string& module_file) = nullptr;
    void (*prepare)(TempFolder& folder) = nullptr;
    std::string arguments;
    std::vector<std::pair<std::string, std::string>> environment;
};

// Builds a fresh folder, runs the host in it and returns what it printed. The folder object ends
// with this function, so a test can no longer look at the files and has to judge by the report.
// Failures use EXPECT because ASSERT would need a function without a result.
HostReport run_host(const HostSetup& setup) {
    TempFolder folder;
    const std::string bin = bin_folder();
    EXPECT_TRUE(folder.copy(bin + "shell_host.exe", "shell_host.exe"));
    EXPECT_TRUE(folder.copy(bin + kModuleFile, kModuleFile));
    if (setup.alter != nullptr) {
        // The alteration is made on the copy; the built module in the bin folder stays as it is
        // for the other tests.
        EXPECT_TRUE(setup.alter(folder.path() + kModuleFile));
    }
    if (setup.standin != nullptr) {
        EXPECT_TRUE(folder.copy(bin + setup.standin, "_vesk.org.dll"));
    }
    if (setup.prepare != nullptr) setup.prepare(folder);
    HostReport report;
    report.run = run_in_folder(folder.path(), "shell_host.exe", setup.arguments, setup.environment);
    EXPECT_TRUE(report.run.started);
    return report;
}

// Checks that the module told the user exactly once, in a box without an owner window. The ASSERT
// on the count protects the access to messages[0]; it leaves just this helper, and the calling
// test goes on.
void expect_one_message(const HostReport& report, const std::string& text) {
    const std::vector<Message> messages = report.messages();
    ASSERT_EQ(messages.size(), 1u) << report.all();
    EXPECT_EQ(messages[0].owner, "00000000");
    EXPECT_EQ(messages[0].type, "0");  // MB_OK
    EXPECT_EQ(messages[0].caption, "_vesk2");
    EXPECT_EQ(hex_bytes(messages[0].text), hex_bytes(text));
}

TEST(ModuleInItsOwnFolder, WrappedLibraryLackingAnExportStillBinds) {
    HostSetup setup;
    // This variant still loads and still has the other exports, so a single missing function can
    // be told apart from a missing library.
    setup.standin = "lacking\\_vesk.org.dll";
    setup.environment = {{"SHELL_HOST_CALLS", "1"}};
    const HostReport report = run_host(setup);
    EXPECT_TRUE(report.has("loaded 1")) << report.all();
    EXPECT_TRUE(report.messages().empty()) << report.all();
    // timeKillEvent (slot 4) is missing: 0 in EAX and EDX, no argument removed,
    // the caller's registers kept. The others are still forwarded.
    EXPECT_TRUE(report.has("call 4 00000000 00000000 0 1")) << report.all();
    char line[64];
    // Just the start of the line is built, slot and result; what follows the result is not
    // compared. With no arguments given, the result is standin_result(3, nullptr, 0), printed as
    // eight hex digits.
    std::snprintf(line, sizeof line, "call 3 %08X ", standin_result(3, nullptr, 0));
    bool found = false;
    for (const std::string& l : report.run.lines) found |= l.rfind(line, 0) == 0;
    EXPECT_TRUE(found) << report.all();
    EXPECT_TRUE(report.has("unloaded-wrapped 0")) << report.all();
}

TEST(ModuleInItsOwnFolder, MissingWrappedLibraryFailsTheAttach) {
    HostSetup setup;
    setup.standin = nullptr;
    const HostReport report = run_host(setup);
    // The host survives a failed attach and prints that the load gave nothing.
    EXPECT_TRUE(report.has("loaded 0")) << report.all();
    EXPECT_TRUE(report.has("wrapped 0")) << report.all();
    expect_one_message(report, sjis("_vesk.org.dllが読み込めません"));
}

// String 100 now names a library that the host has not loaded, while 101 keeps its usual name, so
// just the first of the two checks can fail.
bool name_an_absent_system_library(const std::string& module_file) {
    return replace_string_block(module_file, {{100, L"NOTLOADED.dll"}, {101, L"_vesk.org.dll"}});
}

TEST(ModuleInItsOwnFolder, SystemLibraryNotLoadedFailsBeforeTheWrappedLibrary) {
    HostSetup setup;
    setup.alter = name_an_absent_system_library;
    const HostReport report = run_host(setup);
    EXPECT_TRUE(report.has("loaded 0")) << report.all();
    EXPECT_TRUE(report.has("wrapped 0")) << report.all();  // never loaded
    expect_one_message(report, sjis("NOTLOADED.dllが読みこまれていません"));
}

bool rename_the_wrapped_library(const std::string& module_file) {
    return replace_string_block(module_file, {{100, L"KERNEL32.dll"}, {101, L"other.dll"}});
}

TEST(ModuleInItsOwnFolder, WrappedLibraryNameComesFromTheStringTable) {
    HostSetup setup;
    setup.alter = rename_the_wrapped_library;
    const HostReport report = run_host(setup);
    EXPECT_TRUE(report.has("loaded 0")) << report.all();
    expect_one_message(report, sjis("other.dllが読み込めません"));
}

}  // namespace

namespace {

// ---- the whole start-up and shut-down ----------------------------------------

std::string read_line_content(const HostReport& report, const std::string& path, bool* ok) {
    // A line reads: the word read, the path in hex, a flag, the content in hex. If the prefix is 8
    // characters long, the flag is at 8 and the content starts at 10; a line that ends at the flag
    // is an empty file. Without a matching line the flag is false and the returned text equals no
    // expected content.
    const std::string prefix = "read " + hex_text(path) + " ";
    for (const std::string& line : report.run.lines) {
        if (line.rfind(prefix, 0) != 0) continue;
        *ok = line[prefix.size()] == '1';
        return unhex_text(line.size() > prefix.size() + 2 ? line.substr(prefix.size() + 2) : "");
    }
    *ok = false;
    return "<not read>";
}

TEST(ModuleInItsOwnFolder, CleanAttachAndDetach) {
    const HostReport report = run_host(HostSetup{});
    EXPECT_TRUE(report.has("loaded 1")) << report.all();
    EXPECT_TRUE(report.messages().empty()) << report.all();
    EXPECT_TRUE(report.has("redirected 1")) << report.all();
    // The wrapped library is unloaded, and the host's imports are put back.
    EXPECT_TRUE(report.has("unloaded-wrapped 0")) << report.all();
    EXPECT_TRUE(report.has("unloaded-redirected 0")) << report.all();
}

// The syntax is sound, so the failure comes from the name that has no definition and not from
// parsing.
bool script_with_an_undefined_name(const std::string& module_file) {
    return replace_script(module_file,
                          "IsModTextFile(path)\r\n{\r\n    return defined_nowhere(path);\r\n}\r\n");
}

TEST(ModuleInItsOwnFolder, UndefinedNameInTheScriptFailsTheAttach) {
    HostSetup setup;
    setup.alter = script_with_an_undefined_name;
    const HostReport report = run_host(setup);
    // A mistake in the embedded script ends the attach, as there is nothing to fall back on. For a
    // script beside the module the rule is different: the embedded one takes over.
    EXPECT_TRUE(report.has("loaded 0")) << report.all();
    expect_one_message(report, sjis("コンパイルエラー。未解決ラベル"));
    // The detach that follows the failed attach unloads the wrapped library.
    EXPECT_TRUE(report.has("unloaded-wrapped 0")) << report.all();
}

// Wine's UpdateResource does not delete single resources: start from no
// resources at all and put the string table back.
bool remove_the_script(const std::string& module_file) {
    HMODULE original =
        LoadLibraryExA((bin_folder() + kModuleFile).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (original == nullptr) return false;
    const WORD japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    HRSRC strings = FindResourceExA(original, RT_STRING, MAKEINTRESOURCEA(7), japanese);
    const DWORD size = strings != nullptr ? SizeofResource(original, strings) : 0;
    // The bytes are copied because LockResource points into the mapped file, which FreeLibrary
    // takes away.
    const std::string block(static_cast<const char*>(LockResource(LoadResource(original, strings))),
                            size);
    FreeLibrary(original);
    // TRUE drops the resources already in the copy. The string block must go back in, since the
    // attach reads the names of its libraries from it and would otherwise fail earlier, with
    // another message.
    HANDLE update = BeginUpdateResourceA(module_file.c_str(), TRUE);
    if (update == nullptr || size == 0) return false;
    if (!UpdateResourceA(update, RT_STRING, MAKEINTRESOURCEA(7), japanese,
                         const_cast<char*>(block.data()), size)) {
        // TRUE discards the pending update; the FALSE further down is what writes it to the file.
        EndUpdateResourceA(update, TRUE);
        return false;
    }
    return EndUpdateResourceA(update, FALSE) != 0;
}

TEST(ModuleInItsOwnFolder, MissingScriptFailsTheAttach) {
    HostSetup setup;
    setup.alter = remove_the_script;
    const HostReport report = run_host(setup);
    EXPECT_TRUE(report.has("loaded 0")) << report.all();
    expect_one_message(report, sjis("BRIXリソースがみつかりません。"));
    EXPECT_TRUE(report.has("unloaded-wrapped 0")) << report.all();
}

// Three copies of a file: the game's, one in "mods\My Mods" (quoted on the
// command line, with a space) and one in "mods\表" (trail byte 0x5C, named
// last, so searched first). A second file exists only in the first mod folder,
// a third only in the game folder.
void lay_out_overlays(TempFolder& folder) {
    // The last byte of this name equals a backslash, so code that looks for separators byte by
    // byte would cut the name in two.
    const std::string hyou = sjis("表");
    EXPECT_TRUE(folder.make_folder("data"));
    EXPECT_TRUE(folder.make_folder("mods"));
    EXPECT_TRUE(folder.make_folder("mods\\My Mods"));
    EXPECT_TRUE(folder.make_folder("mods\\My Mods\\data"));
    EXPECT_TRUE(folder.make_folder("mods\\" + hyou));
    EXPECT_TRUE(folder.make_folder("mods\\" + hyou + "\\data"));
    // The contents name their origin, so the text read back tells which folder served the file.
    EXPECT_TRUE(folder.write("data\\a.dat", "game a"));
    EXPECT_TRUE(folder.write("data\\c.dat", "game c"));
    EXPECT_TRUE(folder.write("mods\\My Mods\\data\\a.dat", "my mods a"));
    EXPECT_TRUE(folder.write("mods\\My Mods\\data\\b.dat", "my mods b"));
    EXPECT_TRUE(folder.write("mods\\" + hyou + "\\data\\a.dat", "hyou a"));
}

TEST(ModuleInItsOwnFolder, OverlayDirectoriesComeFromTheCommandLine) {
    HostSetup setup;
    setup.prepare = lay_out_overlays;
    // The doubled space between the names and the spaces at the end are deliberate: they must not
    // count as further folders or spoil the last name.
    setup.arguments = "\"mods\\My Mods\"  mods\\" + sjis("表") + "   ";
    setup.environment = {{"SHELL_HOST_READ", "data\\a.dat|data\\b.dat|data\\c.dat"}};
    const HostReport report = run_host(setup);
    ASSERT_TRUE(report.has("loaded 1")) << report.all();
    struct Expected {
        const char* path;
        const char* content;
    };
    const Expected files[] = {
        {"data\\a.dat", "hyou a"},     // last named, searched first
        {"data\\b.dat", "my mods b"},  // the quoted folder with a space
        {"data\\c.dat", "game c"},     // in no overlay: the game's own
    };
    for (const Expected& f : files) {
        bool ok = false;
        EXPECT_EQ(read_line_content(report, f.path, &ok), f.content) << f.path << "\n"
                                                                     << report.all();
        EXPECT_TRUE(ok) << f.path;
    }
}

void lay_out_text_table(TempFolder& folder) {
    EXPECT_TRUE(folder.make_folder("config"));
    // The middle field is a run of 15 kana without a space, and the file holds no 0xFF.
    EXPECT_TRUE(folder.write("config\\text.csv", sjis("KEY;あいうえおかきくけこさしすせそ;x\r\n")));
}

TEST(ModuleInItsOwnFolder, TheScriptRewritesATextTable) {
    HostSetup setup;
    setup.prepare = lay_out_text_table;
    setup.environment = {{"SHELL_HOST_READ", "config\\text.csv"}};
    const HostReport report = run_host(setup);
    ASSERT_TRUE(report.has("loaded 1")) << report.all();
    bool ok = false;
    const std::string served = read_line_content(report, "config\\text.csv", &ok);
    EXPECT_TRUE(ok);
    // The file on disk has no such pair, so finding one shows that the embedded script put markers
    // into the text. They are the pairs that the filtered exports strip again before drawing.
    EXPECT_NE(served.find(" \xFF"), std::string::npos) << hex_bytes(served);
}

}  // namespace

namespace {

// ---- the script beside the module --------------------------------------------

// Serves every .txt file as the six letters "beside".
const char kBesideScript[] =
    "Destroy(buf) { if (buf) free(buf); }\r\n"
    "mod_Fixed(p, size, pje, path)\r\n"
    "{\r\n"
    "\tint buf;\r\n"
    "\tbuf = malloc(16);\r\n"
    "\tif (!buf) return 0;\r\n"
    "\tlstrcpy(buf, \"beside\");\r\n"
    "\t*(int*)pje = buf + 6;\r\n"
    "\treturn buf;\r\n"
    "}\r\n"
    "IsModTextFile(path)\r\n"
    "{\r\n"
    "\tif (stristr(path, \".txt\")) return &mod_Fixed;\r\n"
    "\treturn 0;\r\n"
    "}\r\n";

// What lay_out_script_beside writes as _vesk2.brx (a function pointer takes no
// captures).
std::string g_script_beside;

// Adds the script to the text table folder, along with a .txt file. The two files tell the scripts
// apart: kBesideScript claims the .txt, the embedded one marks the table. g_script_beside must be
// set before run_host, which calls this.
void lay_out_script_beside(TempFolder& folder) {
    lay_out_text_table(folder);
    EXPECT_TRUE(folder.make_folder("notes"));
    EXPECT_TRUE(folder.write("notes\\a.txt", "abc\r\n"));
    EXPECT_TRUE(folder.write("_vesk2.brx", g_script_beside));
}

// The host's current directory, as it printed it with SHELL_HOST_FOLDER set.
std::string host_folder(const HostReport& report) {
    for (const std::string& line : report.run.lines) {
        if (line.rfind("folder ", 0) == 0) return unhex_text(line.substr(7));
    }
    return "<no folder line>";
}

struct ServedFiles {
    std::string text, table;
};

ServedFiles served_files(const HostReport& report) {
    // The flag is not passed on. An unread file comes back as "<not read>", which fails the
    // comparisons the callers make.
    bool ok = false;
    ServedFiles served;
    served.text = read_line_content(report, "notes\\a.txt", &ok);
    served.table = read_line_content(report, "config\\text.csv", &ok);
    return served;
}

TEST(ModuleInItsOwnFolder, TheScriptBesideTheModuleReplacesTheEmbeddedOne) {
    g_script_beside = kBesideScript;
    HostSetup setup;
    setup.prepare = lay_out_script_beside;
    setup.environment = {{"SHELL_HOST_READ", "notes\\a.txt|config\\text.csv"}};
    const HostReport report = run_host(setup);
    ASSERT_TRUE(report.has("loaded 1")) << report.all();
    EXPECT_TRUE(report.messages().empty()) << report.all();
    const ServedFiles served = served_files(report);
    // On disk the file holds "abc" and a line break, so these six letters come from mod_Fixed,
    // whose end pointer, buf + 6, leaves out the terminator.
    EXPECT_EQ(served.text, "beside");
    // Not claimed by this script: no markers, as the embedded script would insert.
    EXPECT_EQ(served.table, sjis("KEY;あいうえおかきくけこさしすせそ;x\r\n"));
}

// A script the module cannot use is named in one message, with its line when it
// has one; the embedded script then serves, and the attach succeeds.
void lay_out_a_folder_named_like_the_script(TempFolder& folder) {
    lay_out_text_table(folder);
    // The name exists but cannot be opened as a file, which differs from having no script there at
    // all, a case that raises no message.
    EXPECT_TRUE(folder.make_folder("_vesk2.brx"));
}

// Something of that name that cannot be read is told like a script with a
// mistake, with the system's error.
TEST(ModuleInItsOwnFolder, AFolderNamedLikeTheScriptIsToldAsUnreadable) {
    HostSetup setup;
    setup.prepare = lay_out_a_folder_named_like_the_script;
    setup.environment = {{"SHELL_HOST_READ", "config\\text.csv"}, {"SHELL_HOST_FOLDER", "1"}};
    const HostReport report = run_host(setup);
    ASSERT_TRUE(report.has("loaded 1")) << report.all();
    const std::string folder = host_folder(report);
    expect_one_message(report, sjis("スクリプト ") + folder + "\\_vesk2.brx" +
                                   sjis(" を使えません。\nファイルを読めません（エラー 5）") +
                                   sjis("\n組み込みのスクリプトで続けます。"));
    bool ok = false;
    EXPECT_NE(read_line_content(report, "config\\text.csv", &ok).find(" \xFF"), std::string::npos);
}

// The box is in the user's language: Japanese under the tests' Wine (its UI
// language is Japanese), and as VESK2_LANG chooses; its details too.
TEST(ModuleInItsOwnFolder, AScriptBesideTheModuleThatCannotBeUsedIsToldOnce) {
    const std::string entry_points =
        "IsModTextFile(path) { return 0; }\r\nDestroy(buf) { free(buf); }\r\n";
    struct Case {
        const char* what;
        std::string script;
        std::string english;   // the message's middle line
        std::string japanese;  // the same, in the Japanese box
    } cases[] = {
        {"compile error", "IsModTextFile(path)\r\n{\r\n    return @;\r\n}\r\n",
         "Line 3: expected an expression, found '@'",
         sjis("3 行目: 式が来るところに '@' があります")},
        // The warning on an earlier line names the likely mistake, a missing ';'.
        {"compile error after a missing ';'",
         entry_points +
             "f(x)\r\n{\r\n    int a, b;\r\n    a = x\r\n    b = 2;\r\n    return a;\r\n}\r\n",
         "Line 6: warning: expected ';', found 'b'\nLine 7: expected an expression, found '='",
         sjis("6 行目: 警告: ';' が来るところに 'b' があります\n7 行目: "
              "式が来るところに '=' があります")},
        {"undefined name", entry_points + "f(x)\r\n{\r\n    return nowhere(x);\r\n}\r\n",
         "Line 5: undefined name 'nowhere'", sjis("5 行目: 未定義の名前 'nowhere'")},
        {"no Destroy", "IsModTextFile(path) { return 0; }\r\n",
         "no function 'Destroy' (the module calls it)",
         sjis("関数 'Destroy' がありません（モジュールが呼び出します）")},
        {"empty", "", "no function 'IsModTextFile' (the module calls it)",
         sjis("関数 'IsModTextFile' がありません（モジュールが呼び出します）")},
    };
    for (const Case& c : cases) {
        for (const char* language : {"", "ja", "en"}) {
            SCOPED_TRACE(std::string(c.what) + ", VESK2_LANG=" + language);
            g_script_beside = c.script;
            HostSetup setup;
            setup.prepare = lay_out_script_beside;
            setup.environment = {{"SHELL_HOST_READ", "notes\\a.txt|config\\text.csv"},
                                 {"SHELL_HOST_FOLDER", "1"}};
            if (language[0] != '\0') setup.environment.push_back({"VESK2_LANG", language});
            const HostReport report = run_host(setup);
            ASSERT_TRUE(report.has("loaded 1")) << report.all();
            const std::string path = host_folder(report) + "\\_vesk2.brx";
            if (std::string(language) == "en")
                expect_one_message(report, "The script " + path + " cannot be used.\n" + c.english +
                                               "\nThe game goes on with the built-in script.");
            else
                expect_one_message(report, sjis("スクリプト ") + path + sjis(" を使えません。\n") +
                                               c.japanese +
                                               sjis("\n組み込みのスクリプトで続けます。"));
            const ServedFiles served = served_files(report);
            EXPECT_EQ(served.text, "abc\r\n");
            EXPECT_NE(served.table.find(" \xFF"), std::string::npos) << hex_bytes(served.table);
        }
    }
}

}  // namespace
