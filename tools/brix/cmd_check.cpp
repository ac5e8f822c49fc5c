// brix check SCRIPT: compiles the script as the module would and reports every
// reason the module would refuse it, one line each, on standard output.

#include <cstdio>

#include "commands.h"
#include "script_file.h"

int cmd_check(int argc, char** argv) {
    if (argc != 1) {
        std::fputs("usage: brix check SCRIPT\n", stderr);
        return kExitUsage;
    }
    const char* path = argv[0];
    ScriptCompiler compiler;
    CompileOutcome outcome = compile_script_file(path, &compiler, stdout);
    int status = kExitOk;
    if (outcome == CompileOutcome::kUnreadable) {
        status = kExitUsage;
    } else if (outcome == CompileOutcome::kFailed) {
        status = kExitScriptProblem;
    } else if (report_undefined_names(path, compiler, stdout) > 0) {
        status = kExitScriptProblem;
    }
    compiler.release();
    return status;
}
