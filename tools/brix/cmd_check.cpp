// brix check [--mod] [--strict] SCRIPT: compiles the script as the module would
// (with --mod confined, as the module compiles a mod's script) and
// reports, one line each on standard output, every reason the module would
// refuse it (a compile error, undefined names, a missing IsModTextFile or
// Destroy) and every warning. Warnings alone leave the exit status 0, unless
// --strict.

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "script_file.h"

int cmd_check(int argc, char** argv) {
    bool strict = false;
    bool as_mod = false;
    const char* path = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0 && !strict) {
            strict = true;
        } else if (std::strcmp(argv[i], "--mod") == 0 && !as_mod) {
            as_mod = true;
        } else if (path == nullptr && std::strncmp(argv[i], "--", 2) != 0) {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (path == nullptr) {
        std::fputs("usage: brix check [--mod] [--strict] SCRIPT\n", stderr);
        return kExitUsage;
    }
    ScriptCompiler compiler;
    CheckedScript script(&compiler);
    if (as_mod) script.set_confinement(CheckedScript::Confinement::kMod);
    int status = kExitUsage;
    if (script.load(path) != CompileOutcome::kUnreadable)
        status = findings_status(
            script.report(stdout, CheckedScript::kUndefinedNames | CheckedScript::kEntryPoints),
            strict);
    compiler.release();
    return status;
}
