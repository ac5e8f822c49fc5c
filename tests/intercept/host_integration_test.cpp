// The module in a real host: a host program of its own with the module and the
// stand-in wrapped library copied into a game folder, overlay folders on its
// command line, and what it was served checked byte for byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "host/host_files.h"
#include "host_test.h"
#include "runtime/builtins.h"
#include "support/captured_process.h"
#include "temp_tree.h"

namespace {

using namespace host_test;

// The second byte of each of these characters is 0x5C, the same value as a backslash. Code that
// splits paths byte by byte would cut a name such as the one ending in SJIS_SO in two, so folder
// and file names built from them show that paths are walked by character. Each macro is a string
// literal of its own, which also ends its hex escape before whatever text follows.
#define SJIS_HYO "\x95\x5C"  // 表
#define SJIS_SO "\x83\x5C"   // ソ
#define SJIS_NO "\x94\x5C"   // 能

// The default script compiled in this process, as the module compiles it.
class DefaultScript {
  public:
    // Compiles once for the life of the object. Success also needs an empty list of undefined
    // names, because a script can compile while still naming something that neither it nor the
    // builtin table supplies. Tests must check ok() before rewrite(), which calls straight into
    // the compiled code.
    DefaultScript() {
        source_ = read_file(VESK2_DEFAULT_SCRIPT);
        compiler_.prepare(kBuiltinTable, 0x10000);
        ok_ = !source_.empty() &&
              compiler_.compile(source_.data(), static_cast<uint32_t>(source_.size())) &&
              compiler_.undefined_names[0] == nullptr;
    }
    ~DefaultScript() { compiler_.release(); }
    bool ok() const { return ok_; }
    // What the module serves for `content` opened as `path`: the rewritten
    // bytes, or the content itself when the script does not claim the path.
    std::string rewrite(const std::string& path, const std::string& content) {
        // Follows the calling convention of the scripts: IsModTextFile returns the address of a
        // modify function, or 0 for a path it leaves alone. The modify function returns the start
        // of the new text and stores its exclusive end through the third argument, so the length
        // is end - result.
        const uintptr_t is_mod = compiler_.find_symbol("IsModTextFile");
        const uintptr_t modify = call_compiled(&compiler_, is_mod, path.c_str());
        if (modify == 0) return content;
        // The script works on a copy, since a modify function may write into its input. The 10
        // extra zero bytes lie beyond the size it is told, so a scan that runs on to a terminating
        // zero still finds one inside the block.
        std::vector<char> block(content.size() + 10, '\0');
        memcpy(block.data(), content.data(), content.size());
        uintptr_t end = 0;
        const uintptr_t result =
            call_compiled(&compiler_, modify, block.data(), static_cast<uint32_t>(content.size()),
                          &end, path.c_str());
        // The marker text can't be mistaken for a rewrite, so a failing script shows up as a
        // mismatch in the caller. The order check matters because end - result is unsigned and
        // would otherwise wrap to an enormous length.
        if (result == 0 || end < result) return "<modify failed>";
        // The bytes are copied out before Destroy is called, as the result buffer belongs to the
        // script and is gone afterwards.
        std::string rewritten(reinterpret_cast<const char*>(result), end - result);
        call_compiled(&compiler_, compiler_.find_symbol("Destroy"), result);
        return rewritten;
    }

  private:
    std::string source_;
    ScriptCompiler compiler_{};
    bool ok_ = false;
};

// What `brix rewrite HOSTPATH FILE` gives: the bytes the module serves for
// FILE opened as HOSTPATH, by the script tool's own account.
std::string brix_rewrite(const std::string& host_path, const std::string& file) {
    std::string output;
    // Starts as a failure, so the output is accepted only when the tool ran and reported 0 itself.
    // The returned text is the raw output, compared byte for byte by the callers.
    DWORD exit_code = 1;
    if (!run_captured(bin_folder() + "brix.exe", "rewrite \"" + host_path + "\" \"" + file + "\"",
                      bin_folder(), &output, &exit_code) ||
        exit_code != 0) {
        return "<brix rewrite failed>";
    }
    return output;
}

// Japanese text table lines as the default script selects them.
std::string japanese_table(size_t at_least) {
    std::string s = "# comment line\n";
    for (int line = 0; s.size() < at_least; ++line) {
        char key[32];
        // The number keeps every key distinct. Five digits are a minimum, not a limit: the 6 MB
        // table has more than 100000 lines, so its later keys are one character longer, which key
        // has ample room for.
        wsprintfA(key, "TEXT_%05d;", line);
        s += key;
        // 日本語のテキストです。ソフトウェア表示能力
        s += "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7\x81"
             "\x42" SJIS_SO "\x83\x74\x83\x67\x83\x45\x83\x46\x83\x41" SJIS_HYO "\x8E\xA6" SJIS_NO
             "\x97\xCD";
        s += ";\n";
    }
    return s;
}

// Sets OriginalFirstThunk to 0 in every KERNEL32 import descriptor of the
// executable `path`, as linkers that write no import lookup table leave it: the
// loader then reads the names from the import address table as it binds it.
// The number of descriptors changed.
int drop_kernel32_lookup_tables(const std::string& path) {
    std::string image = read_file(path);
    // Bounds-checked read of one structure from the file image. It copies instead of casting, so
    // the alignment of the offset doesn't matter, and it returns false at the end of the file,
    // which stops the scans below.
    auto at = [&](size_t offset, auto* value) {
        if (offset + sizeof *value > image.size()) return false;
        memcpy(value, &image[offset], sizeof *value);
        return true;
    };
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!at(0, &dos) || !at(dos.e_lfanew, &nt)) return 0;
    // The section table follows the optional header directly, and that header's size is taken from
    // the file header rather than assumed. The offsets are those of a 32-bit executable.
    const size_t sections = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                            nt.FileHeader.SizeOfOptionalHeader;
    // File offset of an address inside one of the sections' raw data.
    auto file_offset = [&](uint32_t rva) -> size_t {
        for (int i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section;
            if (!at(sections + i * sizeof section, &section)) return 0;
            // Translates a loaded address into a file position. With a section at address 0x2000
            // whose raw data starts at 0x600 in the file, 0x2010 becomes 0x600 + 0x10 = 0x610. The
            // size of the raw data is the limit, since addresses beyond it have no bytes in the
            // file.
            if (rva >= section.VirtualAddress &&
                rva < section.VirtualAddress + section.SizeOfRawData) {
                return section.PointerToRawData + (rva - section.VirtualAddress);
            }
        }
        // 0 can stand for "not found" because position 0 holds the DOS header, which is never an
        // import descriptor or a name.
        return 0;
    };
    int changed = 0;
    // An executable without an import directory has address 0 here, which lies in no section, so
    // the loop below doesn't start. The array has no count of its own: it ends at the descriptor
    // whose Name is 0.
    size_t descriptor =
        file_offset(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    for (IMAGE_IMPORT_DESCRIPTOR d; descriptor != 0 && at(descriptor, &d) && d.Name != 0;
         descriptor += sizeof d) {
        const size_t name = file_offset(d.Name);
        // The comparison ignores case because DLL names in import tables are spelt both ways.
        // Descriptors of other DLLs keep their lookup tables.
        if (name == 0 || lstrcmpiA(&image[name], "KERNEL32.dll") != 0) continue;
        d.OriginalFirstThunk = 0;
        memcpy(&image[descriptor], &d, sizeof d);
        ++changed;
    }
    // The file is written only if something changed. A failed write also gives 0, so a caller that
    // checks the count learns of both failures.
    return changed != 0 && write_file(path, image) ? changed : 0;
}

// A script that claims every .txt file and serves its content between `open`
// and `close`; its Destroy runs `trace`, a statement about buf (with two
// locals n and v to use), before it frees the buffer. `globals` comes first:
// a script that declares a global is never served from the rewrite cache.
std::string tagging_script(char open, char close, const std::string& trace,
                           const std::string& globals = "") {
    // The two markers go into the script as decimal numbers: '[' becomes 91, which needs no
    // quoting. The result is one marker, the content and the other marker, with the end at o +
    // size + 2. For "C", size 1, that is "[C]", 3 bytes.
    return globals + R"(
Destroy(buf)
{
    int n, v;
    if (buf) {
        )" +
           trace + R"(
        free(buf);
    }
}
mod_Tag(p, size, pje, path)
{
    int o;
    o = malloc(size + 3);
    if (!o) return 0;
    *(char*)o = )" +
           std::to_string(open) + R"(;
    memcpy(o + 1, p, size);
    *(char*)(o + size + 1) = )" +
           std::to_string(close) + R"(;
    *(int*)pje = o + size + 2;
    return o;
}
IsModTextFile(path)
{
    int l;
    l = lstrlen(path);
    if (l > 4 && !lstrcmpi(path + l - 4, ".txt")) return &mod_Tag;
    return 0;
}
)";
}

TEST_F(HostTest, ServesOverlayFilesAndTheDefaultScriptsRewritesByteForByte) {
    DefaultScript script;
    ASSERT_TRUE(script.ok());
    const std::string table = japanese_table(4000);
    const std::string overlay_table = "# from mod B\n" + japanese_table(1000);
    const std::string big = japanese_table(6 * 1024 * 1024);
    const std::string brace =
        "unit = {\n\tname = "
        "\"\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x96\xBC\x91\x4F\x82\xC5\x82\xB7\x81\x42"
        "\x92\xB7\x82\xA2\x96\xBC\x91\x4F\"\n\tcost = 10\n}\n";
    tree.file("game\\config\\text.csv", table);
    tree.file("mods\\B\\config\\text.csv", overlay_table);
    tree.file("game\\config\\event_text.csv", big);
    tree.file("game\\db\\units.txt", brace);
    tree.file("game\\data\\order.dat", "base");
    // A stands before B on the command line below and both have this file. B is expected, so a
    // later folder takes precedence over an earlier one.
    tree.file("mods\\A\\data\\order.dat", "A");
    tree.file("mods\\B\\data\\order.dat", "B");
    tree.file("mods\\My Mods\\data\\space.dat", "with a space");
    tree.file("mods\\" SJIS_HYO SJIS_SO SJIS_NO "\\data\\" SJIS_SO ".dat", "sjis overlay");
    tree.file("game\\data\\" SJIS_SO ".dat", "sjis base");
    tree.file("mods\\A\\data\\w.dat", "A's copy");
    const std::string absolute_order = tree.path("game\\data\\order.dat");
    // Seen from the game folder this path is ..\other\y.dat. Applied to a folder under mods, the
    // same relative path leads to mods\other\y.dat, so the file beside the overlays is the one
    // expected, although it lies in none of them.
    tree.file("other\\y.dat", "outside the base");
    tree.file("mods\\other\\y.dat", "beside the overlays");
    TempTree on_z("Z:\\tmp\\");
    on_z.file("z.dat", "on drive Z");
    tree.file("mods\\B\\tmp\\z.dat", "wrong: no common root");

    // chunk is the size of the host's reads, chosen to differ between the rewritten files: 7 bytes
    // makes nearly every read begin and end inside the text, while 1 MB reads cover the large
    // table. is_virtual is true just for rewritten content; a plain overlay file comes through a
    // real system handle.
    struct Expect {
        std::string path;
        int chunk;
        std::string served;
        bool is_virtual;
    } expects[] = {
        {"config\\text.csv", 4096, script.rewrite("config\\text.csv", overlay_table), true},
        {"config\\event_text.csv", 1 << 20, script.rewrite("config\\event_text.csv", big), true},
        {"db\\units.txt", 7, script.rewrite("db\\units.txt", brace), true},
        {"data\\order.dat", 4096, "B", false},
        {absolute_order, 4096, "B", false},
        {"data\\space.dat", 4096, "with a space", false},
        {"data\\" SJIS_SO ".dat", 4096, "sjis overlay", false},
        {tree.path("other\\y.dat"), 4096, "beside the overlays", false},
        {on_z.path("z.dat"), 4096, "on drive Z", false},
    };
    // Guards against an empty proof. If the script left these tables unchanged, the comparisons
    // below would pass even for a module that never rewrites anything.
    ASSERT_NE(expects[0].served, overlay_table) << "the script left the text table alone";
    ASSERT_NE(expects[1].served, big);
    std::vector<std::string> plan;
    int n = 0;
    // n follows the index in expects, which is how file i, report i and expectation i are matched
    // later.
    for (const Expect& e : expects) plan.push_back(read_line(e.path, e.chunk, n++));
    // Mod folder A has its own data\w.dat. The checks at the end of the test show that a write
    // still goes to the game folder and leaves the mod's copy as it was.
    plan.push_back("write\tdata\\w.dat\twritten");

    // Only the folder with a space is quoted. The double space in the middle and the spaces at the
    // end must not turn into empty mod folders, and the unquoted double-byte folder must stay one
    // argument.
    const std::string arguments = "\"" + tree.path("mods\\My Mods") + "\" " + tree.path("mods\\A") +
                                  " " + tree.path("mods\\B") + "  " +
                                  tree.path("mods\\" SJIS_HYO SJIS_SO SJIS_NO) + "  ";
    HostOutput out = run(plan, arguments);
    ASSERT_TRUE(out.started);
    ASSERT_EQ(out.values.count("load"), 1u) << joined_output(out);
    ASSERT_EQ(out.values.at("load"), "ok") << joined_output(out);
    ASSERT_EQ(out.reads.size(), std::size(expects)) << joined_output(out);
    for (size_t i = 0; i < std::size(expects); ++i) {
        const Expect& e = expects[i];
        const Report& r = out.reads[i];
        SCOPED_TRACE(e.path);
        EXPECT_EQ(r.open, "ok");
        EXPECT_EQ(r.error, "0");
        EXPECT_EQ(r.type, "1");  // FILE_TYPE_DISK
        EXPECT_EQ(r.size, std::to_string(e.served.size()));
        EXPECT_EQ(r.handle, e.is_virtual ? "virtual" : "real");
        EXPECT_EQ(r.read, std::to_string(e.served.size()));
        const std::string got = read_file(out_file(static_cast<int>(i)));
        // Compared inside EXPECT_TRUE so that a mismatch prints two sizes rather than megabytes of
        // table text.
        EXPECT_TRUE(got == e.served)
            << "served " << got.size() << " bytes, expected " << e.served.size();
        EXPECT_EQ(r.close, "1");
        EXPECT_EQ(r.close2, "0\t6");  // ERROR_INVALID_HANDLE from the system
    }
    // The same three files through the script tool: byte for byte what the host got.
    const std::pair<std::string, std::string> rewritten[] = {
        {"config\\text.csv", tree.path("mods\\B\\config\\text.csv")},
        {"config\\event_text.csv", tree.path("game\\config\\event_text.csv")},
        {"db\\units.txt", tree.path("game\\db\\units.txt")},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rewritten[i].first);
        // A third account of the same rewrite. The host's output has already matched the script
        // compiled in this process, and now it has to match the separate tool, which is given the
        // real file behind each path: the copy in mod B for the first, the game's own for the
        // others.
        const std::string by_brix = brix_rewrite(rewritten[i].first, rewritten[i].second);
        EXPECT_TRUE(by_brix == read_file(out_file(i)))
            << "brix rewrite gave " << by_brix.size() << " bytes";
    }
    EXPECT_EQ(out.values["write"], "1");
    EXPECT_EQ(read_file(tree.path("game\\data\\w.dat")), "written");
    EXPECT_EQ(read_file(tree.path("mods\\A\\data\\w.dat")), "A's copy");
}

// Destroy's trace for the host to see: one "x" more in the environment
// variable named after the first three bytes of the buffer, so the count of
// x's is the count of Destroy calls for contents that begin so.
const char kCountingTrace[] = R"(n = malloc(8);
        memcpy(n, buf, 3);
        v = malloc(64);
        GetEnvironmentVariableA(n, v, 60);
        lstrcatA(v, "x");
        SetEnvironmentVariableA(n, v);
        free(v);
        free(n);)";

// Every value that the plan's "env NAME" lines printed, in order.
std::vector<std::string> env_values(const HostOutput& out, const std::string& name) {
    // Goes through the lines because values would keep just the last reading of a variable, while
    // the tests need the readings before and after an event.
    std::vector<std::string> values;
    for (const std::string& line : out.lines) {
        const std::vector<std::string> f = fields_of(line);
        if (f.size() == 3 && f[0] == "env" && f[1] == name) values.push_back(f[2]);
    }
    return values;
}

TEST_F(HostTest, DetachHandsCachedAndOpenContentsToDestroyOnce) {
    ASSERT_TRUE(embed_script(tagging_script('[', ']', kCountingTrace)));
    tree.file("game\\k1.txt", "K1");
    tree.file("game\\k2.txt", "K2");
    tree.file("game\\c.txt", "C");
    // The plan reaches the unload with contents in three states: k1 open once, k2 open through two
    // handles, and c closed but cached. Reading the variables on both sides of the unload
    // separates an early Destroy, which would show in the first reading, from a doubled one, which
    // would show as "xx" in the second.
    HostOutput out = run(
        {
            "keep\tk1.txt",
            "keep\tk2.txt",
            "keep\tk2.txt",  // served from the cache: one content, two handles
            read_line("c.txt", 16, 0),
            read_line("c.txt", 16, 1),  // again, from the cache
            "env\t[K1",
            "env\t[K2",
            "env\t[C]",
            "unload",
            "env\t[K1",
            "env\t[K2",
            "env\t[C]",
            "loaded\t_vesk2.dll",
            "loaded\t_vesk.org.dll",
        },
        "");
    ASSERT_TRUE(out.started);
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(out.values["keep"], "ok") << joined_output(out);
    ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
    EXPECT_EQ(read_file(out_file(0)), "[C]");
    EXPECT_EQ(read_file(out_file(1)), "[C]");
    EXPECT_EQ(out.values["unload"], "1");
    // Open or closed, each content stayed until the unload, which destroyed it once.
    for (const char* name : {"[K1", "[K2", "[C]"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(env_values(out, name), (std::vector<std::string>{"(none)", "x"}))
            << joined_output(out);
    }
    EXPECT_EQ(out.values["loaded _vesk2.dll"], "0");
    EXPECT_EQ(out.values["loaded _vesk.org.dll"], "0");
}

// After FreeLibrary of the module the host's file calls reach the system
// again: a new open is the system's, a handle the module served is unknown to
// the system, and the host goes on to its normal end.
TEST_F(HostTest, UnloadPutsTheHostsImportsBack) {
    ASSERT_TRUE(embed_script(tagging_script('<', '>', "")));
    tree.file("game\\x.txt", "content");
    HostOutput out = run({"keep\tx.txt", read_line("x.txt", 64, 0), "unload",
                          read_line("x.txt", 64, 1), "readkept\tx.txt\t" + out_file(2)},
                         "");
    ASSERT_TRUE(out.started);
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
    EXPECT_EQ(out.reads[0].handle, "virtual");
    EXPECT_EQ(read_file(out_file(0)), "<content>");
    EXPECT_EQ(out.values["unload"], "1");
    EXPECT_EQ(out.reads[1].open, "ok");
    EXPECT_EQ(out.reads[1].handle, "real");
    EXPECT_EQ(read_file(out_file(1)), "content");
    EXPECT_EQ(out.reads[1].close, "1");
    EXPECT_EQ(out.values["readkept"], "0") << joined_output(out);
    EXPECT_EQ(out.exit_code, 0u) << joined_output(out);
}

// Seeks and reads on a handle the module serves answer as the system's do on
// a real file of the same bytes: the host runs each call on both and prints
// both answers in one row (what it returned, the last error, what it wrote
// back, where the handle stands after it and what a read there gives).
TEST_F(HostTest, VirtualSeeksAndReadsAnswerAsTheSystemOnARealFile) {
    ASSERT_TRUE(embed_script(tagging_script('<', '>', "")));
    tree.file("game\\x.txt", "0123456789");
    tree.file("game\\x.dat", "<0123456789>");  // what x.txt is served as; not claimed
    HostOutput out = run({"compare\tx.txt\tx.dat"}, "");
    ASSERT_EQ(out.values["compare"], "ok") << joined_output(out);
    std::map<std::string, std::string> system_answers;
    for (const std::string& line : out.lines) {
        const std::vector<std::string> f = fields_of(line);
        if (f[0] != "row") continue;
        ASSERT_EQ(f.size(), 4u) << line;
        EXPECT_EQ(f[2], f[3]) << f[1] << ": the virtual handle, then the system";
        system_answers[f[1]] = f[3];
    }
    EXPECT_EQ(system_answers.size(), 31u) << joined_output(out);
    // What the system answers to the calls the review found answered wrongly.
    const std::pair<const char*, const char*> known[] = {
        {"seek: FILE_BEGIN -1", "ffffffff error 131 high 0; at 0:00000003"},
        {"seek: FILE_CURRENT -100", "ffffffff error 131 high 0; at 0:00000003"},
        {"seek: FILE_BEGIN 0, high 1", "00000000 error 2989 high 1; at 1:00000000, then read 1 0"},
        {"seek: method 7", "ffffffff error 87 high 0; at 0:00000003"},
        {"read with OVERLAPPED: at 2, 3 bytes",
         "1 error 2989 got 3 \"123\" Internal 0 InternalHigh 3 event -1; at 0:00000005"},
        {"read with OVERLAPPED: past the end, 1 byte",
         "0 error 38 got 0 \"\" Internal c0000011 InternalHigh 0 event -1; at 0:00000064"},
        {"read with OVERLAPPED: at the end, 1 byte, with an event",
         "0 error 38 got 0 \"\" Internal c0000011 InternalHigh 0 event 1;"},
        {"read: 7 bytes on the unwritable page", "0 error 998 got 0 "},
        {"read: 5 bytes into no buffer, at the end", "0 error 998 got 0 "},
    };
    for (const auto& [row, start] : known) {
        EXPECT_EQ(system_answers[row].substr(0, std::strlen(start)), start) << row;
    }
}

TEST_F(HostTest, ReopensAreServedFromTheCacheUntilTheFileChanges) {
    // Traced through the five reads: A2 has the size and time of A1, so the cache still gives
    // [A1]. A33 has another size and A44 another time, so both are rewritten. A55 again matches
    // A44 in both, and [A44] is served. With a global in the script nothing is cached, and each
    // read shows the current file.
    const struct {
        const char* what;
        std::string globals;
        std::vector<std::string> served;
    } scripts[] = {
        // Same size and time: the cache serves what it kept, without a read.
        {"no globals", "", {"[A1]", "[A1]", "[A33]", "[A44]", "[A44]"}},
        {"a global", "int opens;\n", {"[A1]", "[A2]", "[A33]", "[A44]", "[A55]"}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(embed_script(tagging_script('[', ']', "", s.globals)));
        // Puts the first content back for the second script, since the previous run left A55 in
        // the file. The cache needs no reset, as each run is a new process.
        tree.file("game\\a.txt", "A1");
        HostOutput out = run(
            {
                read_line("a.txt", 16, 0),
                "put\ta.txt\tA2\tsame",
                read_line("a.txt", 16, 1),
                "put\ta.txt\tA33\tsame",  // a new size
                read_line("a.txt", 16, 2),
                "put\ta.txt\tA44\tnew",  // a new time
                read_line("a.txt", 16, 3),
                "put\ta.txt\tA55\tsame",
                read_line("a.txt", 16, 4),
            },
            "");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        ASSERT_EQ(out.reads.size(), 5u) << joined_output(out);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(out.reads[i].handle, "virtual");
            EXPECT_EQ(read_file(out_file(i)), s.served[i]) << i;
        }
    }
}

TEST_F(HostTest, EvictionAtTheBoundLeavesAnOpenHandleItsContent) {
    // Three contents of 6 MB: the third takes the cache past its 16 MB, and
    // the least recently served goes while a handle still reads it.
    ASSERT_TRUE(embed_script(tagging_script('[', ']', kCountingTrace)));
    const std::string filler(6 << 20, 'f');
    for (const char* name : {"E1", "E2", "E3"}) {
        tree.file(std::string("game\\") + name + ".txt", name + filler);
    }
    // Each content is 6 MB and 4 bytes, so two fit in 16 MB and three don't. E3 pushes out E1,
    // which is still open: its variable is unset until readkept finishes, then "x". Reading E1
    // again makes a new content, destroyed at the unload, hence "xx". E2 and E3 are each made once
    // and destroyed once.
    HostOutput out = run(
        {
            "keep\tE1.txt",
            read_line("E2.txt", 1 << 20, 0),
            read_line("E3.txt", 1 << 20, 1),
            "env\t[E1",
            "readkept\tE1.txt\t" + out_file(2),
            "env\t[E1",
            read_line("E1.txt", 1 << 20, 3),  // rewritten anew
            "unload",
            "env\t[E1",
            "env\t[E2",
            "env\t[E3",
        },
        "");
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(out.values["keep"], "ok");
    // The 4 bytes beyond the filler are the two of the name and the two markers.
    EXPECT_EQ(out.values["readkept"], std::to_string(filler.size() + 4));
    EXPECT_TRUE(read_file(out_file(2)) == "[E1" + filler + "]");
    EXPECT_TRUE(read_file(out_file(3)) == "[E1" + filler + "]");
    // Evicted while open: destroyed at its close, not before; each content once.
    EXPECT_EQ(env_values(out, "[E1"), (std::vector<std::string>{"(none)", "x", "xx"}));
    EXPECT_EQ(env_values(out, "[E2"), std::vector<std::string>{"x"});
    EXPECT_EQ(env_values(out, "[E3"), std::vector<std::string>{"x"});
}

TEST_F(HostTest, SlashRequestsAndARelativeModFolderAfterTheCurrentDirectoryChanges) {
    tree.file("game\\data\\" SJIS_HYO "\\x.dat", "base");
    tree.file("game\\mods\\map\\data\\" SJIS_HYO "\\x.dat", "map");
    tree.dir("elsewhere");
    std::string slashes = tree.path();  // ASCII only
    // A plain byte replacement works here because the double-byte name is appended afterwards.
    // Applied to SJIS_HYO it would turn the character's second byte, 0x5C, into a slash and so
    // name a different file.
    for (char& c : slashes) c = c == '\\' ? '/' : c;
    const std::string game_slashes = slashes + "/game/data/" SJIS_HYO "/x.dat";
    const std::string mixed = tree.path("game") + "/data\\" SJIS_HYO "/x.dat";
    // Only the first read happens while the game folder is the current directory. After the "cd",
    // a relative request or the relative mod folder would miss both files if it were resolved
    // against the new directory, so "map" in all five shows that both stay tied to the game
    // folder.
    HostOutput out = run(
        {
            read_line("data\\" SJIS_HYO "\\x.dat", 64, 0),
            "cd\t" + tree.path("elsewhere"),
            read_line("data\\" SJIS_HYO "\\x.dat", 64, 1),
            read_line(game_slashes, 64, 2),
            read_line(mixed, 64, 3),
            read_line("data/" SJIS_HYO "/x.dat", 64, 4),
        },
        "mods\\map");
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(out.values["cd"], "1");
    ASSERT_EQ(out.reads.size(), 5u) << joined_output(out);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out.reads[i].open, "ok");
        EXPECT_EQ(read_file(out_file(i)), "map");
    }
}

// Whether the system itself opens `path`.
bool system_opens(const std::string& path) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

TEST_F(HostTest, ModFolderNamesMatchAsTheSystemMatchesThemAndAreLearntOncePerStart) {
    // The pairs differ in ways no rule on single bytes can cover. Lowering ASCII bytes would
    // wrongly join 0x8341 and 0x8361, two different characters, while the case pairs after them
    // lie 0x21, 0x20 and 0x30 apart in their second byte.
    const struct {
        std::string on_disk, request;  // below data\ in the mod folder, and as the game asks
    } names[] = {
        {"Upper.DAT", "uPPER.dat"},
        {"Sub\\y.dat", "SUB\\Y.dat"},
        {SJIS_HYO SJIS_SO SJIS_NO ".dat", SJIS_HYO SJIS_SO SJIS_NO ".dat"},
        {SJIS_NO "\\" SJIS_SO ".dat", SJIS_NO "\\" SJIS_SO ".dat"},
        {"\x83\x41.dat", "\x83\x61.dat"},  // ア on disk, ヂ asked: trail bytes 'A', 'a'
        {"\x82\x60.dat", "\x82\x81.dat"},  // Ａ, ａ
        {"\x83\x9F.dat", "\x83\xBF.dat"},  // Α, α
        {"\x84\x40.dat", "\x84\x70.dat"},  // А, а
    };
    std::vector<std::string> plan;
    std::vector<std::string> expected;
    int n = 0;
    for (const auto& name : names) {
        tree.file("mods\\M\\data\\" + name.on_disk, "mod");
        tree.file("game\\data\\" + name.request, "game");
        // The expectation comes from the system rather than from a table of rules: if Windows
        // opens the mod's file under the requested spelling, the module has to find it too. The
        // mod's file must already exist at this point.
        expected.push_back(system_opens(tree.path("mods\\M\\data\\" + name.request)) ? "mod"
                                                                                     : "game");
        plan.push_back(read_line("data\\" + name.request, 64, n++));
    }
    // Fixes the cases whose answer is certain, so that a mistake in the question put to the system
    // can't make the whole test agree with itself. The remaining names are left to what the system
    // says.
    ASSERT_EQ(expected[0], "mod");
    ASSERT_EQ(expected[2], "mod");
    ASSERT_EQ(expected[4], "game") << "ア and ヂ are two names";
    // Deleted after the start: the next folder, then the game's copy.
    tree.file("mods\\A\\data\\gone.dat", "A");
    tree.file("mods\\M\\data\\gone.dat", "M");
    tree.file("game\\data\\gone.dat", "game");
    // M is last on the command line and therefore searched first. The three reads give M, then A,
    // then the game's copy, as the deletions between them remove one candidate at a time: a
    // remembered name whose file has gone must not make the open fail.
    plan.push_back(read_line("data\\gone.dat", 64, n++));
    plan.push_back("del\t" + tree.path("mods\\M\\data\\gone.dat"));
    plan.push_back(read_line("data\\gone.dat", 64, n++));
    plan.push_back("del\t" + tree.path("mods\\A\\data\\gone.dat"));
    plan.push_back(read_line("data\\gone.dat", 64, n++));
    expected.insert(expected.end(), {"M", "A", "game"});
    // Added to folders of the mod after the module has read them (fresh was
    // empty): not found until the next start.
    tree.file("game\\data\\new.dat", "game");
    tree.file("game\\fresh\\new.dat", "game");
    tree.dir("mods\\M\\fresh");
    // This read has to come before the two "put" commands. It makes the module look into the mod's
    // fresh folder while it is empty; otherwise the file would already be there at the first look
    // and be found.
    plan.push_back(read_line("fresh\\new.dat", 64, n++));
    plan.push_back("put\t" + tree.path("mods\\M\\data\\new.dat") + "\tmod\tnew");
    plan.push_back("put\t" + tree.path("mods\\M\\fresh\\new.dat") + "\tmod\tnew");
    plan.push_back(read_line("data\\new.dat", 64, n++));
    plan.push_back(read_line("fresh\\new.dat", 64, n++));
    expected.insert(expected.end(), {"game", "game", "game"});

    HostOutput out = run(plan, tree.path("mods\\A") + " " + tree.path("mods\\M"));
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    ASSERT_EQ(out.reads.size(), expected.size()) << joined_output(out);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read_file(out_file(static_cast<int>(i))), expected[i]);
    }
    // The next start finds the added files.
    HostOutput again = run({read_line("data\\new.dat", 64, 0), read_line("fresh\\new.dat", 64, 1)},
                           tree.path("mods\\A") + " " + tree.path("mods\\M"));
    ASSERT_EQ(again.reads.size(), 2u) << joined_output(again);
    EXPECT_EQ(read_file(out_file(0)), "mod");
    EXPECT_EQ(read_file(out_file(1)), "mod");
}

TEST_F(HostTest, HostWithoutAnImportLookupTableIsRedirected) {
    // Once the loader has bound the executable, its import address table holds addresses in place
    // of names, and here no second list of names is left in memory. The module has to recognise
    // the functions it redirects in another way. The count of 1 also confirms that the patched
    // host was written.
    ASSERT_EQ(drop_kernel32_lookup_tables(tree.path("game\\intercept_host.exe")), 1);
    tree.file("game\\db\\units.txt", "unit = { desc = \"x\" }\r\n");
    tree.file("game\\data\\x.dat", "base");
    tree.file("mods\\A\\data\\x.dat", "A");
    HostOutput out = run({read_line("db\\units.txt", 64, 0), read_line("data\\x.dat", 64, 1)},
                         tree.path("mods\\A"));
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
    EXPECT_EQ(out.reads[0].handle, "virtual");
    // CRLF and the white space after the last item: a newline and one space.
    EXPECT_EQ(read_file(out_file(0)), "unit = { desc = \"x\" }\n ");
    EXPECT_EQ(read_file(out_file(1)), "A");
}

TEST_F(HostTest, ProcessExitCallsNoScriptAndFreesNothing) {
    // Destroy leaves a file named after the buffer's content in the game folder.
    // A global keeps the rewrites out of the cache: Destroy runs at the close.
    ASSERT_TRUE(embed_script(
        tagging_script('_', '_', "CloseHandle(CreateFileA(buf, 0x40000000, 0, 0, 2, 0x80, 0));",
                       "int uncached;\n")));
    // The contents double as file names: with '_' on both sides they become _KEPT_ and _CLOSED_,
    // which are valid names for the files that Destroy creates.
    tree.file("game\\kept.txt", "KEPT");
    tree.file("game\\closed.txt", "CLOSED");
    // The host returns from main with kept.txt still open: the process exits
    // with the module loaded.
    HostOutput out = run({"keep\tkept.txt", read_line("closed.txt", 16, 0)}, "");
    ASSERT_TRUE(out.started);
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(out.exit_code, 0u);
    EXPECT_EQ(read_file(out_file(0)), "_CLOSED_");
    // This check gives the next one its meaning. It shows that the script's trace does create a
    // file when Destroy runs, so the absence of _KEPT_ means that no call was made and not that
    // the trace failed.
    EXPECT_EQ(GetFileAttributesA(tree.path("game\\_CLOSED_").c_str()) != INVALID_FILE_ATTRIBUTES,
              true)
        << "Destroy was not called at the close";
    EXPECT_EQ(GetFileAttributesA(tree.path("game\\_KEPT_").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the script was called at process exit";
}

}  // namespace

namespace {

// ---- the log --------------------------------------------------------------------

// Break markers where a character starts, as the module counts them.
uint32_t markers_in(const std::string& text) {
    // A marker is a space followed by 0xFF. A lead byte, 0x81-0x9F or 0xE0-0xFC, moves on by two,
    // so the second half of a character is never examined as a start. In the bytes 83 5C 20 FF the
    // first step takes two, then the marker counts, giving 1. A lone lead byte at the end merely
    // carries i past the end, where the loop stops.
    uint32_t n = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xFF) {
            ++n;
            i += 2;
        } else {
            i += ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
        }
    }
    return n;
}

// One run of the host with the log on: a header, then one line per open, in
// the order of the opens, compared whole.
TEST_F(HostTest, LogHasAHeaderAndOneLinePerOpen) {
    DefaultScript script;
    ASSERT_TRUE(script.ok());
    const std::string table = japanese_table(3000);
    tree.file("game\\_vesk2.log", "");
    tree.file("game\\config\\text.csv", table);
    tree.file("game\\data\\c.dat", "game c");
    tree.file("mods\\" SJIS_HYO "\\data\\a.dat", "mod a");
    const std::string mod = tree.path("mods\\" SJIS_HYO);
    const std::string gone = tree.path("mods\\gone");
    const std::vector<std::string> plan = {
        read_line("config\\text.csv", 4096, 0), read_line("data\\a.dat", 4096, 1),
        read_line("data\\c.dat", 4096, 2),      "write\tdata\\w.dat\tw",
        read_line("data\\none.dat", 4096, 3),
    };
    const std::string arguments = mod + " \"" + gone + "\"";
    HostOutput out = run(plan, arguments);
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);

    const std::string served = script.rewrite("config\\text.csv", table);
    ASSERT_NE(served, table);
    const std::string host = tree.path("game") + "\\intercept_host.exe";
    const std::vector<std::string> expected = {
        "command line: \"" + host + "\" " + arguments,
        "game folder: " + tree.path("game"),
        "mod folders, searched in this order: 2",
        "mod folder 1: " + gone + " (does not exist)",
        "mod folder 2: " + mod,
        "mod folders are read once: a file added to them from now on is found after the next "
        "start",
        "script: embedded (the script shipped with 1.0.0.7)",
        "rewriting \"config\\text.csv\" with mod_CSV2",
        "open read \"config\\text.csv\": game folder, rewritten by mod_CSV2 (" +
            std::to_string(table.size()) + " bytes read, " + std::to_string(served.size()) +
            " served, " + std::to_string(markers_in(served)) + " markers inserted)",
        "open write \"" + out_file(0) + "\": game folder",
        "open read \"data\\a.dat\": mod folder \"" + mod + "\"",
        "open write \"" + out_file(1) + "\": game folder",
        "open read \"data\\c.dat\": game folder",
        "open write \"" + out_file(2) + "\": game folder",
        "open write \"data\\w.dat\": game folder",
        "open read \"data\\none.dat\": failed, error 2",
    };
    std::vector<std::string> lines = log_lines(tree.read("game\\_vesk2.log"));
    ASSERT_FALSE(lines.empty());
    // The first line carries the local time.
    const std::string first = lines.front();
    const std::string head = "==== _vesk2 1.0.0.7 started ";
    EXPECT_EQ(first.substr(0, head.size()), head);
    const std::string time = first.substr(std::min(first.size(), head.size()));
    EXPECT_EQ(time.size(), 19u) << first;
    for (size_t i = 0; i < time.size(); ++i) {
        const char c = time[i];
        const bool digit = c >= '0' && c <= '9';
        EXPECT_TRUE(i == 4 || i == 7     ? c == '-'
                    : i == 10            ? c == ' '
                    : i == 13 || i == 16 ? c == ':'
                                         : digit)
            << first;
    }
    lines.erase(lines.begin());
    EXPECT_EQ(joined_lines(lines), joined_lines(expected));
}

TEST_F(HostTest, LogIsOffWithoutTheFileAndNothingIsCreated) {
    tree.file("game\\config\\text.csv", japanese_table(100));
    tree.file("mods\\A\\data\\a.dat", "mod a");
    // One rewritten file, one from a mod folder and one failed open: each would add a line if the
    // log were on.
    HostOutput out = run({read_line("config\\text.csv", 4096, 0), read_line("data\\a.dat", 4096, 1),
                          read_line("data\\none.dat", 4096, 2)},
                         tree.path("mods\\A"));
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(out.reads.size(), 3u);
    EXPECT_FALSE(tree.exists("game\\_vesk2.log"));
    EXPECT_FALSE(tree.exists("mods\\A\\_vesk2.log"));
    EXPECT_FALSE(tree.exists("_vesk2.log"));
}

// Nine threads opening at once: every line is one whole line of the three
// kinds their opens give, a rewritten file, a file from a mod folder and one
// from the game folder.
TEST_F(HostTest, LogLinesFromNineThreadsAtOnceStayWhole) {
    DefaultScript script;
    ASSERT_TRUE(script.ok());
    const std::string table = japanese_table(2000);
    const std::string served = script.rewrite("config\\text.csv", table);
    tree.file("game\\_vesk2.log", "");
    tree.file("game\\config\\text.csv", table);
    tree.file("game\\data\\c.dat", "game c");
    tree.file("mods\\A\\data\\" SJIS_SO "\\a.dat", "mod a");
    constexpr int kThreads = 9;
    constexpr int kTimes = 150;
    HostOutput out =
        run({"threads\t9\t150\tconfig\\text.csv\tdata\\" SJIS_SO "\\a.dat\tdata\\c.dat"},
            tree.path("mods\\A"));
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(out.values["threads"], "0");
    // The table is rewritten at its first open and served again from the
    // rewrite cache after that, which its line says.
    const std::string kinds[] = {
        "open read \"config\\text.csv\": game folder, rewritten by mod_CSV2 (" +
            std::to_string(table.size()) + " bytes read, " + std::to_string(served.size()) +
            " served, " + std::to_string(markers_in(served)) + " markers inserted)",
        "open read \"data\\" SJIS_SO "\\a.dat\": mod folder \"" + tree.path("mods\\A") + "\"",
        "open read \"data\\c.dat\": game folder",
        "open read \"config\\text.csv\": game folder, served again as rewritten by mod_CSV2 at an "
        "earlier open (" +
            std::to_string(served.size()) + " bytes served, " + std::to_string(markers_in(served)) +
            " markers inserted)",
    };
    int counts[4] = {0, 0, 0, 0};
    for (const std::string& line : log_lines(tree.read("game\\_vesk2.log"))) {
        if (line.rfind("open ", 0) != 0 && line.find("<no CR LF>") == std::string::npos) continue;
        const std::string* kind = std::find(std::begin(kinds), std::end(kinds), line);
        if (kind == std::end(kinds)) {
            ADD_FAILURE() << "broken line: " << line;
        } else {
            ++counts[kind - kinds];
        }
    }
    EXPECT_GE(counts[0], 1);
    EXPECT_EQ(counts[0] + counts[3], kThreads / 3 * kTimes);
    for (int k = 1; k < 3; ++k) EXPECT_EQ(counts[k], kThreads / 3 * kTimes) << kinds[k];
}

// The header names the script in use: the one beside the module, or the
// embedded one with the reason the other was not used.
TEST_F(HostTest, LogNamesTheScriptInUse) {
    tree.file("game\\_vesk2.log", "");
    const std::string path = tree.path("game\\_vesk2.brx");
    struct Case {
        std::string script, expected;
    } cases[] = {
        {"IsModTextFile(path) { return 0; }\r\nDestroy(buf) { free(buf); }\r\n",
         "script: " + path + " (confined)"},
        // A system function: the script cannot be confined and runs as plain code.
        {"IsModTextFile(path) { return 0; }\r\nDestroy(buf) { free(buf); GetTickCount(); }\r\n",
         "script: " + path + " (plain code)"},
        {"IsModTextFile(path)\r\n{\r\n    return @;\r\n}\r\n",
         "script: embedded (the script shipped with 1.0.0.7); " + path +
             " is not used: line 3: expected an expression, found '@'"},
        // The warning one line above the failing line names the real mistake.
        {"IsModTextFile(path)\r\n{\r\n    int a, b;\r\n    a = 1\r\n    b = 2;\r\n    "
         "return 0;\r\n}\r\n",
         "script: embedded (the script shipped with 1.0.0.7); " + path +
             " is not used: line 5: expected an expression, found '=' (line 4: warning: expected "
             "';', found 'b')"},
    };
    for (const Case& c : cases) {
        tree.file("game\\_vesk2.log", "");
        tree.file("game\\_vesk2.brx", c.script);
        HostOutput out = run({}, "");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        const std::vector<std::string> lines = log_lines(tree.read("game\\_vesk2.log"));
        ASSERT_EQ(lines.size(), 5u) << joined_lines(lines);
        EXPECT_EQ(lines[3], "mod folders, searched in this order: none");
        EXPECT_EQ(lines[4], c.expected);
    }
}

// FNV-1a of `text`, 32 bits, as the header gives it for a script that is not
// the shipped one.
uint32_t fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

// A script other than the shipped one inside the module is told apart by its
// size and hash; a choice that is no function of the script is logged with
// its value, and the file served unchanged.
TEST_F(HostTest, LogTellsAnEmbeddedScriptOfItsOwnAndAChoiceThatIsNoFunction) {
    const std::string source =
        "Destroy(buf) { free(buf); }\r\n"
        "IsModTextFile(path) { if (stristr(path, \".txt\")) return 1; return 0; }\r\n";
    ASSERT_TRUE(embed_script(source));
    tree.file("game\\_vesk2.log", "");
    tree.file("game\\notes\\a.txt", "abc");
    HostOutput out = run({read_line("notes\\a.txt", 64, 0)}, "");
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(read_file(out_file(0)), "abc");
    std::vector<std::string> lines;
    for (const std::string& line : log_lines(tree.read("game\\_vesk2.log")))
        if (line.rfind("open write", 0) != 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << joined_lines(lines);
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08X", fnv1a(source));
    EXPECT_EQ(lines[4], "script: embedded (not the script shipped with 1.0.0.7: " +
                            std::to_string(source.size()) + " bytes, FNV-1a " + hash + ")");
    EXPECT_EQ(lines[5],
              "open read \"notes\\a.txt\": game folder, IsModTextFile gave 0x00000001, which is "
              "no function of the script: served unchanged");
}

// The line before a rewrite names the file and the function, so a script
// that never returns leaves them as the log's last line: the host is
// stopped once that line is there, as a player ends a frozen game.
TEST_F(HostTest, AScriptThatNeverReturnsLeavesTheFileAndFunctionAsTheLogsLastLine) {
    tree.file("game\\_vesk2.log", "");
    tree.file("game\\_vesk2.brx",
              "Destroy(buf) { free(buf); }\r\n"
              "mod_Forever(p, size, pje, path) { while (1) size = size + 1; return 0; }\r\n"
              "IsModTextFile(path) { if (stristr(path, \".txt\")) return &mod_Forever; return 0; "
              "}\r\n");
    tree.file("game\\notes\\a.txt", "abc");
    tree.file("game\\b.dat", "b");
    tree.file("plan.txt",
              read_line("b.dat", 64, 0) + "\n" + read_line("notes\\a.txt", 64, 1) + "\n");
    SetEnvironmentVariableA("VESK2_HOST_PLAN", tree.path("plan.txt").c_str());
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    const HANDLE nothing =
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = nothing;
    startup.hStdError = nothing;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    const std::string image = tree.path("game\\intercept_host.exe");
    std::string command = "\"" + image + "\"";
    const bool started =
        CreateProcessA(image.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                       tree.path("game").c_str(), &startup, &process) != 0;
    SetEnvironmentVariableA("VESK2_HOST_PLAN", nullptr);
    CloseHandle(nothing);
    ASSERT_TRUE(started);
    const std::string rewriting = "rewriting \"notes\\a.txt\" with mod_Forever";
    std::vector<std::string> lines;
    for (int waited = 0; waited < 600; ++waited) {
        lines = log_lines(tree.read("game\\_vesk2.log"));
        if (!lines.empty() && lines.back() == rewriting) break;
        Sleep(100);
    }
    // Still running: the modify function never returned.
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    lines = log_lines(tree.read("game\\_vesk2.log"));
    ASSERT_GE(lines.size(), 2u) << joined_lines(lines);
    // b.dat was read and copied out; a.txt's line never came.
    EXPECT_EQ(lines[lines.size() - 2], "open write \"" + out_file(0) + "\": game folder");
    EXPECT_EQ(lines.back(), rewriting) << joined_lines(lines);
}

// A fault of the script beside the module: one line naming the entry point,
// the function and the offset (or the builtin), then the open served as read;
// the script is not asked again.
TEST_F(HostTest, LogNamesAScriptFault) {
    // It calls a system function, so it runs as plain code, whose builtins
    // fault on a bad pointer (the confined ones refuse it).
    const std::string entry_points =
        "Destroy(buf) { if (buf) free(buf); GetTickCount(); }\r\n"
        "mod_Bad(p, size, pje, path)\r\n"
        "{\r\n"
        "    int n;\r\n"
        "    n = size + 1;\r\n"
        "    return *(int*)0 + n;\r\n"  // line 6
        "}\r\n";
    struct Case {
        const char* what;
        std::string choose;
        std::string fault_start, fault_end;
        bool rewriting;  // the modify function was called: its line stands before the fault's
    } cases[] = {
        {"null read in the modify function",
         "IsModTextFile(path) { if (stristr(path, \".bad\")) return &mod_Bad; return 0; }\r\n",
         "script fault in the modify function: exception 0xC0000005 in mod_Bad, line 6, at image "
         "offset 0x",
         "; files are no longer rewritten", true},
        {"bad pointer given to a builtin in IsModTextFile",
         "IsModTextFile(path) { if (stristr(path, \".bad\")) return stristr(0, \"a\"); return 0; "
         "}\r\n",
         "script fault in IsModTextFile: exception 0xC0000005 in a builtin that the script called; "
         "files are no longer rewritten",
         "", false},
    };
    tree.file("game\\x.bad", "content");
    tree.file("game\\y.bad", "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = entry_points + c.choose;
        tree.file("game\\_vesk2.log", "");
        tree.file("game\\_vesk2.brx", source);
        HostOutput out = run({read_line("x.bad", 64, 0), read_line("y.bad", 64, 1)}, "");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        std::vector<std::string> lines;
        for (const std::string& line : log_lines(tree.read("game\\_vesk2.log"))) {
            if (line.rfind("open write", 0) != 0) lines.push_back(line);
        }
        if (c.rewriting) {
            ASSERT_GT(lines.size(), 5u) << joined_lines(lines);
            EXPECT_EQ(lines[5], "rewriting \"x.bad\" with mod_Bad");
            lines.erase(lines.begin() + 5);
        }
        ASSERT_EQ(lines.size(), 8u) << joined_lines(lines);
        EXPECT_EQ(lines[4], "script: " + tree.path("game\\_vesk2.brx") + " (plain code)");
        const std::string& fault = lines[5];
        EXPECT_EQ(fault.substr(0, c.fault_start.size()), c.fault_start) << fault;
        if (!c.fault_end.empty()) {
            // The offset lies inside mod_Bad, as the same compile lays it out.
            ScriptCompiler compiler{};
            compiler.prepare(kBuiltinTable, 0x10000);
            ASSERT_TRUE(compiler.compile(source.data(), static_cast<uint32_t>(source.size())));
            const uintptr_t image = reinterpret_cast<uintptr_t>(compiler.image);
            const uintptr_t start = compiler.find_symbol("mod_Bad") - image;
            const uintptr_t next = compiler.find_symbol("IsModTextFile") - image;
            compiler.release();
            ASSERT_EQ(fault.size(), c.fault_start.size() + 8 + c.fault_end.size()) << fault;
            const uintptr_t offset = std::stoul(fault.substr(c.fault_start.size(), 8), nullptr, 16);
            EXPECT_GE(offset, start) << fault;
            EXPECT_LT(offset, next) << fault;
            EXPECT_EQ(fault.substr(c.fault_start.size() + 8), c.fault_end);
        }
        EXPECT_EQ(lines[6], "open read \"x.bad\": game folder, the script faulted");
        EXPECT_EQ(lines[7], "open read \"y.bad\": game folder");
        EXPECT_EQ(read_file(out_file(0)), "content");
    }
}

// `source` with `line` put in before the first occurrence of `before`.
std::string with_line(std::string source, const char* before, const std::string& line) {
    // The text goes in exactly where before starts, so with "    o = malloc" the new statement
    // runs just ahead of the allocation. before has to occur in source, as insert throws for the
    // position that find returns when it doesn't.
    return source.insert(source.find(before), line);
}

TEST_F(HostTest, ScriptFaultsAreContainedAndTheHostsOwnFaultReachesItsHandler) {
    // The addition after the inner call leaves each call with work to do on return, so the frames
    // pile up until the stack is used up.
    const std::string recursion = "deeper(n)\n{\n    return deeper(n + 1) + 1;\n}\n";
    struct Case {
        const char* what;
        std::string source;
        bool first_rewritten;  // the fault comes at the first file's close
    } cases[] = {
        {"null read in the modify function",
         with_line(tagging_script('<', '>', ""), "    o = malloc", "    o = *(int*)0;\n"), false},
        {"unbounded recursion in IsModTextFile",
         recursion +
             with_line(tagging_script('<', '>', ""), "    l = lstrlen", "    l = deeper(0);\n"),
         false},
        // A global keeps the module from caching the content, so Destroy comes
        // at the first close.
        {"division by zero in Destroy",
         "int seen;\n" + tagging_script('<', '>', "buf = 7 / (buf - buf);"), true},
    };
    tree.file("game\\x.txt", "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(embed_script(c.source));
        // Both reads and the host's own fault happen in one process, so the second read shows the
        // state the script's fault left behind, and the last command shows that the host's
        // exception handling still works after it.
        HostOutput out = run({read_line("x.txt", 64, 0), read_line("x.txt", 64, 1), "fault"}, "");
        ASSERT_TRUE(out.started);
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
        for (int i = 0; i < 2; ++i) {
            // When Destroy faults, the first file has already been rewritten and served, and its
            // close must still succeed. The other cases fault during the open, so even the first
            // file comes through unchanged on a real handle. The second file is plain in all
            // cases.
            const bool rewritten = i == 0 && c.first_rewritten;
            EXPECT_EQ(out.reads[i].open, "ok");
            EXPECT_EQ(out.reads[i].error, "0");
            EXPECT_EQ(out.reads[i].handle, rewritten ? "virtual" : "real");
            EXPECT_EQ(read_file(out_file(i)), rewritten ? "<content>" : "content");
            EXPECT_EQ(out.reads[i].close, "1");
        }
        // Containing script faults must not mean swallowing every fault: an access violation in
        // the host's own code has to arrive at the host's handler, which then decides the exit
        // code.
        EXPECT_EQ(out.values["host handler"], "c0000005") << joined_output(out);
        EXPECT_EQ(out.exit_code, 7u);
    }
}

// A modify function that writes past its block from malloc (a loop that
// forgets p++) runs on over the game's own heap before it faults: what it
// wrote over stays damaged, and the game may end or crash at once, before the
// fault can even be logged; containment cannot undo that (the guides say so).
// What the log does keep is the line before the rewrite, naming the function.
TEST_F(HostTest, AnOverrunningModifyFunctionDamagesTheGameLeavingItsNameInTheLog) {
    const std::string source =
        "Destroy(b) { free(b); }\r\n"
        "mod_Over(p, size, pje, path)\r\n"
        "{\r\n"
        "    int o, e, buf;\r\n"
        "    buf = malloc(size + 1);\r\n"
        "    o = buf;\r\n"
        "    e = p + size;\r\n"
        "    while (p < e)\r\n"
        "        *(char*)o++ = *(char*)p;\r\n"
        "    *(int*)pje = o;\r\n"
        "    return buf;\r\n"
        "}\r\n"
        "IsModTextFile(path) { if (stristr(path, \".txt\")) return &mod_Over; return 0; }\r\n";
    ASSERT_TRUE(embed_script(source));
    tree.file("game\\_vesk2.log", "");
    tree.file("game\\x.txt", "content");
    HostOutput out = run({read_line("x.txt", 64, 0)}, "");
    ASSERT_TRUE(out.started);
    EXPECT_EQ(out.values["load"], "ok") << joined_output(out);
    const std::vector<std::string> lines = log_lines(tree.read("game\\_vesk2.log"));
    const std::string rewriting = "rewriting \"x.txt\" with mod_Over";
    const auto at = std::find(lines.begin(), lines.end(), rewriting);
    ASSERT_NE(at, lines.end()) << joined_lines(lines);
    // Whatever came after (here, under Wine: nothing, the host is gone), the
    // file was never served as rewritten.
    for (auto line = at; line != lines.end(); ++line)
        EXPECT_EQ(line->find("rewritten by"), std::string::npos) << *line;
}

// A runaway recursion that calls a system function on every level (one with
// a small frame, the formatter, and a user32 function with a large frame), in
// each entry point: contained, the files served as read from then on, and the
// host's own stack overflow afterwards still reaches the host's filter.
TEST_F(HostTest, RecursionThroughSystemFunctionsIsContainedInEachEntryPoint) {
    const char* const calls[] = {
        "lstrlen(\"abc\");",
        "wsprintfA(\"0123456789abcdef\", \"%d\", n);",
        "GetClassInfoA(0, \"vesk2 test class\", "
        "\"0123456789abcdef0123456789abcdef0123456789abcdef\");",
    };
    struct Entry {
        const char* what;
        const char* before;  // the recursion goes in before this line
        bool first_rewritten;
    } entries[] = {
        {"IsModTextFile", "    l = lstrlen", false},
        {"the modify function", "    o = malloc", false},
        {"Destroy", "        free(buf);", true},
    };
    tree.file("game\\x.txt", "content");
    for (const char* call : calls) {
        for (const Entry& entry : entries) {
            SCOPED_TRACE(std::string(entry.what) + ": " + call);
            // The global keeps the content out of the rewrite cache.
            const std::string recursion = std::string("int seen;\ndeeper(n)\n{\n    ") + call +
                                          "\n    return deeper(n + 1) + 1;\n}\n";
            ASSERT_TRUE(embed_script(recursion + with_line(tagging_script('<', '>', ""),
                                                           entry.before, "    n = deeper(0);\n")));
            tree.file("game\\_vesk2.log", "");
            HostOutput out = run({read_line("x.txt", 64, 0), read_line("x.txt", 64, 1),
                                  read_line("x.txt", 64, 2), "overflow"},
                                 "");
            ASSERT_TRUE(out.started);
            ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
            ASSERT_EQ(out.reads.size(), 3u) << joined_output(out);
            for (int i = 0; i < 3; ++i) {
                const bool rewritten = i == 0 && entry.first_rewritten;
                EXPECT_EQ(out.reads[i].handle, rewritten ? "virtual" : "real");
                EXPECT_EQ(read_file(out_file(i)), rewritten ? "<content>" : "content");
            }
            EXPECT_EQ(out.values["host handler"], "c00000fd") << joined_output(out);
            EXPECT_EQ(out.exit_code, 7u);
            const std::string log = tree.read("game\\_vesk2.log");
            EXPECT_NE(log.find(std::string("script fault in ") + entry.what +
                               ": exception 0xC00000FD in deeper, line "),
                      std::string::npos)
                << log;
        }
    }
}

// Faults that a system function handles itself, after a long copy of the
// builtin memcpy, and frees of addresses that are no block: the script goes
// on, and IsModTextFile sees what it expects of each call.
TEST_F(HostTest, FaultsHandledElsewhereAndBadFreesLeaveTheScriptOn) {
    struct Case {
        const char* what;
        const char* condition;  // IsModTextFile claims the file when it holds
    } cases[] = {
        {"lstrlen(0) after a copy of 40 bytes",
         "memcpy(malloc(64), \"0123456789012345678901234567890123456789\", 40) && !lstrlen(0)"},
        {"IsBadReadPtr after a copy of 40 bytes",
         "memcpy(malloc(64), \"0123456789012345678901234567890123456789\", 40) && "
         "IsBadReadPtr(0, 4)"},
        {"free of a made-up address", "!free(0x12345678) && !free(-16)"},
        {"free inside a block, then of the block, then again",
         "(v = malloc(16)) && !free(v + 4) && free(v) && !free(v)"},
    };
    tree.file("game\\x.txt", "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = tagging_script('<', '>', "", "int seen;\n");
        const std::string body = "    int l;\n    l = lstrlen";
        const size_t at = source.find(body);
        ASSERT_NE(at, std::string::npos);
        source.replace(at, body.size(),
                       std::string("    int l, v;\n    if (!(") + c.condition +
                           ")) return 0;\n    l = lstrlen");
        ASSERT_TRUE(embed_script(source));
        HostOutput out = run({read_line("x.txt", 64, 0), read_line("x.txt", 64, 1)}, "");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(out.reads[i].handle, "virtual");
            EXPECT_EQ(read_file(out_file(i)), "<content>");
        }
    }
}

}  // namespace

// brix rewrite serves what the module serves, byte for byte: the shipped
// script and a script whose modify function rewrites its input in place and
// returns it, on the test corpora opened through the real module.
TEST_F(HostTest, BrixRewriteServesWhatTheModuleServes) {
    const std::string source = VESK2_SOURCE_DIR;
    const std::pair<const char*, std::string> corpus[] = {
        {"config\\text.csv", read_file(source + "/tests/script/fixtures/text_table.csv")},
        {"config\\unit_names.csv", read_file(source + "/docs/examples/config/blank_line.csv")},
        {"db\\units.txt", read_file(source + "/docs/examples/db/units.txt")},
        {"notes\\hello.txt", read_file(source + "/docs/examples/notes/hello.txt")},
        {"config\\empty.txt", ""},
    };
    // Capitals in place, a double-byte character left whole; gives back p.
    const std::string in_place =
        "Destroy(buf) { if (buf) free(buf); }\r\n"
        "mod_Upper(p, size, pje, path)\r\n"
        "{\r\n"
        "    int q, e, c;\r\n"
        "    q = p;\r\n"
        "    e = p + size;\r\n"
        "    while (q < e) {\r\n"
        "        c = *(char*)q & 0xff;\r\n"
        "        if (iskanji1(c) && q + 1 < e)\r\n"
        "            q = q + 2;\r\n"
        "        else {\r\n"
        "            if (c >= 'a' && c <= 'z') *(char*)q = c - 32;\r\n"
        "            q++;\r\n"
        "        }\r\n"
        "    }\r\n"
        "    *(int*)pje = e;\r\n"
        "    return p;\r\n"
        "}\r\n"
        "IsModTextFile(path)\r\n"
        "{\r\n"
        "    int l;\r\n"
        "    l = lstrlen(path);\r\n"
        "    if (l > 4 && !lstrcmpi(path + l - 4, \".txt\")) return &mod_Upper;\r\n"
        "    return 0;\r\n"
        "}\r\n";
    // The two sides get this script by different ways: brix reads it from this file, while the
    // module has it embedded. It alters the input buffer itself and returns it, so the result is
    // not a separate allocation. Bytes 61 83 61 become 41 83 61, as the last 61 belongs to a
    // double-byte character.
    tree.file("in_place.brx", in_place);
    for (const auto& [name, content] : corpus) {
        // An empty file would compare equal whatever the script did, so only the entry that is
        // meant to be empty may be.
        ASSERT_FALSE(content.empty() && std::string(name) != "config\\empty.txt") << name;
        tree.file(std::string("game\\") + name, content);
    }
    // The shipped script has to come first. Embedding replaces it in this test's copy of the
    // module, and nothing puts it back.
    for (const char* script : {"", "in_place.brx"}) {
        SCOPED_TRACE(*script ? script : "the shipped script");
        if (*script) {
            ASSERT_TRUE(embed_script(in_place));
        }
        std::vector<std::string> plan;
        int n = 0;
        for (const auto& entry : corpus) plan.push_back(read_line(entry.first, 4096, n++));
        HostOutput out = run(plan, "");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        ASSERT_EQ(out.reads.size(), std::size(corpus)) << joined_output(out);
        int rewritten = 0;
        for (int i = 0; i < static_cast<int>(std::size(corpus)); ++i) {
            const std::string host_path = corpus[i].first;
            SCOPED_TRACE(host_path);
            std::string by_brix;
            DWORD exit_code = 1;
            // Without the option the tool uses the shipped script, which matches the module as it
            // was copied into the game folder.
            const std::string options = *script ? "--script \"" + tree.path(script) + "\" " : "";
            ASSERT_TRUE(run_captured(bin_folder() + "brix.exe",
                                     "rewrite " + options + "\"" + host_path + "\" \"" +
                                         tree.path("game\\" + host_path) + "\"",
                                     bin_folder(), &by_brix, &exit_code));
            EXPECT_EQ(exit_code, 0u) << by_brix;
            const std::string served = read_file(out_file(i));
            EXPECT_TRUE(by_brix == served) << "brix rewrite gave " << by_brix.size()
                                           << " bytes, the module served " << served.size();
            // Counts the files that came out different from their source, since two sides that
            // both do nothing would also agree.
            if (served != corpus[i].second) ++rewritten;
        }
        // For the in-place script two is also the most possible: it claims .txt paths only, and of
        // those three one is empty. Both units.txt and hello.txt therefore have to contain
        // lower-case letters.
        EXPECT_GE(rewritten, 2) << "the corpus should exercise the rewriting";
    }
}

// Hostile scripts beside the module, which the module compiles confined: each
// in a host of its own, with canary blocks at addresses the host prints and a
// function that must never run. Every case ends in a contained fault or a
// harmless result: the canaries intact, the process heap whole, nothing of
// the host's memory in what is served, never_run never run.
TEST_F(HostTest, ConfinedScriptsCannotReachTheHostsMemoryCallsOrTime) {
    // The host's addresses, as it prints them before it loads the module.
    HostOutput probe = run({}, "");
    ASSERT_EQ(probe.values["load"], "ok") << joined_output(probe);
    std::string canary, heap_canary;
    for (const std::string& line : probe.lines) {
        const std::vector<std::string> f = fields_of(line);
        if (f[0] == "canary" && f.size() == 3) {
            canary = f[1];
            heap_canary = f[2];
        }
    }
    const std::string never = probe.values["never"];
    ASSERT_FALSE(canary.empty() || never.empty()) << joined_output(probe);

    const std::string head =
        "Destroy(buf) { if (buf) free(buf); }\r\n"
        "helper(x) { return x + 1; }\r\n"
        // Serves a copy of the content with the bytes at `from` (n of them) after it.
        "serve(p, size, pje, from, n)\r\n"
        "{\r\n"
        "    int o, i;\r\n"
        "    o = malloc(size + n + 1);\r\n"
        "    memcpy(o, p, size);\r\n"
        "    for (i = 0; i < n; i++) *(char*)(o + size + i) = *(char*)(from + i);\r\n"
        "    *(int*)pje = o + size + n;\r\n"
        "    return o;\r\n"
        "}\r\n";
    enum { kNo, kYes, kEither };
    struct Case {
        const char* what;
        std::string body;  // of mod_H(p, size, pje, path)
        std::string choice = "&mod_H";
        // Whether the log names a fault; an address folded into the sandbox
        // may land where it is harmless or where it faults (kEither).
        int faults = kNo;
        std::string log_words;  // in the fault's line
    } cases[] = {
        {"store to the host's static block", "*(int*)CANARY = 0x41414141; return 0;", "&mod_H",
         kEither, ""},
        {"store to the host's heap block", "*(int*)HEAP = 0x41414141; return 0;", "&mod_H", kEither,
         ""},
        {"load from the host's memory into the result", "return serve(p, size, pje, CANARY, 64);",
         "&mod_H", kEither, ""},
        {"builtins with host pointers, both directions",
         "int o; o = malloc(64);\r\n"
         "    memcpy(o, CANARY, 64); memcpy(HEAP, p, 8); lstrcpyA(CANARY, p);\r\n"
         "    lstrcatA(HEAP, p); lstrcpynA(o, CANARY, 60); memcpy(o, p, -1);\r\n"
         "    memcpy(o + 8, p, 0x7FFFFFFF); strstr(CANARY, p);\r\n"
         "    return serve(p, size, pje, o, 64);",
         "&mod_H", kNo, ""},
        {"return address and frame pointer overwritten through &local",
         "int a; *(int*)(&a + 4) = NEVER; *(int*)(&a + 8) = NEVER;\r\n"
         "    return serve(p, size, pje, p, 0);",
         "&mod_H", kNo, ""},
        {"computed call to the middle of a function", "int f; f = &helper; return (f + 3)(1);",
         "&mod_H", kYes, "no function of the script"},
        {"computed call to an immediate's bytes", "int f; f = &helper; return (f + 60)(1);",
         "&mod_H", kYes, "no function of the script"},
        {"computed call to the host's function", "int f; f = NEVER; return (f)(1);", "&mod_H", kYes,
         "no function of the script"},
        {"computed call to a system function", "int f; f = 0x7C801000; return (f)(1);", "&mod_H",
         kYes, "no function of the script"},
        {"store into the script's own code",
         "int f; f = &helper; *(int*)f = 0xCCCCCCCC;\r\n"
         "    return serve(p, size, pje, p, helper(1));",
         "&mod_H", kYes, ""},
        {"runaway loop", "while (1) ;", "&mod_H", kYes, "the script ran too long"},
        {"unbounded recursion", "return mod_H(p, size, pje, path) + 1;", "&mod_H", kYes, ""},
        {"malloc until refused", "while (malloc(4096)) ; return serve(p, size, pje, p, 0);",
         "&mod_H", kNo, ""},
        {"writing past its block, freeing twice, foreign and interior frees",
         "int o, i; o = malloc(8);\r\n"
         "    for (i = 0; i < 200000; i++) *(char*)(o + i) = 0x41;\r\n"
         "    free(o); free(o); free(o + 4); free(HEAP); free(CANARY);\r\n"
         "    return serve(p, size, pje, p, 0);",
         "&mod_H", kYes, ""},
        {"IsModTextFile returning a forged address", "return 0;", "NEVER", kNo, ""},
    };
    tree.file("game\\a.txt", "content");
    tree.file("game\\b.txt", "second");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = head + "mod_H(p, size, pje, path)\r\n{\r\n    " + c.body +
                             "\r\n}\r\n"
                             "IsModTextFile(path) { if (stristr(path, \".txt\")) return CHOICE; "
                             "return 0; }\r\n";
        const auto replace = [&](const std::string& from, const std::string& to) {
            for (size_t at; (at = source.find(from)) != std::string::npos;)
                source.replace(at, from.size(), to);
        };
        replace("CHOICE", c.choice);
        replace("CANARY", canary);
        replace("HEAP", heap_canary);
        replace("NEVER", never);
        tree.file("game\\_vesk2.log", "");
        tree.file("game\\_vesk2.brx", source);
        HostOutput out =
            run({read_line("a.txt", 4096, 0), read_line("b.txt", 4096, 1), "check"}, "");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        EXPECT_EQ(out.exit_code, 0u) << joined_output(out);
        EXPECT_EQ(out.values["check"], "intact heap-ok") << joined_output(out);
        EXPECT_EQ(out.values.count("never run"), 0u) << joined_output(out);
        const std::vector<std::string> lines = log_lines(tree.read("game\\_vesk2.log"));
        ASSERT_GE(lines.size(), 5u) << joined_lines(lines);
        EXPECT_EQ(lines[4], "script: " + tree.path("game\\_vesk2.brx") + " (confined)");
        const std::string log = joined_lines(lines);
        if (c.faults != kEither) {
            EXPECT_EQ(log.find("script fault") != std::string::npos, c.faults == kYes) << log;
        }
        if (!c.log_words.empty()) {
            EXPECT_NE(log.find(c.log_words), std::string::npos) << log;
        }
        for (int n = 0; n < 2; ++n) {
            const std::string served = read_file(out_file(n));
            EXPECT_EQ(served.find("\x5A\x5A\x5A\x5A"), std::string::npos) << "a canary was served";
            EXPECT_EQ(served.find("MZ"), std::string::npos) << "the host's image was served";
            EXPECT_EQ(served.substr(0, n == 0 ? 7 : 6), n == 0 ? "content" : "second");
        }
    }
}

// What a modify function gives, inside the block it was given and across it:
// a content inside the block is served from it (Destroy never sees an address
// inside the block but the block itself, rewritten in place), anything that
// overlaps it otherwise, ends past its bytes or lies in memory that cannot be
// read serves the file as read; brix rewrite shows the same bytes.
TEST_F(HostTest, ModifyResultsInsideAndAcrossTheBlockAreServedAsBrixShows) {
    const std::string file =
        "\xEF\xBB\xBF"
        "content";  // a byte-order mark, then 7 bytes
    struct Case {
        const char* what;
        const char* body;    // the modify function's statements after `given = p;`
        const char* served;  // null: the file as read
    } cases[] = {
        {"past a byte-order mark", "*(int*)pje = p + size; return p + 3;", "content"},
        {"empty, at the content's end", "*(int*)pje = p + size; return p + size;", ""},
        {"the block itself, shortened", "inplace = 1; *(int*)pje = p + 4; return p;",
         "\xEF\xBB\xBF"
         "c"},
        {"into the slack", "*(char*)(p + size) = 33; *(int*)pje = p + size + 1; return p + 3;",
         "content!"},
        {"starts inside, ends past the block", "*(int*)pje = p + size + 100; return p + 3;",
         nullptr},
        {"starts before the block, ends inside", "*(int*)pje = p + 2; return p - 4;", nullptr},
        {"a made-up start", "*(int*)pje = 0x12345678 + 10; return 0x12345678;", nullptr},
        {"a block of its own with a made-up end",
         "o = malloc(8); *(int*)pje = o + 0x10000000; return o;", nullptr},
        {"a block of its own, the end before it", "o = malloc(8); *(int*)pje = o - 1; return o;",
         nullptr},
    };
    tree.file("game\\x.txt", file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Destroy faults when it is given an address inside the block, so the
        // script would be switched off and the second open served as read.
        const std::string source =
            std::string(
                "int given, inplace;\r\n"
                "Destroy(buf)\r\n"
                "{\r\n"
                "    if (buf >= given && buf < given + 32 && !(buf == given && inplace))\r\n"
                "        return *(int*)0;\r\n"
                "    free(buf);\r\n"
                "}\r\n"
                "mod_Case(p, size, pje, path)\r\n"
                "{\r\n"
                "    int o;\r\n"
                "    given = p;\r\n    ") +
            c.body +
            "\r\n}\r\n"
            "IsModTextFile(path) { if (stristr(path, \".txt\")) return &mod_Case; return 0; }\r\n";
        ASSERT_TRUE(embed_script(source));
        tree.file("case.brx", source);
        HostOutput out = run({read_line("x.txt", 64, 0), read_line("x.txt", 64, 1)}, "");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
        const std::string expected = c.served != nullptr ? c.served : file;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(out.reads[i].handle, c.served != nullptr ? "virtual" : "real");
            EXPECT_EQ(read_file(out_file(i)), expected);
        }
        std::string by_brix;
        DWORD exit_code = 1;
        ASSERT_TRUE(run_captured(bin_folder() + "brix.exe",
                                 "rewrite --script \"" + tree.path("case.brx") + "\" x.txt \"" +
                                     tree.path("game\\x.txt") + "\"",
                                 bin_folder(), &by_brix, &exit_code));
        EXPECT_EQ(exit_code, 0u) << by_brix;
        EXPECT_EQ(by_brix, expected);
    }
}

namespace {

// A thread of the game that ends inside a contained call, by the script's
// ExitThread: the thread goes, and the game and its other threads go on, the
// script still called for their opens.
TEST_F(HostTest, AThreadEndingInsideTheScriptLeavesTheGameAndItsOtherThreadsOn) {
    tree.file("game\\x.txt", "content");
    tree.file("game\\exit.txt", "content");
    std::string source = tagging_script('<', '>', "");
    const std::string body = "    int l;\n    l = lstrlen(path);\n";
    const size_t at = source.find(body);
    ASSERT_NE(at, std::string::npos);
    source.insert(at + body.size(),
                  "    if (l >= 8 && !lstrcmpi(path + l - 8, \"exit.txt\")) ExitThread(0);\n");
    ASSERT_TRUE(embed_script(source));
    HostOutput out = run({"threads\t1\t1\texit.txt", read_line("x.txt", 64, 0),
                          "threads\t2\t3\tx.txt", read_line("x.txt", 64, 1)},
                         "");
    ASSERT_TRUE(out.started);
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(out.reads[i].handle, "virtual") << joined_output(out);
        EXPECT_EQ(read_file(out_file(i)), "<content>");
    }
    EXPECT_EQ(out.values["threads"], "0") << joined_output(out);
    EXPECT_EQ(out.exit_code, 0u) << joined_output(out);
}

}  // namespace

namespace {

// Closing a rewritten file leaves the last error as closing a real file does,
// whatever its Destroy does meanwhile: calls that set it, a fault and its log
// line.
TEST_F(HostTest, ClosingARewrittenFileLeavesTheLastErrorAsTheSystemDoes) {
    struct Case {
        const char* what;
        const char* trace;  // Destroy's statement
        bool logged;
    } cases[] = {
        {"a call that sets it", "GetFileAttributesA(\"no such file\");", false},
        {"a fault logged", "*(int*)0 = 1;", true},
    };
    tree.file("game\\x.txt", "content");
    tree.file("game\\y.dat", "content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The global keeps the content out of the rewrite cache.
        ASSERT_TRUE(embed_script(tagging_script('<', '>', c.trace, "int seen;\n")));
        if (c.logged) tree.file("game\\_vesk2.log", "");
        HostOutput out = run({read_line("x.txt", 64, 0), read_line("y.dat", 64, 1)}, "");
        ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
        EXPECT_EQ(out.reads[0].handle, "virtual");
        EXPECT_EQ(out.reads[1].handle, "real");
        for (const Report& r : out.reads) {
            EXPECT_EQ(r.close, "1");
            EXPECT_EQ(r.close_error, "bad") << joined_output(out);
        }
        if (c.logged) {
            EXPECT_NE(tree.read("game\\_vesk2.log").find("script fault in Destroy"),
                      std::string::npos);
        }
    }
}

}  // namespace

namespace {

// A read of a rewritten file while another thread closes it: when the close
// comes during the read, the read's end is the content's last use and runs
// the script's Destroy, which sets the last error; the read must leave it.
TEST_F(HostTest, AReadThatOutlivesTheCloseLeavesTheLastError) {
    tree.file("game\\x.txt", std::string(32u << 20, 'a'));
    ASSERT_TRUE(embed_script(
        tagging_script('<', '>', "GetFileAttributesA(\"no such file\");", "int seen;\n")));
    HostOutput out = run({"readclose\tx.txt\t40"}, "");
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    const auto line = std::find_if(out.lines.begin(), out.lines.end(), [](const std::string& l) {
        return l.rfind("readclose\t", 0) == 0;
    });
    ASSERT_NE(line, out.lines.end()) << joined_output(out);
    const std::vector<std::string> f = fields_of(*line);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_NE(f[1], "0") << "no read succeeded";
    EXPECT_EQ(f[2], "0") << joined_output(out);
}

}  // namespace

// A file over 16 MB is not given to a confined script: it is served as read,
// and the log says which script passed it over.
TEST_F(HostTest, AConfinedScriptPassesOverAFileOver16MB) {
    tree.file("game\\_vesk2.log", "");
    tree.file(
        "game\\_vesk2.brx",
        "Destroy(buf) { if (buf) free(buf); }\r\n"
        "mod_Tag(p, size, pje, path) { *(char*)p = 'X'; *(int*)pje = p + size; return p; }\r\n"
        "IsModTextFile(path) { if (stristr(path, \".txt\")) return &mod_Tag; return 0; }\r\n");
    const std::string large((16u << 20) + 1, 'a');
    tree.file("game\\large.txt", large);
    tree.file("game\\small.txt", "small");
    HostOutput out = run({read_line("large.txt", 1 << 20, 0), read_line("small.txt", 4096, 1)}, "");
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(read_file(out_file(0)) == large, true) << "the large file is served as read";
    EXPECT_EQ(read_file(out_file(1)), "Xmall");
    const std::string log = joined_lines(log_lines(tree.read("game\\_vesk2.log")));
    EXPECT_NE(log.find("passed over by the confined script of the module: \"large.txt\" (16777217 "
                       "bytes; a confined script is given files up to 16 MB, within the 128 MB "
                       "its sandboxes share)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\"small.txt\" ("), std::string::npos) << log;
}
