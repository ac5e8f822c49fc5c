// brix run SCRIPT FUNCTION [INT ...]: compiles the script and calls one of its
// functions through call_compiled, as the module calls IsModTextFile and the
// modify functions; prints the result as a signed decimal.

#include <cinttypes>
#include <cstdio>

#include "commands.h"
#include "int_argument.h"
#include "script_crash.h"
#include "script_file.h"

namespace {

constexpr int kMaxArguments = 16;

}  // namespace

int cmd_run(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: brix run SCRIPT FUNCTION [INT ...]\n", stderr);
        return kExitUsage;
    }
    const char* path = argv[0];
    const char* function_name = argv[1];
    int count = argc - 2;
    if (count > kMaxArguments) {
        std::fprintf(stderr, "brix: at most %d arguments can be passed\n", kMaxArguments);
        return kExitUsage;
    }
    // Arguments not given are passed as 0: a function reads only its own
    // parameters, and the caller removes whatever was pushed.
    uint32_t args[kMaxArguments] = {};
    for (int i = 0; i < count; ++i) {
        if (!parse_int_argument(argv[2 + i], &args[i])) {
            std::fprintf(stderr,
                         "brix: '%s' is not a 32-bit integer (decimal from -2147483648 to "
                         "2147483647, or 0x and 1 to 8 hexadecimal digits)\n",
                         argv[2 + i]);
            return kExitUsage;
        }
    }

    ScriptCompiler compiler;
    CompileOutcome outcome = compile_script_file(path, &compiler, stderr);
    int status = kExitOk;
    if (outcome != CompileOutcome::kCompiled) {
        status = outcome == CompileOutcome::kUnreadable ? kExitUsage : kExitScriptProblem;
    } else if (report_undefined_names(path, compiler, stderr) > 0) {
        // The module refuses such a script, so it is not run here either.
        status = kExitScriptProblem;
    } else {
        uintptr_t function = compiler.find_symbol(function_name);
        if (function == 0) {
            std::fprintf(stderr, "%s: no function '%s'\n", path, function_name);
            status = kExitScriptProblem;
        } else {
            ScriptCrashGuard guard(path, compiler.image, compiler.image_size);
            uint32_t result =
                call_compiled(&compiler, function, args[0], args[1], args[2], args[3], args[4],
                              args[5], args[6], args[7], args[8], args[9], args[10], args[11],
                              args[12], args[13], args[14], args[15]);
            std::printf("%" PRId32 "\n", static_cast<int32_t>(result));
        }
    }
    compiler.release();
    return status;
}
