// The compile of the shipped script and its two entry points besides the
// modify functions: IsModTextFile's choice of file, and Destroy.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/heap.h"
#include "script/reference_rewrite.h"
#include "script/script_harness.h"

namespace {

TEST(DefaultScript, CompilesWithEveryNameDefined) {
    const DefaultScript& script = DefaultScript::instance();
    ASSERT_EQ(script.problem(), "");
    // The functions in the order the script defines them, and no globals.
    const char* const kOrder[] = {"Destroy",  "ModifyJapText", "mod_CSV",      "mod_CSV2",
                                  "mod_CSV3", "mod_txt_isidc", "mod_txt_next", "mod_txt_block",
                                  "mod_Text", "IsModTextFile"};
    // The table ends at an entry with a null name, so the loop checks for that before it compares
    // names.
    const SymbolEntry* entry = script.compiler().code_symbols;
    uintptr_t previous = 0;
    for (const char* name : kOrder) {
        ASSERT_NE(entry->name, nullptr) << "missing " << name;
        EXPECT_STREQ(entry->name, name);
        // previous starts at 0, so the first address must be non-zero and the later ones must
        // rise: the code lies in the order of definition.
        EXPECT_GT(entry->address, previous) << name;
        previous = entry->address;
        ++entry;
    }
    EXPECT_EQ(entry->name, nullptr);
    EXPECT_EQ(script.compiler().data_symbols[0].name, nullptr);
}

TEST(DefaultScript, SourceIsShiftJisWithCrlfLineEnds) {
    // Binary mode keeps the carriage returns; text mode on Windows would turn CR LF into LF and
    // the check below would fail.
    std::ifstream file(VESK2_DEFAULT_SCRIPT, std::ios::binary);
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(source.empty());
    // Code page 932 is Shift-JIS. With MB_ERR_INVALID_CHARS a malformed sequence makes the call
    // return 0, and the null buffer of size 0 asks just for the length needed.
    EXPECT_GT(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, source.data(),
                                  static_cast<int>(source.size()), nullptr, 0),
              0);
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\n') {
            ASSERT_TRUE(i > 0 && source[i - 1] == '\r') << "bare LF at byte " << i;
        }
    }
    EXPECT_EQ(source.substr(source.size() - 2), "\r\n");
    // The no-break list, as the Shift-JIS bytes of the nine full-width characters.
    EXPECT_NE(
        source.find(
            ".,;:!)\x81\x42\x81\x41\x81\x44\x81\x43\x81\x47\x81\x46\x81\x49\x81\x6a\x81\x76\""),
        std::string::npos);
}

// The values must stay equal to those of reference::Choice, because the two are compared as
// integers. kTable stands for mod_CSV2, kBraces for mod_Text and kNone for a result of 0.
enum Pick { kNone, kTable, kBraces };

struct PathCase {
    const char* path;
    Pick expected;
    const char* why;
};

TEST(IsModTextFile, ChoosesTheRewriteByPath) {
    // In the Shift-JIS rows 0x5C is both the backslash and a legal trail byte. In
    // "db\x95\x5c\\x.txt" the bytes 95 5C are one character, so db is not followed by a separator
    // and the row expects kNone.
    const PathCase cases[] = {
        {"config\\text.csv", kTable, "a text table"},
        {"CONFIG/Unit_Names.csv", kTable, "case and slash do not matter"},
        {"myconfig\\text.csv", kTable, "the word may end a longer folder name"},
        {"config\\text.csv.csv", kTable, "the table name may be followed by more"},
        {"config\\event_text.csv", kTable, "event_text"},
        {"config\\extra_txt.csv", kTable, "extra_txt"},
        {"config\\tech_names.csv", kTable, "tech_names"},
        {"C:\\Game\\Config\\TEXT.CSV", kTable, "an absolute path"},
        {"config\\other.csv", kNone, "no table of that name"},
        {"config\\texts.csv", kNone, "texts is not text."},
        {"configs\\text.csv", kNone, "configs is not config"},
        {"config\\sub\\text.csv", kNone, "the table must follow config directly"},
        {"data\\config\\x\\text.csv", kNone, "only the first config counts"},
        {"config\\text.csv.bak", kNone, "must end with .csv"},
        {"config\\text.txt", kBraces, "a definition file under config"},
        {"db\\units.txt", kBraces, "under db"},
        {"ai/x.TXT", kBraces, "under ai, extension in capitals"},
        {"scenarios\\save.inc", kBraces, ".inc under scenarios"},
        {"Z:\\game\\db\\units.txt", kBraces, "an absolute path"},
        {"dbx\\units.txt", kNone, "dbx is not db"},
        {"x\\scenarios.txt", kNone, "scenarios not followed by a separator"},
        {"db\\configuration.txt", kNone, "config is found first and is followed by u"},
        {"C:\\Campaign\\scenarios\\a.txt", kNone, "ai is found first, inside Campaign"},
        {".txt", kNone, "not longer than four characters"},
        {"db\\units.doc", kNone, "another extension"},
        {"db\\units", kNone, "no extension"},
        {"", kNone, "empty path"},
        {"\x83\x5c\x83\x74\x83\x67\\config\\text.csv", kTable,
         "a Shift-JIS folder name whose trail byte is 0x5C"},
        {"db\x95\x5c\\x.txt", kNone, "db followed by a double-byte character"},
        {"\x83\x66\x81\x5b\x83\x5e\\ai\\x.inc", kBraces, "a Shift-JIS folder before ai"},
    };
    DefaultScript& script = DefaultScript::instance();
    ASSERT_EQ(script.problem(), "");
    const uintptr_t table = script.function("mod_CSV2");
    const uintptr_t braces = script.function("mod_Text");
    // A missing function would give 0, which is also the answer for kNone, so both addresses must
    // be known before the rows are compared.
    ASSERT_NE(table, 0u);
    ASSERT_NE(braces, 0u);
    for (const PathCase& c : cases) {
        // A writable copy, so that a change made by the script shows up in the comparison with
        // c.path below.
        std::string path = c.path;
        // The script takes 32-bit arguments, so the cast keeps the pointer whole only in a process
        // whose addresses fit in 32 bits.
        uint32_t got =
            script.call(script.function("IsModTextFile"),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(path.c_str())));
        uintptr_t want = c.expected == kTable ? table : c.expected == kBraces ? braces : 0;
        EXPECT_EQ(got, want) << c.path << ": " << c.why;
        EXPECT_EQ(path, c.path) << "the path must not change";
        // The reference agrees on every row.
        reference::Choice ref = reference::choose(c.path);
        EXPECT_EQ(static_cast<int>(ref), static_cast<int>(c.expected)) << "reference: " << c.path;
    }
}

// The script never copies the path, so a path of any length is only read.
TEST(IsModTextFile, LongPaths) {
    DefaultScript& script = DefaultScript::instance();
    ASSERT_EQ(script.problem(), "");
    // Far longer than MAX_PATH, so a fixed path buffer in the script would overflow. The two rows
    // expecting 0 have a csv name that is no known table, and no known folder at all.
    const std::string folders(2000, 'x');
    const struct {
        std::string path;
        uintptr_t expected;
    } cases[] = {
        {folders + "\\config\\text.csv", script.function("mod_CSV2")},
        {folders + "\\db\\units.txt", script.function("mod_Text")},
        {"config\\" + folders + ".csv", 0},
        {folders + ".txt", 0},
    };
    for (const auto& c : cases) {
        uint32_t got =
            script.call(script.function("IsModTextFile"),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.path.c_str())));
        // Prints just the tail of the path. The shortest path has 2004 characters, so starting at
        // 1990 stays inside it.
        EXPECT_EQ(got, c.expected) << c.path.substr(1990);
    }
}

// Counts the heap's releases; a release of nothing must not happen.
struct CountingHeap {
    // Static because the hooks are plain functions and the tests pass no context pointer to them.
    static int frees;
    static void* alloc(size_t size, bool, void*) {
        return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
    }
    static void* resize(void* block, size_t size, void*) {
        return HeapReAlloc(GetProcessHeap(), 0, block, size);
    }
    static bool release(void* block, void*) {
        // Counted before HeapFree runs, so a release of null is counted as well.
        ++frees;
        return HeapFree(GetProcessHeap(), 0, block) != 0;
    }
};
int CountingHeap::frees = 0;

TEST(Destroy, ZeroIsIgnoredAndABufferIsReleasedOnce) {
    DefaultScript& script = DefaultScript::instance();
    ASSERT_EQ(script.problem(), "");
    uintptr_t destroy = script.function("Destroy");
    // Allocated before the hooks are set but released through them, so the default heap and
    // CountingHeap must both work on the process heap.
    void* block = heap_alloc_zeroed(16);
    ASSERT_NE(block, nullptr);

    const HeapHooks hooks = {CountingHeap::alloc, CountingHeap::resize, CountingHeap::release,
                             nullptr, nullptr};
    set_heap_hooks(&hooks);
    // call_compiled takes and gives back a save block of its own per call.
    CountingHeap::frees = 0;
    // The call for zero gives the baseline: whatever it releases belongs to the call itself. If
    // that is one save block, the counts are 1 here and 2 for the real buffer, and the difference
    // is Destroy's own release.
    script.call(destroy, 0);
    int frees_for_zero = CountingHeap::frees;
    CountingHeap::frees = 0;
    script.call(destroy, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)));
    int frees_for_block = CountingHeap::frees;
    // Put back before the check, so nothing that follows runs through the counting heap.
    set_heap_hooks(nullptr);

    EXPECT_EQ(frees_for_block, frees_for_zero + 1);
}

// Fails only the allocation of the output buffer; call_compiled's own save
// block still comes through.
struct FailingHeap {
    static size_t refused_size;
    static void* alloc(size_t size, bool, void*) {
        // Refuses by exact size, so requests of other sizes succeed. A save block of the same size
        // as the output buffer would be refused too and spoil the test.
        if (size == refused_size) return nullptr;
        return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
    }
    static void* resize(void* block, size_t size, void*) {
        return HeapReAlloc(GetProcessHeap(), 0, block, size);
    }
    static bool release(void* block, void*) { return HeapFree(GetProcessHeap(), 0, block) != 0; }
};
size_t FailingHeap::refused_size = 0;

TEST(ModifyFunctions, ExhaustedHeapGivesZeroAndStoresNoEnd) {
    DefaultScript& script = DefaultScript::instance();
    ASSERT_EQ(script.problem(), "");
    const std::string content = "K;abcdefghijkl;x\r\n";
    for (const char* name : {"mod_CSV2", "mod_CSV3", "mod_Text"}) {
        std::vector<char> input(content.begin(), content.end());
        // Ten zero bytes follow the content, but the size passed to the script leaves them out.
        input.resize(content.size() + 10, '\0');
        // A marker value: if the function stored an end before it noticed the failed allocation,
        // the marker would be gone.
        uint32_t end = 0x12345678;
        // Must equal the size the modify functions ask for, twice the content plus one: 18 bytes
        // of content give 37. If that formula changes in the script, this line has to follow, or
        // the allocation succeeds and the test fails.
        FailingHeap::refused_size = 2 * content.size() + 1;
        const HeapHooks hooks = {FailingHeap::alloc, FailingHeap::resize, FailingHeap::release,
                                 nullptr, nullptr};
        set_heap_hooks(&hooks);
        uint32_t result = script.call(
            script.function(name), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input.data())),
            static_cast<uint32_t>(content.size()),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&end)), 0);
        // Restored inside the loop, before the expectations, so the next function starts from the
        // normal heap.
        set_heap_hooks(nullptr);
        EXPECT_EQ(result, 0u) << name;
        EXPECT_EQ(end, 0x12345678u) << name;
    }
}

TEST(ModifyFunctions, NullEndPointerIsAllowed) {
    DefaultScript& script = DefaultScript::instance();
    ASSERT_EQ(script.problem(), "");
    std::string input = "K;abcdefghijkl;x\r\n" + std::string(10, '\0');
    for (const char* name : {"mod_CSV2", "mod_Text"}) {
        // 18 is the length of the text without its ten trailing zeros. The third argument is the
        // end pointer, here null: the function must skip storing the end and still return its
        // buffer.
        uint32_t buffer =
            script.call(script.function(name),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input.data())), 18, 0, 0);
        ASSERT_NE(buffer, 0u) << name;
        // The returned buffer belongs to the caller and goes back through the script's own
        // Destroy.
        script.call(script.function("Destroy"), buffer);
    }
}

}  // namespace
