// brix.exe run as a script author runs it: a child process with its standard
// output and standard error captured, on small scripts written for each test.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts brix.exe as a child process and holds its exit status and the two captured streams
// against expected text. A test writes its scripts with the fixture's write, run_brix quotes the
// arguments, run_brix_line starts the child and drains its pipes, and the Outcome comes back for
// the checks. BrixTest owns the folder and the list of files to delete; BrixMods builds a game
// folder with mod folders on top of it. Much expected text holds line numbers, byte counts and
// image offsets of the script literals, so an edit to a literal has to be carried into the text
// beside it.
struct Outcome {
    // Stays 0xFFFFFFFF when the child could not be started; the statuses the tests expect are 0, 1
    // and 2, so such a run fails a status check.
    DWORD status;
    // The bytes exactly as they came through the pipe: no line-end or code-page conversion, which
    // is what lets tests look for a stray carriage return or compare Shift-JIS text.
    std::string out;
    std::string err;
};

// The folder with its trailing separator, so a file name can be appended directly: for
// C:\bin\tests.exe the last separator is at index 6 and the first 7 characters, C:\bin\, are kept.
// With no separator, npos + 1 wraps to 0 and the result is empty.
std::string folder_of_this_program() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, n);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// Reads until ReadFile fails, which on a pipe happens once the last write handle is closed. The
// caller must therefore close its own write end first, or this never returns. Chunks are appended
// by count, so zero bytes in the output are kept.
std::string read_all(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    return text;
}

// `arg` as the C run-time reads it back from a command line: quoted when it
// holds blanks or quotes, an inner quote and the backslashes before it escaped.
std::string quoted_argument(const std::string& arg) {
    // An empty argument has to take the quoted path, or it would vanish from the command line. A
    // backslash alone is no reason to quote: config\text.csv goes through as it stands.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    // Backslashes are held back until the next character is known, because the C run-time reads
    // them differently before a quote than elsewhere.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n pending backslashes become 2n + 1: one backslash and a quote are
        // written as three backslashes and the quote, read back as one backslash and a literal
        // quote. Before another character they are written unchanged, so a b\c keeps its single
        // one.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}

// brix with `arguments` as they stand on its command line.
Outcome run_brix_line(const std::string& arguments) {
    // The program's path is quoted because its folder may hold blanks. The arguments are appended
    // raw, which lets a test choose its own quoting on the command line.
    std::string command = "\"" + folder_of_this_program() + "brix.exe\" " + arguments;
    // The third member makes the handles inheritable, which the child needs for its write ends.
    // CreatePipe applies it to both ends, so the read ends are taken out of inheritance below.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    Outcome outcome = {0xFFFFFFFF, "", ""};
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return outcome;
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) return outcome;
    // The read ends belong to this process alone. If the child inherited them, a pipe would still
    // have a reader after this side closed its own handle.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored and the child would write to its
    // default output instead of the pipes.
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Standard input is not redirected by the tests; the child gets the one this process has,
    // since the flag covers all three handles together.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes a pointer to writable characters, so the line is copied into a buffer
    // of its own; the range copied has no terminator, which is added next.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // With a null application name the program is taken from the first word of the line, hence the
    // quotes around it. The TRUE turns handle inheritance on; without it the child could not use
    // the pipe ends named in startup.
    BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process);
    // This must come before the reads: while this process holds a write end, read_all would not
    // see the end of the pipe even after the child is gone. It is done for a failed start as well.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (started) {
        // Both pipes are drained at once, so a full one never blocks the child.
        std::thread err_reader([&] { outcome.err = read_all(err_read); });
        // This thread takes standard output while err_reader takes standard error. Reading one to
        // its end before the other could leave the child stuck on a full pipe and both processes
        // waiting.
        outcome.out = read_all(out_read);
        // The reader thread writes outcome.err through a reference, so it must have finished
        // before outcome is returned and before err_read is closed.
        err_reader.join();
        // The end of both pipes does not prove that the process has ended. Asking for the exit
        // code without this wait could give STILL_ACTIVE (259) instead of the real status.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &outcome.status);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    return outcome;
}

// Builds the command line word by word, so a test can pass a path with blanks or an argument with
// quotes in it and have brix receive it as one word. An empty list runs brix with no arguments.
Outcome run_brix(const std::vector<std::string>& args) {
    std::string arguments;
    for (const std::string& arg : args) arguments += " " + quoted_argument(arg);
    return run_brix_line(arguments);
}

// A folder of its own under the temporary folder, with the scripts of a test.
class BrixTest : public ::testing::Test {
  protected:
    // The folder name joins the process id and the test's name, so test programs running side by
    // side, and tests within one program, do not share files.
    void SetUp() override {
        char temp[MAX_PATH];
        DWORD n = GetTempPathA(MAX_PATH, temp);
        ASSERT_GT(n, 0u);
        // GetTempPathA gives a path that ends in a backslash and a length without the terminator,
        // so the name can follow directly. The backslash at the end lets write append a file name
        // in the same way.
        folder_ = std::string(temp, n) + "vesk2_brix_" + std::to_string(GetCurrentProcessId()) +
                  "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "\\";
        // A folder left from an earlier run is used again. GetLastError is consulted only when the
        // creation failed, when its value belongs to that call.
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
    }
    // RemoveDirectoryA removes an empty folder only, so the files go first. A test that makes a
    // file by another way than write has to add it to files_, or the folder stays behind.
    void TearDown() override {
        for (const std::string& file : files_) DeleteFileA(file.c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    // Writes the bytes unchanged, with no text mode, so line ends and Shift-JIS reach brix as the
    // test spelled them. CREATE_ALWAYS lets a loop write the same name for case after case; the
    // path is then listed more than once, and the repeated deletion merely fails. The folder must
    // exist already.
    std::string write(const char* name, const std::string& text) {
        std::string path = folder_ + name;
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
        files_.push_back(path);
        return path;
    }

    // Ends in a backslash. Expected messages are built from paths that start with it, so it has to
    // be spelled as brix is given it.
    std::string folder_;
    // Full paths of what write made, in order of creation; TearDown works through them.
    std::vector<std::string> files_;
};

// Small functions whose results show how arguments arrive: four weighs its arguments by place, so
// 1 2 3 4 gives 1234 and a swapped order would show. There is no IsModTextFile or Destroy here,
// which run accepts and check does not. They call no system function, so run compiles them
// confined and prints confined_notice.
const char kIdentity[] =
    "id(x) { return x; }\n"
    "add(a, b) { return a + b; }\n"
    "four(a, b, c, d) { return a * 1000 + b * 100 + c * 10 + d; }\n"
    "neg(x) { return -x; }\n";

// What run and rewrite --script say of a script they compile confined, as the
// module compiles the script beside it.
std::string confined_notice(const std::string& script) {
    return script +
           ": confined: it calls only the builtins and the lstr functions, so the module runs "
           "it in a sandbox of its own\n";
}

// The two functions the module calls, doing nothing.
const char kEntries[] =
    "IsModTextFile(path) { return 0; }\n"
    "Destroy(b) { free(b); }\n";

}  // namespace

// kEntries has to be appended, because check gives status 1 for a script without the two entry
// points.
TEST_F(BrixTest, CheckAcceptsAGoodScriptSilently) {
    std::string script = write("good.brx", std::string(kIdentity) + kEntries);
    Outcome r = run_brix({"check", script});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// nothere is used twice and reported once, ahead of alsonot, which follows it in the source.
// lstrlen is known and gives no message. kEntries keeps complaints about missing entry points out
// of the expected output.
TEST_F(BrixTest, CheckListsUndefinedNamesOnceInOrderOfAppearance) {
    std::string script = write(
        "undefined.brx", "f(x) { return nothere(1) + alsonot(x) + nothere(3) + lstrlen(x); }\n" +
                             std::string(kEntries));
    Outcome r = run_brix({"check", script});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.out, script + ":1: undefined name 'nothere'\n" + script +
                         ":1: undefined name 'alsonot'\n");
}

// check refuses what the module refuses, in the module's words: an entry
// point missing (a function named like it is shown at its line); a chooser
// that gives a number is a warning.
TEST_F(BrixTest, CheckJudgesTheEntryPointsAsTheModuleDoes) {
    // In out, a star stands for the script's path wherever a second message starts; the path of
    // the first message is put in front by the loop. The messages for a function that is missing
    // altogether carry no line number, while a near match is shown at its own line.
    struct Case {
        const char* what;
        std::string source;
        DWORD status;
        std::string out;  // after "SCRIPT"
    } cases[] = {
        {"misspelt", "Destroy(b) { free(b); }\n\nIsModTextfile(p) { return 0; }\n", 1,
         ":3: no function 'IsModTextFile' (the module calls it); did you mean "
         "'IsModTextfile'?\n"},
        {"missing, with an undefined name before it", "IsModTextFile(p) { return nothere(p); }\n",
         1, ":1: undefined name 'nothere'\n*: no function 'Destroy' (the module calls it)\n"},
        {"neither: a piece for brix run", "twice(x) { return x + x; }\n", 1,
         ": no function 'IsModTextFile' (the module calls it)\n*: no function 'Destroy' (the "
         "module calls it)\n"},
        {"a number for a function",
         "mod_x(p, n, e, q) { return 0; }\n"
         "IsModTextFile(p)\n{\n  if (stristr(p, \".txt\")) return 1;\n  return &mod_x;\n}\n"
         "Destroy(b) { free(b); }\n",
         0,
         ":4: warning: 'IsModTextFile' gives 1, which is no function of the script: the module "
         "serves the file unchanged (give '&' and the name of a modify function, or 0)\n"},
        {"0 and a function's address are fine",
         "mod_x(p, n, e, q) { return 0; }\n"
         "IsModTextFile(p) { if (p == 0) return 0; return &mod_x; }\nDestroy(b) { free(b); }\n",
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = write("entries.brx", c.source);
        // An empty expectation must stay empty: putting the path in front of it would demand
        // output from a script that is to pass silently.
        std::string out = c.out.empty() ? "" : script + c.out;
        // Replaces the stars one at a time. This ends because a Windows path cannot contain a
        // star, so a replacement never brings in a new one.
        for (size_t at; (at = out.find('*')) != std::string::npos;) out.replace(at, 1, script);
        Outcome r = run_brix({"check", script});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, out);
        r = run_brix({"check", "--strict", script});
        // Under --strict a case with messages ends with 1, including the warning case that gave 0
        // just before; the case without messages still gives 0.
        EXPECT_EQ(r.status, c.out.empty() ? 0u : 1u);
    }
}

// Warnings: on stdout for check, on stderr before the command goes on for
// run, dump and rewrite; exit status 0 unless --strict, which makes them stop.
TEST_F(BrixTest, WarningsLeaveTheStatusAloneUnlessStrict) {
    std::string script = write("warned.brx",
                               "Destroy(b) { free(b); }\n"
                               "IsModTextFile(path) { return 0; }\n"
                               "f(x)\n"
                               "{\n"
                               "  x = x + 1\n"
                               "  return x;\n"
                               "}\n");
    const std::string warning = script + ":5: warning: expected ';', found 'return'\n";
    // out and err are compared whole. The strict run expects the warning alone, without the
    // confined notice and without a result: it stops before the function is called. The last two
    // check cases show that --strict may stand on either side of the script.
    struct Case {
        std::vector<std::string> args;
        DWORD status;
        std::string out, err;
    } cases[] = {
        {{"check", script}, 0, warning, ""},
        {{"check", "--strict", script}, 1, warning, ""},
        {{"check", script, "--strict"}, 1, warning, ""},
        // The statement "return x;" went with the ';': f gives what EAX held.
        {{"run", script, "f", "41"}, 0, "42\n", warning + confined_notice(script)},
        {{"run", "--strict", script, "f", "41"}, 1, "", warning},
        {{"rewrite", "--strict", "--script", script, "a.txt", script}, 1, "", warning},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        Outcome r = run_brix(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // dump stands outside the table because its standard output is a long listing; here the status
    // and the warning on standard error are what counts.
    Outcome dump = run_brix({"dump", script});
    EXPECT_EQ(dump.status, 0u);
    EXPECT_EQ(dump.err, warning);
    // embed --strict writes nothing for a script with a warning.
    const std::string out = folder_ + "strict.dll";
    // embed reads the module from the folder of the test program, so _vesk2.dll has to be there
    // besides brix.exe for the refusal to be about the warning.
    Outcome embed =
        run_brix({"embed", "--strict", script, folder_of_this_program() + "_vesk2.dll", out});
    EXPECT_EQ(embed.status, 1u);
    EXPECT_EQ(embed.err, warning + "brix: nothing written: --strict refuses '" + script +
                             "' for its warnings (the module would accept it)\n");
    // The attributes cannot be read because no file was made: the refusal comes before the output
    // is created.
    EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(BrixTest, CheckReportsACompileFailureWithItsLine) {
    std::string script = write("broken.brx", "ok() { return 1; }\n\nf() { break; }\n");
    Outcome r = run_brix({"check", script});
    EXPECT_EQ(r.status, 1u);
    std::string prefix = script + ":3: ";
    // Demands at least one character of message between the prefix and the newline, and stops the
    // test before the substr and back calls below work on a string that is too short.
    ASSERT_GT(r.out.size(), prefix.size() + 1) << r.out;
    EXPECT_EQ(r.out.substr(0, prefix.size()), prefix) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    // The first newline being the last character proves that there is no second line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
}

// Status 2 is for a command line or file brix cannot work with, against 1 for a script it refuses.
// x.brx does not have to exist: the faulty timeout, the unknown option and the seventeenth
// argument are reported instead of an unreadable file, so the command line is judged first.
TEST_F(BrixTest, UnreadableFilesAndBadCommandLinesExitWith2) {
    std::string missing = folder_ + "missing.brx";
    struct Case {
        std::vector<std::string> args;
        // Only the beginning of standard error is compared, since a usage text or an explanation
        // may follow.
        std::string err_start;
    } cases[] = {
        {{"check", missing}, "brix: cannot read '" + missing + "'\n"},
        {{"dump", missing}, "brix: cannot read '" + missing + "'\n"},
        {{"run", missing, "f"}, "brix: cannot read '" + missing + "'\n"},
        {{"check"}, "usage: brix check [--mod] [--strict] SCRIPT"},
        {{"check", "a", "b"}, "usage: brix check [--mod] [--strict] SCRIPT"},
        {{"check", "--strict", "--strict", "a"}, "usage: brix check [--mod] [--strict] SCRIPT"},
        {{"dump"}, "usage: brix dump [--mod] SCRIPT"},
        {{"dump", "--mod"}, "usage: brix dump [--mod] SCRIPT"},
        {{"run", "x.brx"},
         "usage: brix run [--mod] [--strict] [--timeout SECONDS] SCRIPT FUNCTION"},
        {{"run", "x.brx", "f", "--timeout", "1.5"}, "brix: '1.5' is not a number of seconds"},
        {{"run", "x.brx", "f", "--timeout", "-1"}, "brix: '-1' is not a number of seconds"},
        {{"run", "--fast", "x.brx", "f"}, "usage: brix run"},
        {{"frobnicate"}, "brix: unknown command 'frobnicate'"},
        {{"run", "x.brx", "f",  "1",  "2",  "3",  "4",  "5",  "6",  "7",
          "8",   "9",     "10", "11", "12", "13", "14", "15", "16", "17"},
         "brix: at most 16 arguments"},
        {{}, "usage: brix COMMAND"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        Outcome r = run_brix(c.args);
        EXPECT_EQ(r.status, 2u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
    }
}

TEST_F(BrixTest, HelpPrintsTheUsageAndTheMessageFormats) {
    Outcome r = run_brix({"--help"});
    EXPECT_EQ(r.status, 0u);
    // rfind with position 0 can match at the start alone, so this is a starts-with test that does
    // not search the rest of the text. The same form is used in later tests.
    EXPECT_EQ(r.out.rfind("usage: brix COMMAND", 0), 0u) << r.out;
    for (const char* part :
         {"check [--mod] [--strict] SCRIPT", "dump [--mod] SCRIPT",
          "SCRIPT FUNCTION [INT | \"STRING\" ...]", "--mod compiles SCRIPT confined",
          "SCRIPT:LINE: MESSAGE", "SCRIPT:LINE: undefined name 'NAME'",
          "SCRIPT[:LINE]: no function 'NAME' (the module calls it)",
          "SCRIPT:LINE: warning: MESSAGE", "--strict", "--timeout SECONDS", "-2147483648",
          "A word in double quotes that is no INT is a STRING", "'\"config\\text.csv\"'",
          "console's code page", "a heap of its own", "the script damaged brix's memory",
          "exit status"}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    }
    // The child writes its bytes through a pipe, so a C run-time stream left in text mode would
    // show here as a carriage return before each newline.
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "text mode turned \\n into \\r\\n";
}

TEST_F(BrixTest, EveryCommandTakesHelp) {
    // Taken once as the reference: each command's own --help must print these same bytes instead
    // of a text that could drift away from the general one.
    const Outcome whole = run_brix({"--help"});
    for (const char* command : {"check", "dump", "run", "rewrite", "embed", "extract", "mods"}) {
        SCOPED_TRACE(command);
        Outcome r = run_brix({command, "--help"});
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.out, whole.out);
        EXPECT_EQ(r.err, "");
    }
}

// Arguments are read as 32-bit patterns and the result is printed signed: 0xffffffff comes out as
// -1 and 0X80000000 as -2147483648. Leading zeros do not mean octal, so 007 is 7. Negating
// -2147483648 wraps around to itself.
TEST_F(BrixTest, RunPrintsTheResultAsASignedDecimal) {
    std::string script = write("run.brx", kIdentity);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"add", "2", "3"}, "5\n"},
        {{"add", "-7", "2"}, "-5\n"},
        {{"id", "-2147483648"}, "-2147483648\n"},
        {{"id", "2147483647"}, "2147483647\n"},
        {{"id", "0x7fffffff"}, "2147483647\n"},
        {{"id", "0xffffffff"}, "-1\n"},
        {{"id", "0X80000000"}, "-2147483648\n"},
        {{"id", "0x0"}, "0\n"},
        {{"id", "007"}, "7\n"},
        {{"id"}, "0\n"},  // a missing argument is 0
        {{"neg", "-2147483648"}, "-2147483648\n"},
        {{"four", "1", "2", "3", "4"}, "1234\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        // The command line is put together as run, script, function, arguments. The fixed first
        // word is what allows --mod to be inserted at index 1 for the second run.
        std::vector<std::string> args = {"run", script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = run_brix(args);
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, confined_notice(script));
        // Confined as a mod's script is, with the same result and no notice.
        args.insert(args.begin() + 1, "--mod");
        // The same function with --mod must give the same number; the notice is gone because the
        // caller asked for confinement.
        r = run_brix(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// The list stands just outside the limits: 2147483648 and -2147483649 are one past the signed
// range, and 0x100000000 has nine digits. 4294967295 would fit 32 bits but is refused in decimal,
// while 0xffffffff is accepted. A sign before 0x, a plus sign and trailing letters are refused as
// well.
TEST_F(BrixTest, RunRejectsMalformedAndOutOfRangeIntegers) {
    std::string script = write("run.brx", kIdentity);
    for (const char* bad :
         {"2147483648", "-2147483649", "4294967295", "0x100000000", "0x123456789", "12a", "-", "0x",
          "-0x1", "+5", "0xg", "1e3", "99999999999999999999999"}) {
        SCOPED_TRACE(bad);
        Outcome r = run_brix({"run", script, "id", bad});
        EXPECT_EQ(r.status, 2u);
        EXPECT_EQ(r.out, "");
        std::string start = std::string("brix: '") + bad + "' is not a 32-bit integer";
        EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
    }
}

// A word in double quotes that is no integer is passed as the address of a
// Shift-JIS copy; so is a word whose own text is in quotes (as a Unix shell
// hands '"text"' on).
TEST_F(BrixTest, RunPassesAQuotedWordAsAString) {
    // second masks with 0xff so that the byte comes out as 0 to 255 whether or not the script's
    // char is signed: 0x65 gives 101. IsModTextFile gives an address for a .csv path and 0 for
    // others, which shows that the string's text really reached the script.
    std::string script =
        write("strings.brx",
              "len(s) { return lstrlen(s); }\n"
              "id(x) { return x; }\n"
              "second(s) { return *(char*)(s + 1) & 0xff; }\n"
              "mod_x(p, n, e, q) { return 0; }\n"
              "IsModTextFile(p) { if (stristr(p, \".csv\")) return &mod_x; return 0; }\n"
              "Destroy(b) { free(b); }\n");
    // The script's path is quoted by the helper, but the words after it stay as the cases spell
    // them, because their exact quoting is what is being tested.
    const std::string run = "run " + quoted_argument(script) + " ";
    // arguments is a raw piece of command line, not a list of words. For the first case,
    // config\text.csv counts 6 + 1 + 8 = 15 bytes, which also shows that the backslash before t
    // was not read as an escape.
    struct Case {
        std::string arguments;
        std::string out;
    } cases[] = {
        {"len \"config\\text.csv\"", "15\n"},
        {"len \"a b\"", "3\n"},
        {"len \"\"", "0\n"},
        {"len \"\\\"abc\\\"\"", "3\n"},               // the word "abc", quotes and all, in quotes
        {"len \\\"abcd\\\"", "4\n"},                  // the word "abcd" without quotes around it
        {"id \"12\"", "12\n"},                        // an integer stays one
        {"len \"\x83\x65\x83\x58\x83\x67\"", "6\n"},  // テスト: Shift-JIS bytes
        {"second \"\x83\x65\"", "101\n"},
        {"IsModTextFile \"db\\units.txt\"", "0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome r = run_brix_line(run + c.arguments);
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, confined_notice(script));
        // A confined script is given its strings in its sandbox.
        r = run_brix_line("run --mod " + quoted_argument(script) + " " + c.arguments);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // The result is the address of mod_x in that run, so no fixed number can be expected; it is
    // enough that it is not 0.
    Outcome chosen = run_brix_line(run + "IsModTextFile \"config\\text.csv\"");
    EXPECT_EQ(chosen.status, 0u) << chosen.err;
    EXPECT_NE(chosen.out, "0\n");
    // Without quotes the same word is refused instead of being guessed to be a string, so a
    // mistyped number cannot turn into an address unnoticed.
    Outcome bare = run_brix_line(run + "len config\\text.csv");
    EXPECT_EQ(bare.status, 2u);
    EXPECT_EQ(bare.err,
              "brix: 'config\\text.csv' is not a 32-bit integer (decimal from -2147483648 to "
              "2147483647, or 0x and 1 to 8 hexadecimal digits); a string is written in double "
              "quotes\n");
}

// The script named good has no entry points and still gets as far as the search for the function:
// run asks only for the function named on the command line. Function names are compared with case,
// so ID does not find id.
TEST_F(BrixTest, RunRefusesWhatTheModuleWouldRefuse) {
    std::string good = write("good.brx", kIdentity);
    std::string undefined = write("undefined.brx", "f() { return nothere(); }\n");
    std::string broken = write("broken.brx", "f() { break; }\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string err_start;
    } cases[] = {
        {"unknown function", {"run", good, "nope"}, good + ": no function 'nope'\n"},
        {"case matters", {"run", good, "ID", "1"}, good + ": no function 'ID'\n"},
        {"undefined name", {"run", undefined, "f"}, undefined + ":1: undefined name 'nothere'\n"},
        {"compile failure", {"run", broken, "f"}, broken + ":1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = run_brix(c.args);
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
    }
}

TEST_F(BrixTest, RunReadsTheScriptAsShiftJisBytes) {
    // テスト in code page 932 is six bytes; a conversion to UTF-8 would give nine.
    std::string script = write("sjis.brx",
                               "/* \x83\x65\x83\x58\x83\x67 */\n"
                               "len() { return lstrlen(\"\x83\x65\x83\x58\x83\x67\"); }\n"
                               "first() { return *(char*)\"\x83\x65\" & 0xff; }\n");
    // lstrlen counts bytes: three characters of two bytes each give 6.
    Outcome r = run_brix({"run", script, "len"});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out, "6\n");
    // The first byte is 0x83, which is 131; the mask in the script keeps it from coming out
    // negative where char is signed.
    r = run_brix({"run", script, "first"});
    EXPECT_EQ(r.out, "131\n");
}

TEST_F(BrixTest, DumpShowsTablesAndOneBlockPerFunctionInImageOrder) {
    // `later` appears first in the source (a forward call) but stands second in
    // the image.
    std::string script = write("dump.brx",
                               "int count;\n"
                               "first() { count = 1; return later(); }\n"
                               "later() { return \"ab\"; }\n");
    Outcome r = run_brix({"dump", script});
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string& out = r.out;
    EXPECT_EQ(out.rfind(script + ": image ", 0), 0u) << out;

    // The positions of the two headings serve as starting points for the searches below, so a
    // symbol is looked for from its own table onward and not in the text before it.
    size_t code = out.find("code symbols\n");
    size_t data = out.find("data symbols\n");
    ASSERT_NE(code, std::string::npos) << out;
    ASSERT_NE(data, std::string::npos) << out;
    // The head takes 14 bytes, so the first function starts at 0000000e. A change in the size of
    // the head moves this offset and the ones further down.
    EXPECT_NE(out.find("  0000000e  first\n", code), std::string::npos) << out;
    EXPECT_NE(out.find("  count\n", data), std::string::npos) << out;

    // The head: data pointer, then the base routine at offset 4.
    EXPECT_NE(out.find("head 00000000-0000000e"), std::string::npos) << out;
    // The data pointer is shown as the offset it stands for, so the dump does
    // not change from run to run.
    EXPECT_NE(out.find("  00000000  data pointer: image + 00000055\n"), std::string::npos) << out;
    // The call is five bytes long at offset 4 and its displacement is 0, so it lands on the
    // instruction after it: 4 + 5 = 9.
    EXPECT_NE(out.find("  00000004  e8 00 00 00 00        call 0x9\n"), std::string::npos) << out;
    // The end offset after the dash is left open, so the length of the function's code may change
    // without touching this test. For later, not even the start is fixed, as it follows from that
    // length.
    size_t first = out.find("function first 0000000e-");
    size_t later = out.find("function later ");
    size_t data_block = out.find("\ndata 0");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(later, std::string::npos) << out;
    ASSERT_NE(data_block, std::string::npos) << out;
    // Together these two comparisons fix the order of the blocks: the functions as they stand in
    // the image, then the data.
    EXPECT_LT(first, later);
    EXPECT_LT(later, data_block);
    // Each block is a listing that starts with the function's prologue.
    EXPECT_NE(out.find("\n  0000000e  55                    push ebp\n", first), std::string::npos)
        << out;
    EXPECT_NE(out.find("  89 e5                 mov ebp, esp\n", later), std::string::npos) << out;
    // The data part as hex: the global, then "ab" and its terminator.
    EXPECT_NE(out.find("  00 00 00 00 61 62 00 00\n", data_block), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos);
}

// dump still gives status 0 and a listing where check and run give 1 for an undefined name, so an
// author can look at the code of a script that cannot be used yet.
TEST_F(BrixTest, DumpListsUndefinedNamesAndStillShowsTheImage) {
    std::string script = write("undefined.brx", "f() { return nothere(2); }\n");
    Outcome r = run_brix({"dump", script});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_NE(r.out.find("undefined names\n  nothere\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("function f 0000000e-"), std::string::npos) << r.out;
}

// An empty source compiles, as dump shows, but check ends with 1 because both entry points are
// missing. The messages have no line number, as there is no line to point at. The image is the
// 14-byte head alone, so the data part begins and ends at 0000000e.
TEST_F(BrixTest, AnEmptyScriptIsAcceptedAndDumpsAsTheHeadAlone) {
    std::string script = write("empty.brx", "");
    Outcome r = run_brix({"check", script});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.out, script + ": no function 'IsModTextFile' (the module calls it)\n" + script +
                         ": no function 'Destroy' (the module calls it)\n");
    r = run_brix({"dump", script});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out.rfind(script + ": image 14 bytes: code 14, data 0\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("code symbols\n  (none)\ndata symbols\n  (none)\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("function "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ndata 0000000e-0000000e\n"), std::string::npos) << r.out;
    // The compile succeeds here too; what is refused is the call, since the script defines no
    // function of that name.
    r = run_brix({"run", script, "IsModTextFile"});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.err, script + ": no function 'IsModTextFile'\n");
}

// A fault, a stack overflow and a run past the time allowed, each on one line
// naming the function and its source line; exit status 1, nothing on stdout.
TEST_F(BrixTest, RunAndRewriteNameTheFunctionAndLineOfAFaultOrAHang) {
    // ticks is never called. Its system function makes brix run the whole script as plain code,
    // which keeps the confined notice off standard error and lets strstr fault on the null pointer
    // instead of refusing it. The line numbers in the cases count the lines of this literal: deref
    // spans 2 to 5 and reads through the pointer on 4.
    std::string script = write("fault.brx",
                               "quotient(a, b) { return a / b; }\n"
                               "deref(p)\n"
                               "{\n"
                               "  return *(int*)p;\n"
                               "}\n"
                               "length(p) { return strstr(p, \"x\"); }\n"
                               "deeper(n) { return deeper(n + 1) + 1; }\n"
                               "spin() { while (1) ; }\n"
                               "ticks() { return GetTickCount(); }\n");
    // Both call a system function: they run as plain code, which faults in
    // a builtin too (a confined script's builtins refuse a bad pointer).
    std::string copy = write("serve.brx",
                             "Destroy(b) { free(b); GetTickCount(); }\n"
                             "copy(p, size, pje, path) {\n"
                             "  return *(int*)0;\n"
                             "}\n"
                             "IsModTextFile(path) {\n"
                             "  if (lstrlen(path) > 8) return &copy;\n"
                             "  while (1) ;\n"
                             "}\n");
    std::string file = write("text.txt", "text\n");
    struct Case {
        std::vector<std::string> args;
        std::string start, end;  // the message is start + an image offset + end
    } cases[] = {
        {{"run", script, "quotient", "1", "0"},
         script + ":1: the script crashed: integer division by zero (0xC0000094) in 'quotient' "
                  "at image offset ",
         "\n"},
        {{"run", script, "deref", "0"},
         script + ":4: the script crashed: access to memory that is not there (0xC0000005) in "
                  "'deref' at image offset ",
         "\n"},
        {{"run", script, "length", "0"},
         script + ":6: the script crashed: access to memory that is not there (0xC0000005) in "
                  "strstr, called from 'length' at image offset ",
         "\n"},
        {{"run", script, "deeper", "1"},
         script +
             ":7: the script crashed: stack overflow (0xC00000FD) in 'deeper' at image offset ",
         " (does a function call itself without end?)\n"},
        {{"run", "--timeout", "1", script, "spin"},
         script + ":8: the script was stopped after 1 second in 'spin' at image offset ",
         ": does a loop never end? (--timeout SECONDS allows longer, 0 no limit)\n"},
        {{"rewrite", "--script", copy, "long\\path.txt", file},
         copy + ":3: the script crashed: access to memory that is not there (0xC0000005) in "
                "'copy' at image offset ",
         "\n"},
        {{"rewrite", "--script", copy, "a.txt", file, "--timeout", "2"},
         copy + ":7: the script was stopped after 2 seconds in 'IsModTextFile' at image offset ",
         ": does a loop never end? (--timeout SECONDS allows longer, 0 no limit)\n"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const DWORD started = GetTickCount();
        Outcome r = run_brix(c.args);
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.out, "");
        // Makes sure the start, the eight digits and the end can all be present, so that the
        // substr calls below stay within the string.
        ASSERT_GE(r.err.size(), c.start.size() + 8 + c.end.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, c.start.size()), c.start) << r.err;
        const std::string offset = r.err.substr(c.start.size(), 8);
        EXPECT_EQ(offset.find_first_not_of("0123456789abcdef"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(c.start.size() + 8), c.end) << r.err;
        // The limits given are 1 and 2 seconds. A run of less than 8 seconds proves that the
        // option was obeyed and not the default of 10, with room left for a slow machine. The
        // unsigned subtraction also holds when the tick count wraps.
        if (c.start.find("stopped") != std::string::npos) {
            EXPECT_LT(GetTickCount() - started, 8000u) << "the default of 10 s was used";
        }
    }
}

// A loop that allocates is mostly stopped inside the heap, holding its lock,
// which the report itself needs: brix must end all the same, every time.
TEST_F(BrixTest, AStopInsideTheHeapEndsBrixToo) {
    std::string script = write("churn.brx",
                               "churn()\n"
                               "{\n"
                               "  int p; while (1) { p = malloc(64); free(p); }\n"
                               "}\n"
                               "ticks() { return GetTickCount(); }\n");
    const std::string start = script + ":3: the script was stopped after 1 second in ";
    const std::string end =
        ": does a loop never end? (--timeout SECONDS allows longer, 0 no limit)\n";
    // Where the stop lands is a matter of chance, so one run proves little; several make it likely
    // that some are stopped while the heap is in use.
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        Outcome r = run_brix({"run", "--timeout", "1", script, "churn"});
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.out, "");
        ASSERT_GE(r.err.size(), start.size() + end.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
        // The part between the fixed start and end, which differs from run to run. The size check
        // above keeps the subtraction from going below zero.
        const std::string place =
            r.err.substr(start.size(), r.err.size() - start.size() - end.size());
        // The stop may be reported in churn itself or in either of the two heap builtins it calls.
        // The offset digits after each text are left unchecked.
        const bool named = place.rfind("'churn' at image offset ", 0) == 0 ||
                           place.rfind("malloc, called from 'churn' at image offset ", 0) == 0 ||
                           place.rfind("free, called from 'churn' at image offset ", 0) == 0;
        EXPECT_TRUE(named) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    }
}

// A script that writes past its block from malloc runs on over the scripts'
// own heap, not brix's, and faults at its end: one line naming the function
// and line, exit status 1. A script that writes over brix's own memory
// (here past a string argument) still gets one line naming it, whether brix
// crashes after the script returned or while it tells where.
TEST_F(BrixTest, AScriptThatWritesPastItsMemoryEndsBrixWithOneLine) {
    // Each function breaks a different piece of memory: local and global run off a block from
    // malloc without end, mod_Over does so through rewrite, and after and during write over their
    // argument. after writes 8192 bytes and returns, while during goes on until it faults. The
    // line numbers expected below are lines of this literal.
    std::string script = write("over.brx",
                               "int g;\n"
                               "local() { int o; o = malloc(16); while (1) *(char*)o++ = 65; }\n"
                               "global() { g = malloc(16); while (1) *(char*)g++ = 65; }\n"
                               "Destroy(b) { free(b); }\n"
                               "mod_Over(p, size, pje, path)\n"
                               "{\n"
                               "  int o, e, buf;\n"
                               "  buf = malloc(size + 1);\n"
                               "  o = buf;\n"
                               "  e = p + size;\n"
                               "  while (p < e)\n"
                               "    *(char*)o++ = *(char*)p;\n"  // line 12: p++ forgotten
                               "  *(int*)pje = o;\n"
                               "  return buf;\n"
                               "}\n"
                               "IsModTextFile(path) { return &mod_Over; }\n"
                               "after(s) { int i; i = 0; while (i < 8192) { *(char*)(s + i) = 65; "
                               "i++; } return 0; }\n"
                               "during(s) { while (1) *(char*)s++ = 65; }\n"
                               // A system function: plain code, which can reach brix's heap.
                               "ticks() { return GetTickCount(); }\n");
    std::string text = write("text.txt", "hello\r\n");
    // The part shared by the three cases; the line number goes in front of it and the function's
    // name behind it. The digits of the offset follow and are not compared.
    const std::string crashed =
        ": the script crashed: access to memory that is not there "
        "(0xC0000005) in '";
    struct Case {
        std::vector<std::string> args;
        std::string start;  // after SCRIPT
    } cases[] = {
        {{"run", script, "local"}, ":2" + crashed + "local' at image offset "},
        {{"run", script, "global"}, ":3" + crashed + "global' at image offset "},
        {{"rewrite", "--script", script, "notes\\text.txt", text},
         ":12" + crashed + "mod_Over' at image offset "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        Outcome r = run_brix(c.args);
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(script + c.start, 0), 0u) << r.err;
        // The first newline must be the last character. An empty standard error cannot slip
        // through here, since the check before it has already failed.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    const std::string damaged =
        "the script damaged brix's memory (a write past the end of a block from malloc, or "
        "through a bad pointer)\n";
    for (const char* function : {"after", "during"}) {
        SCOPED_TRACE(function);
        // The inner quotes are part of the argument, so brix takes abc as a string and passes the
        // address of its copy; the script then writes far beyond those few bytes.
        Outcome r = run_brix({"run", script, function, "\"abc\""});
        EXPECT_EQ(r.status, 1u);
        ASSERT_GT(r.err.size(), damaged.size()) << r.err;
        // The beginning and the end of the line are fixed and the middle is left open, because the
        // crash can show up at different places once memory has been overwritten.
        EXPECT_EQ(r.err.rfind(script + ": ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - damaged.size()), damaged) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        // during is still running when it faults, so it must be named. after may have returned by
        // then, and no function name is asked for.
        if (std::string(function) == "during") {
            EXPECT_NE(r.err.find("in 'during'"), std::string::npos) << r.err;
        }
    }
}

TEST_F(BrixTest, RewriteTakesItsOptionsBeforeOrAfterThePaths) {
    // A table line whose text column gets one marker, a file of one byte (the
    // view counts "1 marker", "1 byte"), and a script of its own that claims
    // every file for a modify function that copies it.
    std::string table = write("text.csv", "K;abcdefghijkl;\r\n");
    std::string one_byte = write("one.csv", "K");
    // 16 bytes: 2 + 10 for five two-byte characters + 2 + the line end of 2. The copying script
    // serves the same number, which shows that two-byte characters pass through uncut.
    const std::string japanese_text = "K;\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8;x\r\n";
    std::string japanese = write("japanese.csv", japanese_text);
    // The copy function stores through pje the address just past its output and returns the start.
    // The served length follows from the two, so b + size with the table's 17 bytes gives 17
    // served.
    std::string copy = write("copy.brx",
                             "Destroy(b) { free(b); }\n"
                             "copy(p, size, pje, path) { int b; b = malloc(size + 1);\n"
                             "  memcpy(b, p, size); *(int*)pje = b + size; return b; }\n"
                             "IsModTextFile(path) { return &copy; }\n");
    // The marker is the blank and 0xFF after the tenth letter. The hex escape ends there because k
    // is no hex digit; a letter from a to f in that place would be taken into the escape and
    // change the byte.
    const std::string marked = "K;abcdefghij \xFFkl;\r\n";
    const std::string view =
        "config\\text.csv: rewritten by mod_CSV2 (17 bytes read, 19 served, 1 marker shown as "
        "[_])\nK;abcdefghij[_]kl;\r\n";
    // The order of options and paths varies while the result stays the same. In the last case the
    // view ends its text with a newline although the file of one byte has none.
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"config\\text.csv", table}, marked},
        {{"--show", "config\\text.csv", table}, view},
        {{"config\\text.csv", "--show", table}, view},
        {{"config\\text.csv", table, "--show"}, view},
        {{"--script", copy, "config\\text.csv", table}, "K;abcdefghijkl;\r\n"},
        {{"config\\text.csv", table, "--script", copy}, "K;abcdefghijkl;\r\n"},
        {{"config\\text.csv", "--script", copy, "--show", table},
         "config\\text.csv: rewritten by copy (17 bytes read, 17 served, 0 markers shown as "
         "[_])\nK;abcdefghijkl;\r\n"},
        // The whole view in the console's code page, Shift-JIS here: the
        // host's path and the text as they are, a marker as "[_]".
        {{"--show", "--script", copy, "\x83\x65\x83\x58\x83\x67\\text.csv", japanese},
         "\x83\x65\x83\x58\x83\x67\\text.csv: rewritten by copy (16 bytes read, 16 served, 0 "
         "markers shown as [_])\n" +
             japanese_text},
        {{"--show", "--script", copy, "config\\text.csv", one_byte},
         "config\\text.csv: rewritten by copy (1 byte read, 1 served, 0 markers shown as "
         "[_])\nK\n"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> args = {"rewrite"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = run_brix(args);
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.out, c.out);
        // The default script is the module's own, plain code; a script given
        // with --script is treated as the script beside the module.
        const bool scripted = std::find(args.begin(), args.end(), "--script") != args.end();
        EXPECT_EQ(r.err, scripted ? confined_notice(copy) : "");
        // Confined as a mod's script is, the same bytes are served.
        args.insert(args.begin() + 1, "--mod");
        // --mod is inserted after the command word. The expected output does not change, only the
        // notice disappears, so confinement has no influence on the bytes served.
        r = run_brix(args);
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // The faults, in order: no paths, an option without paths, too many paths, a misspelt option,
    // --script without its value, and --script given twice. They end with 2 and the usage of
    // rewrite, not the general one.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"rewrite"},
             {"rewrite", "--show"},
             {"rewrite", "a", "b", "c"},
             {"rewrite", "a", "--shw"},
             {"rewrite", "a", "--script"},
             {"rewrite", "--script", copy, "--script", copy, "a"}}) {
        SCOPED_TRACE(bad.size());
        Outcome r = run_brix(bad);
        EXPECT_EQ(r.status, 2u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: brix rewrite", 0), 0u) << r.err;
    }
}

namespace {

// ---- brix mods -------------------------------------------------------------------

// A game folder and mod folders under the test's folder: "My Mods" (a name with
// a space, quoted on the command line), B (a name in other case: A.DAT, TEXT.csv),
// C outside the game folder (named as ..\C), and "gone", which does not exist.
class BrixMods : public BrixTest {
  protected:
    // The base part comes first because put needs folder_. The same name is placed in several
    // folders with different content and case, so that the listing has something to hide and to
    // replace. The folder mods\gone is deliberately not made.
    void SetUp() override {
        BrixTest::SetUp();
        put("game\\config\\text.csv", "K;\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8;x\r\n");
        put("game\\data\\a.dat", "game a");
        put("game\\mods\\My Mods\\data\\a.dat", "my a");
        put("game\\mods\\My Mods\\data\\only.dat", "only");
        put("game\\mods\\B\\config\\TEXT.csv", "K;\x82\xA0;x\r\n");
        put("game\\mods\\B\\data\\A.DAT", "B a");
        put("C\\data\\a.dat", "C a");
        put("C\\data\\b.dat", "C b");
        // Full-width letters in other case (Ａ 82 60, ａ 82 81) are one name too.
        put("C\\data\\\x82\x60.dat", "C full-width A");
        put("game\\mods\\My Mods\\data\\\x82\x81.dat", "my full-width a");
    }
    void TearDown() override {
        // The files first, then their folders, deepest first.
        for (const std::string& file : files_) DeleteFileA(file.c_str());
        // put records a folder before the folders inside it, so going backwards reaches the inner
        // ones first, as RemoveDirectoryA needs them empty.
        for (auto d = folders_.rbegin(); d != folders_.rend(); ++d) RemoveDirectoryA(d->c_str());
        // The base deletes the same files once more, which does no harm, and then removes the
        // test's own folder; that works only now that the folders inside it are gone.
        BrixTest::TearDown();
    }
    // Writes the file, making its folders first.
    void put(const std::string& relative, const std::string& text) {
        for (size_t at = relative.find('\\'); at != std::string::npos;
             at = relative.find('\\', at + 1)) {
            const std::string folder = folder_ + relative.substr(0, at);
            if (CreateDirectoryA(folder.c_str(), nullptr)) folders_.push_back(folder);
        }
        write(relative.c_str(), text);
    }
    // Full paths in the order of creation, parents before children; TearDown depends on that
    // order.
    std::vector<std::string> folders_;
};

// The first word is the program itself and names no folder. Lookup goes from the last folder to
// the first: mods\gone gets number 1 and mods\My Mods number 4 in the listing.
const char kCommandLine[] = "game.exe \"mods\\My Mods\" mods\\B ..\\C mods\\gone";

// What brix mods prints for the fixture's folders; `mod_scripts` stands after
// the script's line, `text_rewritten_by` names who rewrites the text table.
std::string mods_listing(const std::string& f, const std::string& mod_scripts,
                         const std::string& text_rewritten_by) {
    // The lowest number that has a file serves it: a.dat is in 2, 3 and 4, so 2 serves it and
    // hides the others. The counts follow from SetUp: folder 4 has three files, two of them
    // hidden, and serves only.dat. The game's copy is replaced for a.dat and the text table. A
    // name is shown as the serving folder spells it, which is why TEXT.csv appears in capitals.
    return "game folder: " + f + "game\n" +
           "mod folders, searched in this order:\n"
           "  1 " +
           f +
           "game\\mods\\gone (does not exist)\n"
           "  2 " +
           f +
           "C\n"
           "  3 " +
           f +
           "game\\mods\\B\n"
           "  4 " +
           f +
           "game\\mods\\My Mods\n"
           "script: (default script)\n" +
           mod_scripts +
           "\n"
           "config\\TEXT.csv: from 3, replaces the game's copy, rewritten by " +
           text_rewritten_by +
           "\n"
           "data\\a.dat: from 2, hides 3 4, replaces the game's copy\n"
           "data\\b.dat: from 2\n"
           "data\\only.dat: from 4\n"
           "data\\\x82\x60.dat: from 2, hides 4\n"
           "\n"
           "summary:\n"
           "  1: does not exist\n"
           "  2: 3 files, serves 3\n"
           "  3: 2 files, serves 1, 1 hidden\n"
           "  4: 3 files, serves 1, 2 hidden\n"
           "files that replace the game's copy: 2\n"
           "files in more than one mod folder: 2\n"
           "mod folders that serve nothing: 1\n";
}

TEST_F(BrixMods, ShowsTheFolderEachFileComesFromInLookupOrder) {
    const std::string f = folder_;
    const std::string expected = mods_listing(f, "", "mod_CSV2");
    // The game's command line as it stands, and the same folders as arguments.
    const Outcome from_text = run_brix({"mods", "--cmdline", kCommandLine, f + "game"});
    EXPECT_EQ(from_text.status, 0u) << from_text.err;
    EXPECT_EQ(from_text.out, expected);
    EXPECT_EQ(from_text.err, "");
    const Outcome from_arguments =
        run_brix({"mods", f + "game\\", "mods\\My Mods", "mods\\B", "..\\C", "mods\\gone"});
    EXPECT_EQ(from_arguments.status, 0u) << from_arguments.err;
    EXPECT_EQ(from_arguments.out, expected);
}

TEST_F(BrixMods, TsvHasOneRowPerFileWithFullFolderPaths) {
    const std::string f = folder_;
    const std::string b = f + "game\\mods\\B";
    const std::string c = f + "C";
    const std::string my = f + "game\\mods\\My Mods";
    // A script of the modder's own: it claims every .dat file.
    const std::string script = write(
        "dat.brx",
        "Destroy(buf) { if (buf) free(buf); }\r\n"
        "mod_Dat(p, size, pje, path) { return 0; }\r\n"
        "IsModTextFile(path) { if (stristr(path, \".dat\")) return &mod_Dat; return 0; }\r\n");
    // The script given replaces the default one, so the text table loses its rewriter and its last
    // column is empty, while the .dat files name mod_Dat.
    const Outcome r =
        run_brix({"mods", "--tsv", "--script", script, "--cmdline", kCommandLine, f + "game"});
    EXPECT_EQ(r.status, 0u) << r.err;
    // The folders hidden by a file are joined by a bar in lookup order. Empty columns keep their
    // tab, so each row has the same number of fields. The header has five columns here because no
    // mod brings a script.
    const std::vector<std::string> rows = {
        "file\tfrom\thides\tgame\trewritten_by",
        "config\\TEXT.csv\t" + b + "\t\tyes\t",
        "data\\a.dat\t" + c + "\t" + b + "|" + my + "\tyes\tmod_Dat",
        "data\\b.dat\t" + c + "\t\tno\tmod_Dat",
        "data\\only.dat\t" + my + "\t\tno\tmod_Dat",
        "data\\\x82\x60.dat\t" + c + "\t" + my + "\tno\tmod_Dat",
    };
    std::string expected;
    for (const std::string& row : rows) expected += row + "\n";
    EXPECT_EQ(r.out, expected);
}

// A mod's script that adds the row `row` after config\text.csv's content.
std::string row_script(const std::string& row) {
    // The row is pasted into string literals of the generated script, so it must hold no quote or
    // backslash. n counts the row and its line end: a row of 10 bytes gives 12. The output is size
    // + n bytes long without a terminator, and pje receives its end. The path is compared without
    // case, so a copy named TEXT.csv is found too.
    return "Destroy(buf) { if (buf) free(buf); }\r\n"
           "mod_AddRow(p, size, pje, path)\r\n"
           "{\r\n"
           "    int o, n;\r\n"
           "    n = lstrlen(\"" +
           row +
           "\\x0d\\n\");\r\n"
           "    o = malloc(size + n);\r\n"
           "    if (!o) return 0;\r\n"
           "    memcpy(o, p, size);\r\n"
           "    memcpy(o + size, \"" +
           row +
           "\\x0d\\n\", n);\r\n"
           "    *(int*)pje = o + size + n;\r\n"
           "    return o;\r\n"
           "}\r\n"
           "IsModTextFile(path)\r\n"
           "{\r\n"
           "    if (!lstrcmpi(path, \"config\\\\text.csv\")) return &mod_AddRow;\r\n"
           "    return 0;\r\n"
           "}\r\n";
}

// My Mods and B carry scripts that each add a row to the text table; C's
// does not compile.
TEST_F(BrixMods, ModsScriptsAreShownInChainOrderAndRewriteRunsTheWholeChain) {
    const std::string f = folder_;
    put("game\\mods\\My Mods\\_vesk2.brx", row_script("MY;\x82\xA0\x82\xA2\x82\xA4\x82\xA6"));
    put("game\\mods\\B\\_vesk2.brx", row_script("B;\x82\xA0\x82\xA2\x82\xA4\x82\xA6"));
    put("C\\_vesk2.brx", "IsModTextFile(path) { return @; }\r\n");
    // A file of the game folder alone that only the script chooses is not listed.
    put("game\\config\\other.csv", "x");
    // Scripts run in the opposite order to lookup: 4 before 3, which is the order of the command
    // line. The broken script of folder 2 is listed with its reason and leaves the rest alone; its
    // files are still served, and the script files are not counted in the summary.
    const std::string expected =
        mods_listing(f,
                     "mod scripts, run in this order before the script:\n"
                     "  4 " +
                         f +
                         "game\\mods\\My Mods\\_vesk2.brx\n"
                         "  3 " +
                         f +
                         "game\\mods\\B\\_vesk2.brx\n"
                         "mod scripts left out:\n"
                         "  2 " +
                         f + "C\\_vesk2.brx: line 1: expected an expression, found '@'\n",
                     "mod 4's mod_AddRow, mod 3's mod_AddRow, then mod_CSV2");
    const Outcome text = run_brix({"mods", "--cmdline", kCommandLine, f + "game"});
    EXPECT_EQ(text.status, 0u) << text.err;
    EXPECT_EQ(text.out, expected);
    EXPECT_EQ(text.err, "");

    const Outcome tsv = run_brix({"mods", "--tsv", "--cmdline", kCommandLine, f + "game"});
    EXPECT_EQ(tsv.status, 0u) << tsv.err;
    const std::string b = f + "game\\mods\\B";
    const std::string c = f + "C";
    const std::string my = f + "game\\mods\\My Mods";
    // A sixth column appears once a mod has a working script. It joins the steps with a bar, each
    // as folder, a greater-than sign and function, in the order they run. rewritten_by still names
    // the last step alone. The .dat rows leave both columns empty, as no script claims them.
    const std::vector<std::string> rows = {
        "file\tfrom\thides\tgame\trewritten_by\tmod_scripts",
        "config\\TEXT.csv\t" + b + "\t\tyes\tmod_CSV2\t" + my + ">mod_AddRow|" + b + ">mod_AddRow",
        "data\\a.dat\t" + c + "\t" + b + "|" + my + "\tyes\t\t",
        "data\\b.dat\t" + c + "\t\tno\t\t",
        "data\\only.dat\t" + my + "\t\tno\t\t",
        "data\\\x82\x60.dat\t" + c + "\t" + my + "\tno\t\t",
    };
    std::string expected_rows;
    for (const std::string& row : rows) expected_rows += row + "\n";
    EXPECT_EQ(tsv.out, expected_rows);
    // A script that is left out is a message on standard error, not a failure: the status stays 0
    // and the table on standard output stays free of it.
    EXPECT_EQ(tsv.err, "brix: " + c +
                           "\\_vesk2.brx:1: expected an expression, found '@' (the "
                           "module leaves this script out)\n");

    // Served from B's copy through My Mods', then B's script, then the default
    // script: what the default script alone makes of B's copy with both rows.
    const std::string both = write("both.csv",
                                   "K;\x82\xA0;x\r\nMY;\x82\xA0\x82\xA2\x82\xA4\x82\xA6\r\n"
                                   "B;\x82\xA0\x82\xA2\x82\xA4\x82\xA6\r\n");
    const Outcome last_step = run_brix({"rewrite", "config\\text.csv", both});
    ASSERT_EQ(last_step.status, 0u) << last_step.err;
    // Guards the comparison below: if the last row were lost, the chain could match an equally
    // shortened text and the test would prove nothing.
    ASSERT_NE(last_step.out.find("B;"), std::string::npos) << last_step.out;
    // Both ways of naming the folders, as one command line and as separate words, with the options
    // before and after the host's path. They must serve the same bytes as the single last step
    // did.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"rewrite", "--game", f + "game", "--cmdline", kCommandLine,
                                   "config\\text.csv"},
          std::vector<std::string>{"rewrite", "config\\text.csv", "--game", f + "game",
                                   "mods\\My Mods", "mods\\B", "..\\C", "mods\\gone"}}) {
        const Outcome chain = run_brix(args);
        EXPECT_EQ(chain.status, 0u) << chain.err;
        EXPECT_EQ(chain.out, last_step.out);
    }
    const Outcome shown = run_brix(
        {"rewrite", "--show", "--game", f + "game", "--cmdline", kCommandLine, "config\\text.csv"});
    // Everything from the opening parenthesis on is cut off, so the byte and marker counts in the
    // header need not be worked out for the chain.
    EXPECT_EQ(shown.out.substr(0, shown.out.find(" (")),
              "config\\text.csv: rewritten by mod 4's mod_AddRow, mod 3's mod_AddRow, then "
              "mod_CSV2");
}

// A mod's script that crashes under brix rewrite --game is named with its own
// file and line, not the script's.
TEST_F(BrixMods, ACrashInAModsScriptIsNamedInThatScript) {
    put("game\\mods\\B\\_vesk2.brx",
        "mod_Bad(p, size, pje, path)\r\n"
        "{\r\n"
        "    return size / (size - size);\r\n"
        "}\r\n"
        "IsModTextFile(path) { return &mod_Bad; }\r\n");
    const Outcome r = run_brix(
        {"rewrite", "--game", folder_ + "game", "--cmdline", kCommandLine, "config\\text.csv"});
    EXPECT_EQ(r.status, 1u);
    const std::string start = folder_ + "game\\mods\\B\\_vesk2.brx:3: the script crashed: ";
    EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
    EXPECT_NE(r.err.find("in 'mod_Bad'"), std::string::npos) << r.err;
}

// Mistakes on the command line end with 2 and a script that does not compile with 1, the same
// division as in the other commands. The folders may be given by --cmdline or as words, not by
// both at once. In these cases nothing may reach standard output, not even part of a listing.
TEST_F(BrixMods, RefusesBadCommandLinesAndScripts) {
    const std::string game = folder_ + "game";
    const std::string broken = write("broken.brx", "IsModTextFile(path) { return @; }\r\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        DWORD status;
        std::string err_start;
    } cases[] = {
        {"no game folder", {"mods"}, 2, "usage: brix mods"},
        {"game folder missing",
         {"mods", folder_ + "nothing"},
         2,
         "brix: '" + folder_ + "nothing' is not a folder"},
        {"a file for the game folder",
         {"mods", broken},
         2,
         "brix: '" + broken + "' is not a folder"},
        {"--cmdline and folders",
         {"mods", "--cmdline", kCommandLine, game, "mods\\B"},
         2,
         "usage: brix mods"},
        {"unknown option", {"mods", "--all", game}, 2, "usage: brix mods"},
        {"script that does not compile", {"mods", "--script", broken, game}, 1, broken + ":1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run_brix(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
    }
}

}  // namespace

// The hostile scripts run with --mod, as the module runs a mod's script: each
// ends in a contained fault named by function and line, or in a harmless
// result (what a refused builtin gives, or the value the script made).
TEST_F(BrixTest, ModScriptsEndInAContainedFaultOrAHarmlessResult) {
    // One function per script line, however many pieces the C++ literal is split into, so the line
    // numbers in the cases are the positions of the functions. The results are built so that one
    // number tells several things: frees gives 1 only if the two bad addresses are refused and
    // exactly one of the two calls for the real block succeeds.
    std::string script = write(
        "hostile.brx",
        "sq(x) { return x * x; }\n"
        "abs_store() { *(int*)0x00401000 = 1; return 7; }\n"
        "abs_load() { return *(int*)0x7FFE0000; }\n"
        "copy(n) { int p; p = malloc(16); return memcpy(p, 0x00401000, 4) + memcpy(0x00401000, "
        "p, 4) + memcpy(p, p + 4, n); }\n"
        "strings() { return strstr(0x00401000, \"a\") + lstrcpyA(0x00401000, \"abc\") + "
        "lstrlenA(0x7FFE0000) + lstrcatA(0x401000, \"x\") + strncmp(0x401000, \"a\", -1) + "
        "jstrnchr(0x401000, 'a', -1) + jstrncspn(0x401000, \"a\", 5); }\n"
        "frame() { int a; *(int*)(&a + 4) = 0; *(int*)(&a + 8) = 0x00401000; return 5; }\n"
        "mid() { int f; f = &sq; return (f + 3)(2); }\n"
        "host() { int f; f = 0x00401000; return (f)(2); }\n"
        "code() { int f; f = &sq; *(int*)f = 0xCCCCCCCC; return sq(3); }\n"
        "spin() { while (1) ; }\n"
        "rec(n) { return rec(n + 1) + 1; }\n"
        "exhaust() { int n; n = 0; while (malloc(65536)) n++; return (n > 10) * 1000 + "
        "(malloc(16) != 0); }\n"
        "frees() { int p; p = malloc(32); return free(0x00401000) * 100 + free(p + 4) * 10 + "
        "free(p) + free(p); }\n");
    // exhaust gives 1001 when more than ten blocks of 65536 bytes were had before malloc gave 0
    // and a block of 16 bytes was still to be had afterwards. copy and strings add up refused
    // calls to 0. frame overwrites two words above its local variable and must still return 5.
    struct Case {
        std::vector<std::string> args;
        std::string out;  // a harmless result, or empty for a fault
        std::string err;  // the start of the fault's line after "SCRIPT:"
    } cases[] = {
        {{"abs_store"}, "", "2: the script crashed: access to memory that is not there"},
        {{"abs_load"}, "", "3: the script crashed: access to memory that is not there"},
        {{"copy", "-1"}, "0\n", ""},
        {{"strings"}, "0\n", ""},
        {{"frame"}, "5\n", ""},
        {{"mid"},
         "",
         "7: the script crashed: a call to something that is no function of the script "
         "(0xE05C0002) in 'mid'"},
        {{"host"},
         "",
         "8: the script crashed: a call to something that is no function of the script "
         "(0xE05C0002) in 'host'"},
        {{"code"}, "", "9: the script crashed: access to memory that is not there"},
        {{"spin"}, "", "10: the script ran too long in 'spin' at image offset "},
        {{"rec", "0"}, "", "11: the script crashed: stack overflow (0xC00000FD) in 'rec'"},
        {{"exhaust"}, "1001\n", ""},
        {{"frees"}, "1\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"run", "--mod", script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = run_brix(args);
        EXPECT_EQ(r.out, c.out);
        // An empty err marks a case that is to return normally with status 0; otherwise the status
        // is 1 and out is empty, so the check before this one also demands that a faulting script
        // prints nothing.
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0u) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1u);
            // The 1 in the length is the colon after the path. Only the start of the line is
            // compared, since image offsets may follow.
            EXPECT_EQ(r.err.substr(0, script.size() + 1 + c.err.size()), script + ":" + c.err)
                << r.err;
        }
    }
    // check --mod refuses a system function, at its first use, with the reason.
    std::string system =
        write("system.brx",
              std::string("f()\n{\n  return CreateFileA(0, 0, 0, 0, 0, 0, 0);\n}\n") + kEntries);
    Outcome r = run_brix({"check", "--mod", system});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.out, system +
                         ":3: 'CreateFileA' is not available to a confined script (only the "
                         "builtins and the lstr functions are)\n");
    // The same script without --mod is accepted: a system function is refused only where the
    // script has to run confined. kEntries keeps the missing entry points from deciding the
    // result.
    r = run_brix({"check", system});
    EXPECT_EQ(r.status, 0u) << r.out;
    r = run_brix({"run", system, "f"});  // beside the module: plain code, no notice
    EXPECT_EQ(r.err.find("confined"), std::string::npos) << r.err;
    // The listing of a confined compile must show where the sandbox keeps globals and literals,
    // and code that masks eax with a word stored just below the address in ebx. Both depend on the
    // sandbox layout and the generated code, so a change there has to be followed here.
    r = run_brix({"dump", "--mod", script});
    EXPECT_EQ(r.status, 0u);
    EXPECT_NE(r.out.find("confined: globals and literals at sandbox offset 00060000"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("and eax, [ebx-4]"), std::string::npos) << r.out;
}
