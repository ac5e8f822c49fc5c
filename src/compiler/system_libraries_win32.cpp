// Resolution of script names against the exports of kernel32.dll and user32.dll.
// A library that was not loaded yet is loaded and stays loaded for the life of
// the process, since compiled code keeps calling into it.

#include <windows.h>

#include "compiler/system_libraries.h"
#include "runtime/builtins.h"

namespace {

// Searched in this order: a name both export binds to kernel32's function.
const char* const kSystemLibraries[] = {"kernel32.dll", "user32.dll", nullptr};

// The wsprintf family takes a variable argument list, so the caller removes the
// arguments. The builtin strncmp stops with 0 at the end of either string, so a
// name shorter than eight characters that begins "wsprintf" counts too.
bool caller_removes_arguments(const char* name) {
    return rt_strncmp(name, "wsprintf", 8) == 0;
}

}  // namespace

uint32_t lookup_system_function(const char* name, bool* callee_removes) {
    if (name == nullptr || name[0] == '\0') return 0;
    for (const char* const* library = kSystemLibraries; *library != nullptr; ++library) {
        HMODULE module = GetModuleHandleA(*library);
        if (module == nullptr) module = LoadLibraryA(*library);
        if (module == nullptr) continue;
        FARPROC function = GetProcAddress(module, name);
        if (function == nullptr) continue;
        if (!caller_removes_arguments(name) && callee_removes != nullptr) *callee_removes = true;
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
    }
    return 0;
}
