// brix run [--strict] [--timeout SECONDS] SCRIPT FUNCTION [ARG ...]: compiles
// the script and calls one of its functions through call_compiled, as the
// module calls IsModTextFile and the modify functions; prints the result as a
// signed decimal. An ARG is an integer, or a string in double quotes passed as
// the address of a Shift-JIS copy. The call is watched (script_runner.h).

#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_words.h"
#include "commands.h"
#include "int_argument.h"
#include "runtime/sandbox.h"
#include "say.h"
#include "script_file.h"
#include "script_runner.h"

namespace {

constexpr int kMaxArguments = 16;

const char kUsage[] =
    "usage: brix run [--mod] [--strict] [--timeout SECONDS] SCRIPT FUNCTION [INT | \"STRING\" "
    "...]\n";

// Zero bytes after a string argument, as after a file's content, so that a
// function that reads a little past the terminator reads zeros.
constexpr size_t kStringSlack = 16;

// The string an argument stands for, when it is one: a word written in double
// quotes on brix's command line that is no integer (the C runtime removes the
// quotes from argv), or a word whose own text begins and ends with a quote
// (how the quotes reach brix from a shell that removes them itself, as in
// '"text"').
bool string_argument(const std::vector<CommandWord>& line, int index, const char* word,
                     std::string* text) {
    const size_t length = std::strlen(word);
    uint32_t integer = 0;
    const bool on_line = static_cast<size_t>(index) < line.size() && line[index].quoted &&
                         !parse_int_argument(word, &integer);
    const bool in_word = length >= 2 && word[0] == '"' && word[length - 1] == '"';
    if (!on_line && !in_word) return false;
    std::wstring wide;
    if (static_cast<size_t>(index) < line.size()) {
        wide = line[index].text;
    } else {
        wide.resize(length);
        wide.resize(static_cast<size_t>(MultiByteToWideChar(
            CP_ACP, 0, word, static_cast<int>(length), &wide[0], static_cast<int>(length))));
    }
    if (in_word && wide.size() >= 2) wide = wide.substr(1, wide.size() - 2);
    *text = to_shift_jis(wide);
    text->append(kStringSlack, '\0');
    return true;
}

struct Call {
    ScriptCompiler* compiler;
    uintptr_t function;
    uint32_t args[kMaxArguments];
    uint32_t result;
};

void call_function(void* context) {
    Call& c = *static_cast<Call*>(context);
    const uint32_t* a = c.args;
    if (c.compiler->confined) {
        c.result = call_confined(c.compiler, c.function, a, kMaxArguments);
        return;
    }
    c.result = call_compiled(c.compiler, c.function, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                             a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

}  // namespace

int cmd_run(int argc, char** argv) {
    // Options may stand anywhere; integers never begin with "--".
    bool strict = false;
    bool as_mod = false;
    unsigned timeout = kDefaultTimeoutSeconds;
    std::vector<const char*> words;
    std::vector<int> word_index;  // of each word in brix's argv
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0) {
            strict = true;
        } else if (std::strcmp(argv[i], "--mod") == 0) {
            as_mod = true;
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            if (!parse_timeout(argv[++i], &timeout)) {
                say(stderr, "brix: '%s' is not a number of seconds (0 to 86400)\n", argv[i]);
                return kExitUsage;
            }
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        } else {
            words.push_back(argv[i]);
            word_index.push_back(kFirstCommandArgument + i);
        }
    }
    if (words.size() < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const char* path = words[0];
    const char* function_name = words[1];
    const int count = static_cast<int>(words.size()) - 2;
    if (count > kMaxArguments) {
        say(stderr, "brix: at most %d arguments can be passed\n", kMaxArguments);
        return kExitUsage;
    }
    // Arguments not given are passed as 0: a function reads only its own
    // parameters, and the caller removes whatever was pushed.
    Call call = {};
    // The words as written, for the quotes; unusable when they do not match argv.
    std::vector<CommandWord> line = split_command_words(GetCommandLineW());
    if (line.size() != static_cast<size_t>(argc + kFirstCommandArgument)) line.clear();
    std::vector<std::string> strings(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* word = words[2 + i];
        if (string_argument(line, word_index[2 + i], word, &strings[i])) {
            call.args[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(strings[i].data()));
        } else if (!parse_int_argument(word, &call.args[i])) {
            say(stderr,
                "brix: '%s' is not a 32-bit integer (decimal from -2147483648 to "
                "2147483647, or 0x and 1 to 8 hexadecimal digits); a string is written "
                "in double quotes\n",
                word);
            return kExitUsage;
        }
    }

    ScriptCompiler compiler;
    CheckedScript script(&compiler);
    script.set_confinement(as_mod ? CheckedScript::Confinement::kMod
                                  : CheckedScript::Confinement::kBeside);
    int status = kExitOk;
    if (script.load(path) == CompileOutcome::kUnreadable) {
        status = kExitUsage;
    } else {
        // The module refuses a script with undefined names, so it is not run here either.
        status = findings_status(script.report(stderr, CheckedScript::kUndefinedNames), strict);
    }
    if (status == kExitOk) {
        call.compiler = &compiler;
        call.function = compiler.find_symbol(function_name);
        if (call.function == 0) {
            say(stderr, "%s: no function '%s'\n", path, function_name);
            status = kExitScriptProblem;
        } else {
            if (!as_mod && script.confined()) say_confined(script);
            // A confined script is given its strings in its sandbox.
            for (int i = 0; i < count && compiler.confined; ++i) {
                if (strings[i].empty()) continue;
                const uint32_t size = static_cast<uint32_t>(strings[i].size());
                const uint32_t copy = sandbox_malloc(compiler.sandbox, size);
                if (copy != 0) std::memcpy(compiler.sandbox->base + copy, strings[i].data(), size);
                call.args[i] = copy;
            }
            run_watched(script, timeout, call_function, &call);
            std::printf("%" PRId32 "\n", static_cast<int32_t>(call.result));
        }
    }
    compiler.release();
    return status;
}
