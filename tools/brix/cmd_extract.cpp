// brix extract MODULE.dll [OUT.brx]: writes the script that a module carries,
// byte for byte as it stands in the resource: to OUT.brx, or to standard
// output (binary) when OUT.brx is not given. MODULE.dll is only read.

#include <windows.h>

#include <cstdio>
#include <vector>

#include "commands.h"
#include "module_file.h"
#include "say.h"

namespace {

const char kUsage[] = "usage: brix extract MODULE.dll [OUT.brx]\n";

// Writes the whole script to a new OUT; a partly written file is removed again.
bool write_script_file(const char* path, const std::vector<char>& script, DWORD* error) {
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    DWORD written = 0;
    bool ok = script.empty() || (WriteFile(file, script.data(), static_cast<DWORD>(script.size()),
                                           &written, nullptr) &&
                                 written == script.size());
    *error = ok ? 0 : GetLastError();
    ok = CloseHandle(file) && ok;
    if (!ok) DeleteFileA(path);
    return ok;
}

}  // namespace

int cmd_extract(int argc, char** argv) {
    if (argc < 1 || argc > 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const char* module_path = argv[0];
    const char* out_path = argc == 2 ? argv[1] : nullptr;

    std::vector<char> script;
    const ScriptResource found = read_script_resource(module_path, &script);
    if (found != ScriptResource::kFound) {
        report_unusable_module(module_path, found);
        return kExitUsage;
    }

    if (out_path == nullptr) {
        const bool ok =
            script.empty() || std::fwrite(script.data(), 1, script.size(), stdout) == script.size();
        if (!ok || std::fflush(stdout) != 0) {
            say(stderr, "brix: cannot write the output\n");
            return kExitUsage;
        }
        return kExitOk;
    }
    if (same_file(module_path, out_path)) {
        say(stderr, "brix: '%s' and '%s' are the same file; MODULE.dll is never changed\n",
            module_path, out_path);
        return kExitUsage;
    }
    DWORD error = 0;
    if (!write_script_file(out_path, script, &error)) {
        say(stderr, "brix: cannot write '%s' (error %lu)\n", out_path,
            static_cast<unsigned long>(error));
        return kExitUsage;
    }
    say(stdout, "%s: %u bytes of script from %s\n", out_path, static_cast<unsigned>(script.size()),
        module_path);
    return kExitOk;
}
