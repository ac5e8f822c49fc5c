#include "shell/startup.h"

#include <new>

#include "compiler/script_compiler.h"
#include "intercept/intercept.h"
#include "runtime/builtins.h"
#include "runtime/heap.h"
#include "shell/messages.h"
#include "shell/overlay_list.h"

namespace {

// Bytes of each temporary area of the compiler.
constexpr uint32_t kCompilerAreaSize = 0x10000;
const char kScriptName[] = "ID_BRIX";
const char kScriptType[] = "BRIX_SOURCE";
const char kHostLibrary[] = "KERNEL32.DLL";

}  // namespace

bool compile_script_resource(HINSTANCE module) {
    void* memory = heap_alloc(sizeof(ScriptCompiler));
    if (memory == nullptr) {
        show_formatted_message(kMessageNoMemory, static_cast<int>(sizeof(ScriptCompiler)));
        return false;
    }
    // Uncleared: prepare() sets every field the object needs.
    ScriptCompiler* compiler = new (memory) ScriptCompiler;
    compiler->prepare(kBuiltinTable, kCompilerAreaSize);
    g_script_compiler = compiler;

    HRSRC resource = FindResourceA(module, kScriptName, kScriptType);
    if (resource == nullptr) {
        show_message(kMessageNoScript);
        return false;
    }
    const DWORD size = SizeofResource(module, resource);
    HGLOBAL loaded = LoadResource(module, resource);
    const char* source =
        static_cast<const char*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (source == nullptr && size != 0) {
        show_message(kMessageNoScript);
        return false;
    }

    // A failed compile (no memory for its areas or its image) leaves no tables
    // to read and no image for the file interception: the start-up gives up.
    if (!compiler->compile(source != nullptr ? source : "", size)) {
        free_script_compiler();
        show_message(kMessageInitFailed);
        return false;
    }
    if (compiler->undefined_names[0] != nullptr) {
        free_script_compiler();
        show_message(kMessageUnresolved);
        return false;
    }
    return true;
}

bool take_over_file_calls() {
    if (!create_file_table()) {
        show_message(kMessageInitFailed);
        return false;
    }
    if (!redirect_imports(GetModuleHandleA(nullptr), kHostLibrary, kRedirectionTable)) {
        show_message(kMessageRedirectFailed);
        return false;
    }
    return true;
}

bool record_directories() {
    // A directory longer than the buffer is not written by the system; the base
    // directory then stays empty, as when the call fails.
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, g_base_directory);
    if (length == 0 || length >= MAX_PATH) g_base_directory[0] = '\0';

    // The host's imports already lead into this module: failing the attach now
    // would leave them pointing into a module the loader is about to unload, and
    // the host's next file call would crash. An overlay folder whose node cannot
    // be allocated is therefore left out, and the start-up goes on.
    size_t failed_size = 0;
    build_overlay_list(GetCommandLineA(), &g_overlay_dirs, &failed_size);
    anchor_overlay_list(&g_overlay_dirs, g_base_directory);
    return true;
}

void free_script_compiler() {
    if (g_script_compiler == nullptr) return;
    g_script_compiler->release();
    heap_free(g_script_compiler);
    g_script_compiler = nullptr;
}
