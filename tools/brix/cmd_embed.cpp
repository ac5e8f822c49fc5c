// brix embed SCRIPT IN.dll OUT.dll: writes a copy of the module whose script
// resource holds SCRIPT, after making sure the module will accept the script.
// IN.dll is only read: the copy is made first, and only the copy is updated.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "compiler/script_compiler.h"
#include "module_file.h"
#include "say.h"
#include "script_file.h"

namespace {

// Far beyond what the module's areas can compile; keeps sizes in 32 bits.
constexpr DWORD kLargestScript = 64u * 1024 * 1024;

bool read_whole_file(const char* path, std::vector<char>* bytes) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= kLargestScript;
    if (ok) {
        bytes->resize(size);
        DWORD got = 0;
        ok = size == 0 || (ReadFile(file, bytes->data(), size, &got, nullptr) && got == size);
    }
    CloseHandle(file);
    return ok;
}

// Compiles the script exactly as the module will (same areas, builtins and
// libraries) and tells why the module would refuse it, with the warnings.
CheckedScript::Findings check_script(const char* path, const std::vector<char>& source) {
    ScriptCompiler compiler;
    CheckedScript checked(&compiler);
    checked.load_text(path, source.data(), static_cast<uint32_t>(source.size()));
    const CheckedScript::Findings found =
        checked.report(stderr, CheckedScript::kUndefinedNames | CheckedScript::kEntryPoints);
    compiler.release();
    return found;
}

}  // namespace

int cmd_embed(int argc, char** argv) {
    const bool strict = argc > 0 && std::strcmp(argv[0], "--strict") == 0;
    if (strict) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fputs("usage: brix embed [--strict] SCRIPT IN.dll OUT.dll\n", stderr);
        return kExitUsage;
    }
    const char* script_path = argv[0];
    const char* in_path = argv[1];
    const char* out_path = argv[2];

    std::vector<char> script;
    if (!read_whole_file(script_path, &script)) {
        say(stderr, "brix: cannot read '%s'\n", script_path);
        return kExitUsage;
    }
    // An empty vector may have no storage; the compiler still wants a pointer.
    script.reserve(1);
    const CheckedScript::Findings found = check_script(script_path, script);
    if (found.problems > 0) {
        say(stderr, "brix: nothing written: the module would not accept '%s'\n", script_path);
        return kExitScriptProblem;
    }
    if (findings_status(found, strict) != kExitOk) {
        say(stderr,
            "brix: nothing written: --strict refuses '%s' for its warnings (the module "
            "would accept it)\n",
            script_path);
        return kExitScriptProblem;
    }

    std::vector<char> carried;
    const ScriptResource in_module = read_script_resource(in_path, &carried);
    if (in_module != ScriptResource::kFound) {
        report_unusable_module(in_path, in_module);
        return kExitUsage;
    }
    if (same_file(in_path, out_path)) {
        say(stderr, "brix: '%s' and '%s' are the same file; IN.dll is never changed\n", in_path,
            out_path);
        return kExitUsage;
    }

    if (!CopyFileA(in_path, out_path, FALSE)) {
        say(stderr, "brix: cannot write '%s' (error %lu)\n", out_path,
            static_cast<unsigned long>(GetLastError()));
        return kExitUsage;
    }
    // A copy of a read-only file is read-only too, and could not be updated.
    DWORD attributes = GetFileAttributesA(out_path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesA(out_path, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    bool written = replace_script_resource(out_path, script);
    DWORD error = written ? 0 : GetLastError();
    // Read the copy back: only a copy that holds exactly the script is left behind.
    std::vector<char> written_back;
    if (!written || read_script_resource(out_path, &written_back) != ScriptResource::kFound ||
        written_back != script) {
        DeleteFileA(out_path);
        say(stderr, "brix: cannot update the script resource of '%s' (error %lu)\n", out_path,
            static_cast<unsigned long>(error));
        return kExitUsage;
    }
    say(stdout, "%s: %u bytes of script from %s\n", out_path, static_cast<unsigned>(script.size()),
        script_path);
    return kExitOk;
}
