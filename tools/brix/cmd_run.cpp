// brix run [--strict] [--timeout SECONDS] SCRIPT FUNCTION [INT ...]: compiles
// the script and calls one of its functions through call_compiled, as the
// module calls IsModTextFile and the modify functions; prints the result as a
// signed decimal. The call is watched (script_runner.h).

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "int_argument.h"
#include "say.h"
#include "script_file.h"
#include "script_runner.h"

namespace {

constexpr int kMaxArguments = 16;

const char kUsage[] = "usage: brix run [--strict] [--timeout SECONDS] SCRIPT FUNCTION [INT ...]\n";

struct Call {
    ScriptCompiler* compiler;
    uintptr_t function;
    uint32_t args[kMaxArguments];
    uint32_t result;
};

void call_function(void* context) {
    Call& c = *static_cast<Call*>(context);
    const uint32_t* a = c.args;
    c.result = call_compiled(c.compiler, c.function, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                             a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

}  // namespace

int cmd_run(int argc, char** argv) {
    // Options may stand anywhere; integers never begin with "--".
    bool strict = false;
    unsigned timeout = kDefaultTimeoutSeconds;
    std::vector<const char*> words;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0) {
            strict = true;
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
    for (int i = 0; i < count; ++i) {
        if (!parse_int_argument(words[2 + i], &call.args[i])) {
            say(stderr,
                "brix: '%s' is not a 32-bit integer (decimal from -2147483648 to "
                "2147483647, or 0x and 1 to 8 hexadecimal digits)\n",
                words[2 + i]);
            return kExitUsage;
        }
    }

    ScriptCompiler compiler;
    CheckedScript script(&compiler);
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
            run_watched(script, timeout, call_function, &call);
            std::printf("%" PRId32 "\n", static_cast<int32_t>(call.result));
        }
    }
    compiler.release();
    return status;
}
