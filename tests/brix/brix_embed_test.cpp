// brix embed, run as the user runs it: brix.exe as a child process, then the
// copy it wrote inspected as data and loaded by a stand-in for the game.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "version.h"

namespace {

// The folder of this test program, where brix.exe, _vesk2.dll, the stand-in
// wrapped library and embed_host.exe are built too.
std::string bin_folder() {
    // The returned length leaves out the terminator, so path and n together give the exact string.
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    // The trailing separator is kept, so callers append a bare file name. With no separator at
    // all, npos + 1 wraps to 0 and the result is empty.
    return s.substr(0, s.find_last_of("\\/") + 1);
}

// True for a folder as well as a file, since only the attributes are asked for.
bool file_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An empty result means either an empty file or one that could not be opened, so a test that
// compares contents has to rule out the second case itself.
std::string read_file(const std::string& path) {
    std::string bytes;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with a count of zero, which ends the loop.
    // Appending by count keeps NUL bytes.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// Replaces whatever the file held, so a test can write script.brx again for its next step. The
// ASSERT macros need a void function, and a failure here leaves only this helper: the calling test
// records it and goes on.
void write_file(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size()) << path;
}

// What a child process left behind. A status of 9999 means that it never ran, and no test expects
// that value.
struct Outcome {
    DWORD status;
    std::string output;  // standard output and standard error together
};

// Runs `command_line` in `folder` and collects what it prints.
Outcome run(const std::string& command_line, const std::string& folder) {
    Outcome result{9999, ""};
    // TRUE makes both pipe ends inheritable. The child needs only the write end, so the read end
    // is taken out of inheritance again below.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return result;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // CreateProcessA takes a writable, terminated buffer, which a const string cannot provide.
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    // With no application name given, the program is the first word of the command line, which is
    // why callers quote its path. Passing the folder as current directory lets tests use relative
    // names such as in.dll.
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  folder.c_str(), &startup, &process);
    // The parent's copy of the write end must go before reading starts. While it is open the pipe
    // never reports its end, and the loop below would wait forever after the child has exited.
    CloseHandle(write_end);
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        // The pipe is emptied before waiting for the child: a child that fills the pipe blocks
        // until somebody reads, so waiting first could hang both. ReadFile fails once the last
        // write end is closed, which ends the loop.
        while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            result.output.append(buffer, got);
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        // Asked for only after the wait, because a running process has no final exit code yet.
        GetExitCodeProcess(process.hProcess, &result.status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(read_end);
    return result;
}

// Adds quotes and escapes nothing. The argument should not end in a backslash, which would escape
// the closing quote; callers pass paths that end in a file name.
std::string in_quotes(const std::string& s) {
    return "\"" + s + "\"";
}

// The script resource of a module file, read as data; "<none>" when absent.
std::string script_resource(const std::string& path) {
    // Loading as a data file runs none of the module's code and does not resolve its imports, so a
    // copy can be inspected without its wrapped library.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return "<not a module>";
    std::string bytes = "<none>";
    // FindResourceExA takes the type before the name, the reverse of FindResourceA.
    HRSRC found = FindResourceExA(module, "BRIX_SOURCE", "ID_BRIX", 1041);
    if (found != nullptr) {
        HGLOBAL loaded = LoadResource(module, found);
        const char* data = static_cast<const char*>(LockResource(loaded));
        // The bytes are copied out before FreeLibrary unmaps them. The explicit size keeps NUL
        // bytes inside a script.
        bytes.assign(data, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return bytes;
}

// Serves every .txt file in capitals, a double-byte character left whole.
const char kUpperScript[] =
    "/* capitals for .txt files */\r\n"
    "Destroy(buf) { if (buf) free(buf); }\r\n"
    "mod_Upper(p, size, pje, path)\r\n"
    "{\r\n"
    "\tint o, e, buf, c;\r\n"
    "\tbuf = malloc(size + 1);\r\n"
    "\tif (!buf) return 0;\r\n"
    "\to = buf; e = p + size;\r\n"
    "\twhile (p < e) {\r\n"
    "\t\tc = *(char*)p & 0xff;\r\n"
    "\t\tif (iskanji1(c) && p + 1 < e) { *(char*)o++ = c; p++; c = *(char*)p & 0xff; }\r\n"
    "\t\telse if (c >= 'a' && c <= 'z') c = c - 32;\r\n"
    "\t\t*(char*)o++ = c; p++;\r\n"
    "\t}\r\n"
    "\t*(int*)pje = o;\r\n"
    "\treturn buf;\r\n"
    "}\r\n"
    "IsModTextFile(path)\r\n"
    "{\r\n"
    "\tif (stristr(path, \".txt\")) return &mod_Upper;\r\n"
    "\treturn 0;\r\n"
    "}\r\n";

// 表 is 95 5C: its second byte is a backslash, which must not split the path.
#define kTableFolder "\x95\x5c"

// Gives each test its own temporary folder holding in.dll, a fresh copy of the built module, so no
// test touches the original. Tests run brix.exe with that folder as current directory, then
// compare in.dll with the bytes saved in in_bytes.
class BrixEmbed : public ::testing::Test {
  protected:
    // A failed ASSERT here makes the test body be skipped, while TearDown still runs.
    void SetUp() override {
        bin = bin_folder();
        brix = bin + "brix.exe";
        ASSERT_TRUE(file_exists(brix)) << brix;
        ASSERT_TRUE(file_exists(bin + "_vesk2.dll"));
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // Process id and test name keep simultaneous runs apart: process 1234 running
        // RefusesBadFiles gets brix_embed_1234_RefusesBadFiles.
        folder = std::string(temp) + "brix_embed_" + std::to_string(GetCurrentProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\\";
        CreateDirectoryA(folder.c_str(), nullptr);
        in = folder + "in.dll";
        out = folder + "out.dll";
        ASSERT_TRUE(CopyFileA((bin + "_vesk2.dll").c_str(), in.c_str(), FALSE));
        in_bytes = read_file(in);
        // Without this check, two failed reads would both be empty and every later "IN.dll
        // changed" comparison would pass.
        ASSERT_FALSE(in_bytes.empty());
    }

    // The read-only attribute that one test sets on in.dll is cleared first, because DeleteFileA
    // refuses a read-only file.
    void TearDown() override {
        // What a test made: scripts, copies and the example file.
        SetFileAttributesA(in.c_str(), FILE_ATTRIBUTE_NORMAL);
        // RemoveDirectoryA removes only empty folders, so a test that creates a file under a new
        // name has to add it here. Names that a test did not create just fail to delete, which is
        // ignored.
        for (const char* name : {"in.dll", "out.dll", "script.brx", "back.brx", "notes\\a.txt",
                                 kTableFolder "\\out.dll", kTableFolder "\\back.brx"}) {
            DeleteFileA((folder + name).c_str());
        }
        RemoveDirectoryA((folder + "notes").c_str());
        RemoveDirectoryA((folder + kTableFolder).c_str());
        RemoveDirectoryA(folder.c_str());
    }

    // The three arguments are passed on as they are. A path that may hold spaces must come already
    // quoted, and relative ones are resolved in the test folder.
    Outcome embed(const std::string& script, const std::string& in_path,
                  const std::string& out_path) {
        return run(in_quotes(brix) + " embed " + script + " " + in_path + " " + out_path, folder);
    }

    // bin and folder end in a separator; in and out are full paths for the test's own checks,
    // while commands mostly get the relative names.
    std::string bin, brix, folder, in, out, in_bytes;
};

TEST_F(BrixEmbed, WritesACopyThatHoldsTheScriptAndLeavesInAlone) {
    write_file(folder + "script.brx", kUpperScript);
    Outcome r = embed("script.brx", "in.dll", "out.dll");
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_NE(r.output.find("out.dll"), std::string::npos) << r.output;
    EXPECT_EQ(script_resource(out), kUpperScript);
    // Compared inside EXPECT_TRUE so that a failure does not print a whole binary module.
    EXPECT_TRUE(read_file(in) == in_bytes) << "IN.dll changed";
    // The module starts with a different script, so the match found in out.dll must come from
    // embed.
    EXPECT_NE(script_resource(in), kUpperScript);

    // An OUT that exists already is replaced.
    write_file(folder + "script.brx", std::string(kUpperScript) + "// second\r\n");
    r = embed("script.brx", "in.dll", "out.dll");
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_EQ(script_resource(out), std::string(kUpperScript) + "// second\r\n");
    EXPECT_TRUE(read_file(in) == in_bytes) << "IN.dll changed";
}

// A read-only IN.dll gives a read-only copy, which must still be updated; a
// folder name whose second byte is a backslash is one folder.
TEST_F(BrixEmbed, WritesIntoAShiftJisFolderFromAReadOnlyModule) {
    write_file(folder + "script.brx", kUpperScript);
    ASSERT_TRUE(SetFileAttributesA(in.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryA((folder + kTableFolder).c_str(), nullptr));
    // The full path is for this process, whose current directory is not the test folder; the
    // command gets the relative form.
    const std::string table_out = folder + kTableFolder "\\out.dll";
    Outcome r = embed("script.brx", "in.dll", kTableFolder "\\out.dll");
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_EQ(script_resource(table_out), kUpperScript);
    EXPECT_TRUE(read_file(in) == in_bytes) << "IN.dll changed";
    EXPECT_NE(GetFileAttributesA(in.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    // The same file named through the folder 表 and back out of it.
    r = embed("script.brx", "in.dll", kTableFolder "\\..\\in.dll");
    // Status 2 stands for bad files or usage, while a script that is refused gives 1.
    EXPECT_EQ(r.status, 2u) << r.output;
    EXPECT_NE(r.output.find("the same file"), std::string::npos) << r.output;
    EXPECT_TRUE(read_file(in) == in_bytes) << "IN.dll changed";
}

// Every reason the module would refuse the script stops the command before
// anything is written, with the compiler's message and line.
TEST_F(BrixEmbed, RefusesAScriptTheModuleWouldNotAccept) {
    const char kEntryPoints[] =
        "IsModTextFile(path) { return 0; }\r\n"
        "Destroy(buf) { free(buf); }\r\n";
    // A missing function belongs to no line, so those messages carry only the file name. The empty
    // script lacks both functions, and IsModTextFile is the one expected in the message.
    struct Case {
        const char* what;
        std::string script;
        const char* expected;  // must appear in the output
    } cases[] = {
        {"no operand", std::string(kEntryPoints) + "f(x)\r\n{\r\n\treturn @;\r\n}\r\n",
         "script.brx:5: "},
        {"undefined name", std::string(kEntryPoints) + "f(x) { return nowhere(x); }\r\n",
         "script.brx:3: undefined name 'nowhere'"},
        {"no IsModTextFile", "Destroy(buf) { free(buf); }\r\n",
         "script.brx: no function 'IsModTextFile'"},
        {"no Destroy", "IsModTextFile(path) { return 0; }\r\n",
         "script.brx: no function 'Destroy'"},
        {"empty", "", "script.brx: no function 'IsModTextFile'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(folder + "script.brx", c.script);
        Outcome r = embed("script.brx", "in.dll", "out.dll");
        EXPECT_EQ(r.status, 1u) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        // out.dll did not exist before the loop, so this also catches a copy written first and
        // refused afterwards.
        EXPECT_FALSE(file_exists(out));
        EXPECT_TRUE(read_file(in) == in_bytes) << "IN.dll changed";
    }
}

TEST_F(BrixEmbed, RefusesBadFiles) {
    write_file(folder + "script.brx", kUpperScript);
    // The folder path in capitals names the same folder on Windows but differs as text, so a plain
    // string comparison of IN and OUT would miss the match.
    std::string upper_in = folder;
    CharUpperBuffA(&upper_in[0], static_cast<DWORD>(upper_in.size()));
    // "IN missing" fails to load at all, whereas brix.exe loads as a module but has no script in
    // it, so the two expect different messages.
    struct Case {
        const char* what;
        std::string in_path, out_path;
        const char* expected;
    } cases[] = {
        {"OUT is IN", "in.dll", "in.dll", "the same file"},
        {"OUT is IN by another name", "in.dll", ".\\IN.DLL", "the same file"},
        {"OUT is IN by its full path", "in.dll", in_quotes(upper_in + "in.dll"), "the same file"},
        {"IN missing", "missing.dll", "out.dll", "cannot read 'missing.dll' as a module"},
        {"IN is not the module", in_quotes(brix), "out.dll", "holds no script resource"},
        {"OUT in a missing folder", "in.dll", "nofolder\\out.dll", "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = embed("script.brx", c.in_path, c.out_path);
        EXPECT_EQ(r.status, 2u) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        EXPECT_FALSE(file_exists(out));
        EXPECT_TRUE(read_file(in) == in_bytes) << "IN.dll changed";
    }
    // Run directly because embed() always passes three paths, and here OUT is left out.
    Outcome r = run(in_quotes(brix) + " embed script.brx in.dll", folder);
    EXPECT_EQ(r.status, 2u) << r.output;
    EXPECT_NE(r.output.find("usage: brix embed [--strict] SCRIPT IN.dll OUT.dll"),
              std::string::npos);
    r = embed("missing.brx", "in.dll", "out.dll");
    // An unreadable script counts as a bad file, so the status is 2 and not the 1 of a script that
    // fails to compile.
    EXPECT_EQ(r.status, 2u) << r.output;
    EXPECT_NE(r.output.find("cannot read 'missing.brx'"), std::string::npos) << r.output;
}

// What embed puts in, extract gives back byte for byte, to a file or to
// standard output unconverted (CR LF, Shift-JIS, NUL, 0xFF and a lone CR).
TEST_F(BrixEmbed, ExtractGivesBackWhatEmbedPutIn) {
    std::string odd = std::string(kUpperScript) + "// \x95\x5c\x83\x5c\r\n/*\xff\r";
    // Appended as a character, since a NUL inside a literal would end the string there.
    odd += '\0';
    odd += "*/\r\n";
    for (const std::string& script : {std::string(kUpperScript), odd}) {
        write_file(folder + "script.brx", script);
        Outcome r = embed("script.brx", "in.dll", "out.dll");
        ASSERT_EQ(r.status, 0u) << r.output;

        // Without an OUT path the script itself goes to standard output. As run() merges standard
        // error into the same text, equality also shows that nothing else was printed.
        r = run(in_quotes(brix) + " extract out.dll", folder);
        EXPECT_EQ(r.status, 0u);
        EXPECT_TRUE(r.output == script) << "standard output differs from the embedded script";

        // On the second pass the folder exists already and the call fails harmlessly, so its
        // result is not checked.
        CreateDirectoryA((folder + kTableFolder).c_str(), nullptr);
        r = run(in_quotes(brix) + " extract out.dll " kTableFolder "\\back.brx", folder);
        EXPECT_EQ(r.status, 0u) << r.output;
        // The message repeats the Shift-JIS path byte for byte, counts the script's bytes
        // including any NUL, and ends in a bare LF.
        EXPECT_EQ(r.output, kTableFolder "\\back.brx: " + std::to_string(script.size()) +
                                " bytes of script from out.dll\n");
        EXPECT_TRUE(read_file(folder + kTableFolder "\\back.brx") == script);
    }
    // The module as built carries the default script.
    Outcome r = run(in_quotes(brix) + " extract in.dll back.brx", folder);
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_EQ(read_file(folder + "back.brx"), script_resource(in));
    EXPECT_TRUE(read_file(in) == in_bytes) << "MODULE.dll changed";
}

TEST_F(BrixEmbed, ExtractRefusesBadFiles) {
    // An OUT that exists beforehand shows that a refused extract neither empties nor replaces it.
    write_file(folder + "back.brx", "kept");
    // The arguments are one raw string so that cases can pass too few or too many paths.
    struct Case {
        const char* what;
        std::string arguments;
        DWORD status;
        const char* expected;
    } cases[] = {
        {"no module", "", 2, "usage: brix extract MODULE.dll [OUT.brx]"},
        {"three paths", "in.dll a.brx b.brx", 2, "usage: brix extract MODULE.dll [OUT.brx]"},
        {"module missing", "missing.dll back.brx", 2, "cannot read 'missing.dll' as a module"},
        {"not the module", in_quotes(brix) + " back.brx", 2, "holds no script resource"},
        {"OUT is the module", "in.dll .\\IN.DLL", 2, "the same file"},
        {"OUT in a missing folder", "in.dll nofolder\\back.brx", 2, "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run(in_quotes(brix) + " extract " + c.arguments, folder);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        EXPECT_EQ(read_file(folder + "back.brx"), "kept");
        EXPECT_TRUE(read_file(in) == in_bytes) << "MODULE.dll changed";
    }
}

TEST_F(BrixEmbed, VersionComesFromTheModulesVersion) {
    Outcome r = run(in_quotes(brix) + " --version", folder);
    EXPECT_EQ(r.status, 0u);
    const std::string version =
        std::to_string(VESK2_VERSION_MAJOR) + "." + std::to_string(VESK2_VERSION_MINOR) + "." +
        std::to_string(VESK2_VERSION_PATCH) + "." + std::to_string(VESK2_VERSION_BUILD);
    EXPECT_EQ(r.output, "brix " + version + "\n");
}

// The copy is a working module: loaded by a stand-in for the game, it serves
// the game's file by the embedded script, while the original still serves it
// by the default script.
TEST_F(BrixEmbed, TheCopyServesFilesByTheNewScript) {
    // The wrapped library is optional and its absence skips the test, whereas a missing
    // embed_host.exe is a failure.
    if (!file_exists(bin + "_vesk.org.dll")) GTEST_SKIP() << "no stand-in wrapped library";
    ASSERT_TRUE(file_exists(bin + "embed_host.exe"));
    write_file(folder + "script.brx", kUpperScript);
    ASSERT_EQ(embed("script.brx", "in.dll", "out.dll").status, 0u);
    // Must come before write_file, which creates files but no folders.
    CreateDirectoryA((folder + "notes").c_str(), nullptr);
    // ヂ is 83 61: its second byte is the letter a, which must stay.
    const std::string text = "abc \x83\x61 xyz\r\n";
    write_file(folder + "notes\\a.txt", text);

    std::string host = in_quotes(bin + "embed_host.exe");
    Outcome r = run(host + " " + in_quotes(out) + " notes\\a.txt", folder);
    EXPECT_EQ(r.status, 0u) << r.output;
    // The script copies the lead byte 83 and then 61 without its capitals check, so the pair
    // survives, while a plain 'a' (61) becomes 'A' (41).
    EXPECT_EQ(r.output, "ABC \x83\x61 XYZ\r\n");

    // Same host and same file with the untouched module: the text comes back unchanged, so the
    // capitals above are due to the embedded script alone.
    r = run(host + " " + in_quotes(in) + " notes\\a.txt", folder);
    EXPECT_EQ(r.status, 0u) << r.output;
    EXPECT_EQ(r.output, text);
    // Neither run altered the file on disk; only the served bytes differed.
    EXPECT_EQ(read_file(folder + "notes\\a.txt"), text);
}

}  // namespace
