// The mods' scripts through the real module in the intercept host: mod folders
// with a _vesk2.brx of their own on the host's command line, the module's own
// script embedded, and what the host was served, the message it was shown and
// the log compared whole with what each step is to make.
// Compiled with -fexec-charset=CP932: the module's messages are Shift-JIS.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "bracketing_script.h"
#include "compiler/script_compiler.h"
#include "host_test.h"
#include "intercept/script_chain.h"
#include "runtime/builtins.h"

namespace {

using namespace host_test;

// A mod's script that adds `row` after config\text.csv's content; `more`
// comes first in the script (a global, a faulting function).
std::string row_adding_script(const std::string& row, const std::string& more = "",
                              const std::string& body = "") {
    return more + R"(
Destroy(buf)
{
    if (buf) free(buf);
}

mod_AddRow(p, size, pje, path)
{
    int o, n;
    )" + body +
           R"(
    n = lstrlen(")" +
           row + R"(");
    o = malloc(size + n);
    if (!o) return 0;
    memcpy(o, p, size);
    memcpy(o + size, ")" +
           row + R"(", n);
    *(int*)pje = o + size + n;
    return o;
}

IsModTextFile(path)
{
    if (!lstrcmpi(path, "config\\text.csv")) return &mod_AddRow;
    return 0;
}
)";
}

// A mod's script that rewrites its input in place: the first byte becomes '#'.
const char kInPlaceScript[] = R"(
Destroy(buf)
{
    if (buf) free(buf);
}

mod_Hash(p, size, pje, path)
{
    *(char*)p = 35;
    *(int*)pje = p + size;
    return p;
}

IsModTextFile(path)
{
    if (!lstrcmpi(path, "config\\text.csv")) return &mod_Hash;
    return 0;
}
)";

// Returning 0 chooses no modify function: the script is loaded and numbered in the log but takes
// no step in a chain.
const char kChoosingNothing[] = "IsModTextFile(path)\r\n{\r\n    return 0;\r\n}\r\n";

// The log's lines from the mods' scripts on, without the host's writes of
// its output files.
std::vector<std::string> lines_after_header(const std::string& log) {
    std::vector<std::string> lines;
    // Everything up to the first "script: " line is dropped, and so is each "script: " line
    // itself. A log without one gives an empty list, which the callers' size checks then report.
    bool header = true;
    for (const std::string& line : log_lines(log)) {
        if (line.rfind("script: ", 0) == 0) {
            header = false;
            continue;
        }
        // The host's own output files show up as "open write" lines; left in, they would shift the
        // fixed positions the tests index.
        if (!header && line.rfind("open write", 0) != 0) lines.push_back(line);
    }
    return lines;
}

// Takes the lines written before a rewrite out of `log`, and gives them.
std::vector<std::string> rewriting_lines(std::vector<std::string>* log) {
    // How many of these lines there are depends on the cache and on the chain. Taking them out
    // leaves the other lines at the same indexes in every case of a test.
    std::vector<std::string> taken;
    for (auto line = log->begin(); line != log->end();) {
        if (line->rfind("rewriting ", 0) == 0) {
            taken.push_back(*line);
            // erase gives the iterator to the line after the erased one, so this branch must not
            // advance as well, or two "rewriting" lines in a row would leave the second behind.
            line = log->erase(line);
        } else {
            ++line;
        }
    }
    return taken;
}

// The module runs a mod's script only confined: these tests need the
// confined compile.
class ModScriptsTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        // mod_Bracket puts one byte before and one after a .csv file's content, so each size
        // served below is the mods' result plus 2.
        ASSERT_TRUE(embed_script(bracketing_script(".csv")));
        tree.file("game\\_vesk2.log", "");
        tree.file("game\\config\\text.csv", "base\r\n");
        // A skip raised in SetUp keeps the test body from running, so the tests themselves need
        // not ask again.
        if (needs_confinement_ && !confined_compile_available()) {
            GTEST_SKIP() << "this build has no confined compile: the module runs no mod's script";
        }
    }
    // Read in SetUp, so a derived fixture has to change it in its constructor; a change in the
    // test body would come too late.
    bool needs_confinement_ = true;
    // Writing the folder is not enough to use it: a test also names it on the command line it
    // gives to run, and the order there is the order of the chain.
    void mod(const std::string& name, const std::string& script) {
        tree.file("game\\mods\\" + name + "\\_vesk2.brx", script);
    }
    std::string folder(const std::string& name) const { return tree.path("game\\mods\\" + name); }
    std::string script_of(const std::string& name) const { return folder(name) + "\\_vesk2.brx"; }
};

TEST_F(ModScriptsTest, EachScriptThatChoosesAFileRewritesItInChainOrderThenTheModulesScript) {
    mod("first", row_adding_script("FIRST\\x0d\\n"));
    mod("idle", kChoosingNothing);
    // This script returns the pointer it was given, so the chain has a step whose input and output
    // are one buffer, placed between two steps that allocate.
    mod("second", kInPlaceScript);
    mod("third", row_adding_script("THIRD\\x0d\\n"));
    // The last-named folder that has the file serves it, and its script
    // still comes last among the mods'.
    tree.file("game\\mods\\third\\config\\text.csv", "third's base\r\n");
    // Every mod's chooser compares with config\text.csv only, so this file shows an open that the
    // module's script alone rewrites.
    tree.file("game\\config\\other.csv", "other");
    HostOutput out =
        run({read_line("config\\text.csv", 7, 0), read_line("config\\other.csv", 64, 1)},
            "mods\\first mods\\idle mods\\second mods\\third");
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    ASSERT_EQ(out.reads.size(), 2u) << joined_output(out);
    // The bytes show the order: '#' stands behind '[', so the module's script ran after mod_Hash,
    // and FIRST comes before THIRD although the file itself is from the third folder.
    EXPECT_EQ(read_file(out_file(0)), "[#hird's base\r\nFIRST\r\nTHIRD\r\n]");
    EXPECT_EQ(read_file(out_file(1)), "[other]");
    EXPECT_EQ(out.values.count("message"), 0u) << joined_output(out);

    // brix rewrite serves the same bytes through the same chain.
    tree.file("module.brx", bracketing_script(".csv"));
    std::string served_by_brix;
    // Starts as a failure, so a run that did not set it could not pass for exit code 0.
    DWORD exit_code = 1;
    ASSERT_TRUE(run_captured(bin_folder() + "brix.exe",
                             "rewrite --script \"" + tree.path("module.brx") + "\" --game \"" +
                                 tree.path("game") +
                                 "\" config\\text.csv mods\\first mods\\idle mods\\second "
                                 "mods\\third",
                             bin_folder(), &served_by_brix, &exit_code));
    EXPECT_EQ(exit_code, 0u);
    EXPECT_EQ(served_by_brix, read_file(out_file(0)));

    // Sizes through the chain: "third's base\r\n" is 14 bytes, FIRST's row makes 21, the hash
    // leaves 21, THIRD's row makes 28, the brackets 30. The idle script is listed as number 2 but
    // has no step, so mod script 3 is step 2. With one script only, as for other.csv, the log
    // names its function in the open line and writes no step lines.
    const std::vector<std::string> expected = {
        "mod scripts, run in this order before the module's script: 4",
        "mod script 1: " + script_of("first") + " (confined)",
        "mod script 2: " + script_of("idle") + " (confined)",
        "mod script 3: " + script_of("second") + " (confined)",
        "mod script 4: " + script_of("third") + " (confined)",
        "rewriting \"config\\text.csv\" with mod_AddRow, then mod_Hash, then mod_AddRow, then "
        "mod_Bracket",
        "open read \"config\\text.csv\": mod folder \"" + folder("third") +
            "\", rewritten by 4 scripts (14 bytes read, 30 served, 0 markers inserted)",
        "  step 1: mod folder \"" + folder("first") + "\", mod_AddRow: 14 bytes in, 21 out",
        "  step 2: mod folder \"" + folder("second") + "\", mod_Hash: 21 bytes in, 21 out",
        "  step 3: mod folder \"" + folder("third") + "\", mod_AddRow: 21 bytes in, 28 out",
        "  step 4: the module's script, mod_Bracket: 28 bytes in, 30 out",
        "rewriting \"config\\other.csv\" with mod_Bracket",
        "open read \"config\\other.csv\": game folder, rewritten by mod_Bracket (5 bytes read, 7 "
        "served, 0 markers inserted)",
    };
    EXPECT_EQ(lines_after_header(tree.read("game\\_vesk2.log")), expected)
        << tree.read("game\\_vesk2.log");
}

// Three ways to be unusable: source that does not parse, a script without the chooser, and a call
// that a confined script may not make. The good script stands among them to show that its
// neighbours do not take it along.
TEST_F(ModScriptsTest, ScriptsTheModuleCannotUseAreLeftOutWithOneMessageForAll) {
    mod("broken", "IsModTextFile(path)\r\n{\r\n    return @;\r\n}\r\n");
    mod("chooser_less", "Destroy(buf) { free(buf); }\r\n");
    mod("good", row_adding_script("GOOD\\x0d\\n"));
    mod("system",
        "IsModTextFile(path)\r\n{\r\n    CreateFileA(path, 0, 0, 0, 0, 0, 0);\r\n"
        "    return 0;\r\n}\r\n");
    HostOutput out = run({read_line("config\\text.csv", 64, 0)},
                         "mods\\broken mods\\chooser_less mods\\good mods\\system");
    // Unusable scripts must not make the module's load fail.
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    EXPECT_EQ(read_file(out_file(0)), "[base\r\nGOOD\r\n]");

    // Gathered from the raw lines and not looked up by name in `values`, so that a second message
    // would be noticed.
    std::vector<std::string> messages;
    for (const std::string& line : out.lines) {
        if (line.rfind("message\t", 0) == 0) messages.push_back(line);
    }
    // The message is in the UI language, Japanese under the tests' Wine: the
    // problems too (the log keeps them in English).
    std::string expected_message =
        "message\t_vesk2\t次の MOD のスクリプトを使えません。\\n" + folder("broken") +
        ": 3 行目: 式が来るところに '@' があります\\n" + folder("chooser_less") +
        ": 関数 'IsModTextFile' がありません（モジュールが呼び出します）\\n";
    // Left-out scripts appear at their place in command-line order but take no number: the good
    // one is named third and is still "mod script 1". The log gives the script's path where the
    // message gives the folder.
    std::vector<std::string> expected_log = {
        "mod scripts, run in this order before the module's script: 1",
        "mod script left out: " + script_of("broken") +
            ": line 3: expected an expression, found '@'",
        "mod script left out: " + script_of("chooser_less") +
            ": no function 'IsModTextFile' (the module calls it)",
        "mod script 1: " + script_of("good") + " (confined)",
    };
    expected_message += folder("system") +
                        ": 3 行目: 'CreateFileA' は閉じ込めたスクリプトからは呼べません"
                        "（呼べるのは組み込み関数と lstr の関数だけです）\\n";
    expected_log.push_back("mod script left out: " + script_of("system") +
                           ": line 3: 'CreateFileA' is not available to a confined script (only "
                           "the builtins and the lstr functions are)");
    expected_message += "ゲームはこれらのスクリプトなしで続けます。";
    // A list of exactly one: a message for each script would fail here.
    EXPECT_EQ(messages, std::vector<std::string>{expected_message});
    std::vector<std::string> log = lines_after_header(tree.read("game\\_vesk2.log"));
    // Only the head of the log is compared, as the lines of the open follow it. The check comes
    // before resize, which would otherwise fill a short log up with empty strings.
    ASSERT_GE(log.size(), expected_log.size()) << tree.read("game\\_vesk2.log");
    log.resize(expected_log.size());
    EXPECT_EQ(log, expected_log);
}

// A mod's script that faults, and one that runs on and on: each open after it
// is passed over.
TEST_F(ModScriptsTest, AFaultingOrRunawayModScriptIsPassedOverFromThenOnAndTheOthersGoOn) {
    // Each body goes in ahead of the script's first malloc. The looping case has no fault text to
    // compare, so only the start and the end of its fault line are checked.
    const struct {
        const char* what;
        const char* body;
        const char* fault;  // what the fault line says after the entry point, or null
    } cases[] = {
        // A division by zero faults however the script's memory is confined.
        {"faulting", "n = size / (size - size);",
         "exception 0xC0000094 in mod_AddRow, line 10, at image offset 0x"},
        {"looping", "while (1) { n = n + 1; }", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty log, since the line counts and indexes below are for one
        // run.
        tree.file("game\\_vesk2.log", "");
        // The bad script comes first in the chain, so the good one must receive the untouched 6
        // bytes of "base\r\n" for the expected 12 to come out.
        mod(c.what, row_adding_script("BAD\\x0d\\n", "", c.body));
        mod("good", row_adding_script("GOOD\\x0d\\n"));
        HostOutput out =
            run({read_line("config\\text.csv", 64, 0), read_line("config\\text.csv", 64, 1)},
                std::string("mods\\") + c.what + " mods\\good");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        EXPECT_EQ(read_file(out_file(0)), "[base\r\nGOOD\r\n]");
        EXPECT_EQ(read_file(out_file(1)), "[base\r\nGOOD\r\n]");
        std::vector<std::string> log = lines_after_header(tree.read("game\\_vesk2.log"));
        // The line is written before the scripts run, so the first open still names the bad
        // script's function; the second open has the shorter chain and is rewritten anew.
        EXPECT_EQ(rewriting_lines(&log),
                  (std::vector<std::string>{
                      "rewriting \"config\\text.csv\" with mod_AddRow, then mod_AddRow, then "
                      "mod_Bracket",
                      "rewriting \"config\\text.csv\" with mod_AddRow, then mod_Bracket"}));
        // Three lines for the scripts, the fault line, the first open with its three steps, then
        // the second open with two: 3 + 1 + 4 + 3 = 11.
        ASSERT_EQ(log.size(), 11u) << tree.read("game\\_vesk2.log");
        const std::string fault_start = "script fault in the script of mod folder \"" +
                                        folder(c.what) + "\", in the modify function: ";
        EXPECT_EQ(log[3].substr(0, fault_start.size()), fault_start) << log[3];
        const std::string fault_end =
            "; that script is passed over from now on, the other scripts go on";
        // Without this the subtraction in the next check could wrap below zero and substr would
        // throw instead of the test failing with the line shown.
        ASSERT_GT(log[3].size(), fault_start.size() + fault_end.size()) << log[3];
        EXPECT_EQ(log[3].substr(log[3].size() - fault_end.size()), fault_end);
        if (c.fault != nullptr) {
            const std::string place = c.fault;
            EXPECT_EQ(log[3].substr(fault_start.size(), place.size()), place) << log[3];
            // The image offset differs between builds, so its 8 digits are checked by length only;
            // the sum also rules out any further text in the line.
            EXPECT_EQ(log[3].size(), fault_start.size() + place.size() + 8 + fault_end.size());
        }
        // The faulted script still counts among the 3. The served size is 6 bytes, plus 6 for
        // GOOD's row, plus 2 brackets.
        EXPECT_EQ(log[4],
                  "open read \"config\\text.csv\": game folder, rewritten by 3 scripts (6 "
                  "bytes read, 14 served, 0 markers inserted)");
        EXPECT_EQ(log[5], "  step 1: mod folder \"" + folder(c.what) +
                              "\", mod_AddRow: the script faulted, its input passed on");
        EXPECT_EQ(log[6], "  step 2: mod folder \"" + folder("good") +
                              "\", mod_AddRow: 6 bytes in, 12 out");
        EXPECT_EQ(log[7], "  step 3: the module's script, mod_Bracket: 12 bytes in, 14 out");
        // From then on the script is not asked: the good one and the module's remain.
        EXPECT_EQ(log[8],
                  "open read \"config\\text.csv\": game folder, rewritten by 2 scripts (6 "
                  "bytes read, 14 served, 0 markers inserted)");
        EXPECT_EQ(log[9], "  step 1: mod folder \"" + folder("good") +
                              "\", mod_AddRow: 6 bytes in, 12 out");
    }
}

// A script with a global may answer differently at each open, so its result cannot be reused. Both
// opens are made in one host run, and the second one shows which way was taken.
TEST_F(ModScriptsTest, ReopensThroughAChainAreCachedOnlyWithoutGlobalsInTheChosenScripts) {
    const struct {
        const char* what;
        std::string globals;
        const char* second_step;
        size_t rewrites;  // the second open is served again from the cache when 1
    } cases[] = {
        {"no globals", "", ", mod_AddRow, as before", 1},
        {"a global in the mod's script", "int calls;\r\n", ", mod_AddRow: 6 bytes in, 12 out", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tree.file("game\\_vesk2.log", "");
        mod("rows", row_adding_script("ROWS\\x0d\\n", c.globals));
        // This script has a global in both cases but chooses no file, so it must not keep the
        // first case from being cached.
        mod("idle", "int asked;\r\n" + std::string(kChoosingNothing));
        HostOutput out =
            run({read_line("config\\text.csv", 64, 0), read_line("config\\text.csv", 64, 1)},
                "mods\\rows mods\\idle");
        ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
        EXPECT_EQ(read_file(out_file(0)), "[base\r\nROWS\r\n]");
        EXPECT_EQ(read_file(out_file(1)), "[base\r\nROWS\r\n]");
        std::vector<std::string> log = lines_after_header(tree.read("game\\_vesk2.log"));
        // Builds a list of `rewrites` equal lines: one when the second open came from the cache,
        // two when it was rewritten.
        EXPECT_EQ(
            rewriting_lines(&log),
            std::vector<std::string>(
                c.rewrites, "rewriting \"config\\text.csv\" with mod_AddRow, then mod_Bracket"));
        // Three lines for the scripts, then an open line and two steps for each open: 3 + 3 + 3 =
        // 9, cached or not, because the "rewriting" lines are already out.
        ASSERT_EQ(log.size(), 9u) << tree.read("game\\_vesk2.log");
        EXPECT_EQ(log[4], "  step 1: mod folder \"" + folder("rows") +
                              "\", mod_AddRow: 6 bytes in, 12 out");
        EXPECT_EQ(log[7], "  step 1: mod folder \"" + folder("rows") + "\"" + c.second_step);
        // A cached open has its own wording and gives no size read. In the other case the sizes in
        // step 1 already show that the script ran again.
        if (c.rewrites == 1) {
            EXPECT_EQ(log[6],
                      "open read \"config\\text.csv\": game folder, served again as rewritten by 2 "
                      "scripts at an earlier open (14 bytes served, 0 markers inserted)");
        }
    }
}

// Without the confined compile the module runs no mod's script: the log says
// why, and the player is shown nothing.
class WithoutTheConfinedCompile : public ModScriptsTest {
  protected:
    // The constructor runs before SetUp, so the inherited skip is off by the time it is tested.
    WithoutTheConfinedCompile() { needs_confinement_ = false; }
};

TEST_F(WithoutTheConfinedCompile, NoModsScriptRunsAndTheLogSaysWhy) {
    // The opposite condition to the base fixture's skip: in a given build either this test runs or
    // those of ModScriptsTest do.
    if (confined_compile_available()) GTEST_SKIP() << "this build has the confined compile";
    mod("rows", row_adding_script("ROWS\\x0d\\n"));
    // This source would not parse, yet the log is to give the same reason as for the sound script:
    // the missing confined compile, not a syntax error.
    mod("broken", "IsModTextFile(path) { return @; }\r\n");
    HostOutput out = run({read_line("config\\text.csv", 64, 0)}, "mods\\rows mods\\broken");
    ASSERT_EQ(out.values["load"], "ok") << joined_output(out);
    // The brackets show that the module's own script still runs; only the mods' rows are absent.
    EXPECT_EQ(read_file(out_file(0)), "[base\r\n]");
    EXPECT_EQ(out.values.count("message"), 0u) << joined_output(out);
    std::vector<std::string> log = lines_after_header(tree.read("game\\_vesk2.log"));
    ASSERT_GE(log.size(), 3u) << tree.read("game\\_vesk2.log");
    log.resize(3);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "mod scripts, run in this order before the module's script: none (this "
                       "module has no confined compile, and a mod's script is never run "
                       "unconfined)",
                       "mod script left out: " + script_of("rows") +
                           ": not run: the module has no confined compile",
                       "mod script left out: " + script_of("broken") +
                           ": not run: the module has no confined compile",
                   }));
}

}  // namespace
