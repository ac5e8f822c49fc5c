// The message tables: every English message has its Japanese, and both reach
// what the user reads (brix's output, in each language as chosen).

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compiler/compiler_messages.h"
#include "runtime/shift_jis.h"
#include "say.h"
#include "shell/messages.h"
#include "support/captured_process.h"

namespace {

struct NamedTable {
    const char* name;
    MessageTable table;
};

std::vector<NamedTable> all_tables() {
    return {{"compiler", kCompilerMessages},
            {"brix", kBrixMessages},
            {"module boxes", kBoxMessages},
            {"module details", kDetailMessages}};
}

TEST(MessageTables, EveryEntryHasItsJapaneseWithTheSameConversions) {
    for (const NamedTable& t : all_tables()) {
        std::set<std::string> english;
        for (size_t i = 0; i < t.table.count; ++i) {
            const MessagePair& pair = t.table.pairs[i];
            SCOPED_TRACE(std::string(t.name) + ": " + pair.english);
            EXPECT_TRUE(same_conversions(pair.english, pair.japanese)) << pair.japanese;
            // Japanese text (some byte of it a Shift-JIS lead byte) for English
            // words; a shape of conversions alone ("%s:%d: %s") has none.
            bool double_byte = false, words = false;
            for (const char* p = pair.japanese; *p != '\0'; ++p)
                if (static_cast<unsigned char>(*p) >= 0x81) double_byte = true;
            for (const char* p = pair.english; *p != '\0'; ++p)
                if (p[0] >= 'a' && p[0] <= 'z' && p[1] >= 'a' && p[1] <= 'z') words = true;
            EXPECT_EQ(double_byte, words) << pair.japanese;
            if (words) {
                EXPECT_STRNE(pair.english, pair.japanese);
            }
            EXPECT_TRUE(english.insert(pair.english).second) << "twice in one table";
        }
    }
}

// `format` filled in with a sample text for each conversion, the same for
// the same position in both languages.
std::string filled(const char* format) {
    std::string out;
    int index = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        std::string spec;
        while (*p != '\0' && std::strchr("sdiuxXct", *p) == nullptr) spec += *p++;
        ++index;
        switch (*p) {
            case 's':
            case 't':
                out += "NAME" + std::to_string(index);
                break;
            case 'c':
                out += '@';
                break;
            case 'x':
            case 'X':
                out += spec.find('8') != std::string::npos ? "0040a01f" : "9F";
                break;
            default:
                out += std::to_string(10 + index);
        }
    }
    return out;
}

// Each entry's English, filled in, is read back as that entry: no other entry
// takes its text, and the Japanese comes with the same samples.
TEST(MessageTables, EachEnglishMessageComesBackAsItsOwnJapanese) {
    const MessageTable brix[] = {kBrixMessages, kCompilerMessages};
    const MessageTable module[] = {kDetailMessages, kCompilerMessages};
    struct Consumer {
        const char* name;
        const MessageTable* tables;
        size_t count;
        MessageTable own;
    } consumers[] = {
        {"brix", brix, 2, kBrixMessages},
        {"brix", brix, 2, kCompilerMessages},
        {"module", module, 2, kDetailMessages},
    };
    for (const Consumer& c : consumers) {
        for (size_t i = 0; i < c.own.count; ++i) {
            const MessagePair& pair = c.own.pairs[i];
            SCOPED_TRACE(std::string(c.name) + ": " + pair.english);
            const std::string english = filled(pair.english);
            EXPECT_EQ(find_message(english.c_str(), c.tables, c.count), &pair);
            char out[1024];
            EXPECT_TRUE(translate_message(english.c_str(), c.tables, c.count, out, sizeof out));
            EXPECT_EQ(out, filled(pair.japanese));
        }
    }
}

TEST(MessageTables, AMessageInsideAMessageIsTranslatedToo) {
    const MessageTable tables[] = {kBrixMessages, kCompilerMessages};
    const char* english = "a.brx:7: expected ';' after the expression, found the end of input";
    char out[512];
    ASSERT_TRUE(translate_message(english, tables, 2, out, sizeof out));
    const std::string japanese = out;
    EXPECT_EQ(japanese.rfind("a.brx:7: ", 0), 0u) << japanese;
    EXPECT_NE(japanese.find("';'"), std::string::npos) << japanese;
    EXPECT_EQ(japanese.find("after"), std::string::npos) << japanese;
    // A text no entry knows stays as it is, and so does the unknown part of a
    // known shape.
    EXPECT_FALSE(translate_message("no such message", tables, 2, out, sizeof out));
    EXPECT_STREQ(out, "no such message");
    ASSERT_TRUE(translate_message("a.brx:2: no such message", tables, 2, out, sizeof out));
    EXPECT_STREQ(out, "a.brx:2: no such message");
}

TEST(MessageTables, ACutLeavesNoHalfOfADoubleByteCharacter) {
    const MessageTable tables[] = {kCompilerMessages};
    char out[8];
    translate_message("too many parameters", tables, 1, out, sizeof out);
    const std::string cut = out;
    EXPECT_LE(cut.size(), 7u);
    EXPECT_EQ(cut.size() % 2, 0u) << "all double-byte, whole characters only";
}

// ---- brix, in each language --------------------------------------------------

std::string folder_of_this_program() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string text(path, n);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

struct BrixRun {
    std::string output;  // standard output and standard error
    DWORD status;
};

BrixRun run_brix(const std::string& arguments, const char* environment_language = nullptr) {
    SetEnvironmentVariableA("VESK2_LANG", environment_language);
    BrixRun run = {"", 0xFFFFFFFF};
    const std::string folder = folder_of_this_program();
    EXPECT_TRUE(run_captured(folder + "brix.exe", arguments, folder, &run.output, &run.status,
                             ChildErrors::kWithOutput));
    SetEnvironmentVariableA("VESK2_LANG", nullptr);
    return run;
}

class BrixLanguages : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH];
        const DWORD n = GetTempPathA(MAX_PATH, temp);
        folder_ =
            std::string(temp, n) + "vesk2_messages_" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(folder_.c_str(), nullptr);
    }
    void TearDown() override {
        for (const std::string& file : files_) DeleteFileA(file.c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = folder_ + name;
        const HANDLE file =
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
        files_.push_back(path);
        return path;
    }
    std::string folder_;
    std::vector<std::string> files_;
};

// Splits brix's output into lines without their line ends.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The compiler's messages that no script brings about: the compiler's own
// faults, its memory and its areas (the module's areas hold any script these
// tests write), two that no caller in the compiler reaches today, a confined
// compile's, and the pieces that only stand inside another message (what was
// expected).
bool brought_about_by_no_script(const std::string& english) {
    for (const char* start :
         {"out of memory", "internal error", "area size", "no source text", "the code area",
          "the data area", "the name pool", "too many names", "too many local", "too many param",
          "'%.*s' is not declared", "expected %s, found the end of input", "a type name",
          "the end of input", "the byte 0x%s", "the script image cannot"})
        if (english.rfind(start, 0) == 0) return true;
    // A confined compile's: the module's, for the scripts of mod folders (its
    // tests show these).
    if (english.find("confined") != std::string::npos) return true;
    return english[0] == '\'' && (english.find(" after ") != std::string::npos ||
                                  english.find(" to close ") != std::string::npos ||
                                  english.find(" in the cast") != std::string::npos);
}

// Words of English left in a Japanese line, outside quotes: a piece of a
// message that no entry translated.
std::string english_words_in(const std::string& line) {
    std::string words;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x81 && i + 1 < line.size() && is_lead_byte(c)) {
            ++i;
            continue;
        }
        if (c == '\'') quoted = !quoted;
        // "#define" is the directive's name in both languages.
        const bool starts = i == 0 || (!std::isalnum(static_cast<unsigned char>(line[i - 1])) &&
                                       line[i - 1] != '#');
        if (quoted || !starts || !std::islower(c)) continue;
        size_t n = 0;
        while (i + n < line.size() && std::islower(static_cast<unsigned char>(line[i + n]))) ++n;
        if (n >= 4) words += line.substr(i, n) + " ";
    }
    return words;
}

// A script for each message of the compiler that a script can bring about,
// and for brix's lines around them: what brix prints without a console (the
// tests' way, and any program's that reads brix: English), with --lang ja
// and with VESK2_LANG=ja (each line the Japanese of its English line, with
// the same exit status), and with --lang en over VESK2_LANG=ja (English).
// Every line is a message of the tables, and every message of the
// compiler's table is met but those no script brings about.
TEST_F(BrixLanguages, EachMessageInBothLanguages) {
    const std::string deep = "f() { return " + std::string(401, '!') + "1; }\n";
    const std::string scripts[] = {
        "\xEF\xBB\xBFint x;\n",
        "}\n",
        "f() { g(); int x; }\n",
        "int twice(x) { }\n",
        "int 1;\n",
        "f() { x = 1; }\nint x;\n",
        "f(1) { }\n",
        "f()",
        "f() { lstrlenA(0); }\nlstrlenA() { }\n",
        "f() { g(); }\ng() { }\ng() { }\n",
        "f() {\n",
        "f() { return (1; }\n",
        "f() { return (1",
        "f() { f(1",
        "f() { if (1)",
        "f() { if (1) return 1",
        "f() { return 1 +",
        "f() { return while; }\n",
        "f() { return == 1; }\n",
        "f() { return @; }\n",
        "f() { return \x82\xA0; }\n",
        "f() { return 1 ~ 2; }\n",
        "f() { return &1; }\n",
        "f(p) { return p[0] & 255; }\n",
        "f() { return &g; }\ng() { }\n",
        "g() { }\nf() { g = 1; }\n",
        "f() { return lstrlenA; }\n",
        "int v;\nf() { v(1); }\n",
        "f() { break; }\n",
        "f() { else; }\n",
        deep,
        "f() { return \"abc; }\n",
        "f() { return 'a",
        "/* f() { }\n",
        "#\n",
        "#define A #\nf() { return A; }\n",
        "#define\n",
        "#define int 1\n",
        "#define A 1\n#define A 2\n",
        "f() { return g(); }\n#define g 1\n",
        "f() { return x; }\n#define x 1\n",
        std::string("#define A \0\n", 12),
        "#define A 1\n#define B A\nf() { return B; }\n",
        "f() { return x; }\n",
        "f(x) { return nowhere(x); }\n",
        "f(x) { return lstrlem(x); }\n",
        "f() { return 1 ? 2 : 3; }\n",
        "int a;\nf() { a += 1; }\n",
        // brix's warnings, each of its own kind
        "f(p) { return p[1]; }\n",
        "f() { return \"\xE3\x81\x82\xE3\x81\x84\"; }\n",
        "f() { return \"\x95\x5Cn\"; }\n",
        "f() { return '\x83\x5C'; }\n",
        "f() { return 'ab'; }\n",
        "f() { return g; }\ng() { }\n",
        "g() { }\nf() { return g; }\n",
        "f() { while (1) continue; }\n",
        "f() { int a; a = 1\n return a; }\n",
        "IsModTextFile(p) { return 1; }\nDestroy(b) { }\n",
        "IsModTextfile(p) { return 0; }\nDestroy(b) { }\n",
    };
    std::set<const MessagePair*> met;
    const MessageTable tables[] = {kBrixMessages, kCompilerMessages};
    int index = 0;
    for (const std::string& script : scripts) {
        const std::string path = write("s" + std::to_string(++index) + ".brx", script);
        SCOPED_TRACE(script);
        const BrixRun english = run_brix("check " + path);
        const BrixRun japanese = run_brix("--lang ja check " + path);
        const BrixRun environment = run_brix("check " + path, "ja");
        const BrixRun chosen = run_brix("check --lang en " + path, "ja");
        EXPECT_EQ(chosen.output, english.output);
        EXPECT_EQ(environment.output, japanese.output);
        EXPECT_EQ(japanese.status, english.status);
        EXPECT_EQ(environment.status, english.status);
        const std::vector<std::string> lines = lines_of(english.output);
        const std::vector<std::string> translated = lines_of(japanese.output);
        EXPECT_FALSE(lines.empty());
        if (translated.size() != lines.size()) {
            ADD_FAILURE() << japanese.output;
            continue;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(find_message(lines[i].c_str(), tables, 2), nullptr) << lines[i];
            EXPECT_EQ(translated[i], japanese_line(lines[i].c_str()));
            EXPECT_NE(translated[i], lines[i]);
            EXPECT_EQ(english_words_in(translated[i].substr(path.size())), "") << translated[i];
            // The message after "SCRIPT:LINE: " (and "warning: ").
            std::string message = lines[i].substr(path.size() + 1);
            message = message.substr(message.find(": ") + 2);
            if (message.rfind("warning: ", 0) == 0) message = message.substr(9);
            met.insert(find_message(message.c_str(), tables, 2));
        }
    }
    for (size_t i = 0; i < kCompilerMessages.count; ++i) {
        const MessagePair& pair = kCompilerMessages.pairs[i];
        if (!brought_about_by_no_script(pair.english)) {
            EXPECT_TRUE(met.count(&pair)) << "no script brings about: " << pair.english;
        }
    }
}

// Eight hex digits in a row (an image offset, which varies where a loop is
// stopped) as "########".
std::string offsets_masked(std::string text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        run = std::isxdigit(static_cast<unsigned char>(text[i])) ? run + 1 : 0;
        if (run == 8) text.replace(i - 7, 8, "########");
    }
    return text;
}

// brix's messages about its command line and a script it runs, in both
// languages, and --lang's own.
TEST_F(BrixLanguages, CommandLineMessagesInBothLanguages) {
    const std::string script = write("id.brx",
                                     "id(x) { return x; }\n"
                                     "div(x) { return 1 / x; }\n"
                                     "copy(x) { return memcpy(0, x, 4); }\n"
                                     "deep(x) { return deep(x + 1); }\n"
                                     "loop(x) { while (1) x = x + 1; }\n"
                                     "after(s) { int i; i = 0; while (i < 8192) { *(char*)(s + "
                                     "i) = 65; i++; } return 0; }\n"

                                     // A system function: plain code, whose builtins fault.
                                     "ticks() { return GetTickCount(); }\n");
    const std::string confined = write("confined.brx",
                                       "id(x) { return x; }\n"
                                       "mid(x) { return (&id + 1)(x); }\n"
                                       "loop(x) { while (1) x = x + 1; }\n");
    const std::string commands[] = {
        "run " + confined + " mid 1",
        "run --mod " + confined + " mid 1",
        "run --mod " + confined + " loop 1",
        "check --mod " + script,
        "frobnicate",
        "check " + folder_ + "missing.brx",
        "run " + script + " id 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
        "run " + script + " id 12x",
        "run --timeout soon " + script + " id 1",
        "run " + script + " nothing",
        "run " + script + " div 0",
        "run " + script + " copy 1",
        "run " + script + " deep 1",
        "run --timeout 1 " + script + " loop 1",
        // The line brix writes when the script damaged its memory (after the
        // run: a script that writes on without end may also hit the line's
        // own parts, so its line is not the same from run to run).
        "run " + script + " after \\\"abc\\\"",
        "embed " + script + " a.dll a.dll",
        "extract " + script,
        "mods " + folder_ + "missing",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const BrixRun english = run_brix(command);
        const BrixRun japanese = run_brix("--lang ja " + command);
        EXPECT_EQ(japanese.status, english.status);
        const std::vector<std::string> lines = lines_of(english.output);
        const std::vector<std::string> translated = lines_of(japanese.output);
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(translated.size(), lines.size()) << japanese.output;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(offsets_masked(translated[i]),
                      offsets_masked(japanese_line(lines[i].c_str())));
            EXPECT_NE(translated[i], lines[i]);
        }
    }
    for (const char* wrong : {"--lang fr check x.brx", "check x.brx --lang", "--lang= check"}) {
        SCOPED_TRACE(wrong);
        const BrixRun run = run_brix(wrong);
        EXPECT_EQ(run.status, 2u);
        EXPECT_EQ(run.output.rfind("brix: --lang takes en or ja, not '", 0), 0u) << run.output;
    }
    // A VESK2_LANG that names no language leaves brix as without it.
    EXPECT_EQ(run_brix("frobnicate", "fr").output, run_brix("frobnicate").output);
}

}  // namespace
