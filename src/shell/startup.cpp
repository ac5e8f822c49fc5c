#include "shell/startup.h"

#include <new>

#include "compiler/script_compiler.h"
#include "compiler/script_faults.h"
#include "intercept/activity_log.h"
#include "intercept/intercept.h"
#include "intercept/script_contract.h"
#include "intercept/script_lines.h"
#include "runtime/builtins.h"
#include "runtime/heap.h"
#include "shell/messages.h"
#include "shell/mod_scripts.h"
#include "shell/overlay_list.h"
#include "shell/script_source.h"
#include "shipped_script.h"
#include "version.h"

namespace {

const char kHostLibrary[] = "KERNEL32.DLL";
// The script that replaces the embedded one, in the game folder.
const char kScriptBesideModule[] = "_vesk2.brx";
// wsprintfA writes at most this many bytes, terminator included.
constexpr int kTextSize = 1024;
// The functions the module calls by name.
const char* const kEntryPoints[] = {kChooseEntryName, kDestroyEntryName};

// What the log's header says of the script in use.
char g_script_in_use[kTextSize] = "embedded";

// compile(), with the script's source lines recorded for the log while it is on.
bool compile_source(ScriptCompiler* compiler, const char* source, uint32_t size) {
    if (!g_log_enabled) return compiler->compile(source, size);
    record_script_lines(compiler, source, size);
    const bool compiled = compiler->compile(source, size);
    stop_recording_script_lines(compiler, compiled);
    return compiled;
}

// FNV-1a, 32 bits: what tells the shipped script from one put in its place.
uint32_t text_hash(const char* text, uint32_t size) {
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < size; ++i) hash = (hash ^ static_cast<uint8_t>(text[i])) * 16777619u;
    return hash;
}

// The log's words for the script inside the module: the one this version
// ships, or another (put in by brix embed) with its size and hash. What
// follows "embedded" (why the script beside the module is not used) stays.
void describe_embedded_script(const char* source, uint32_t size) {
    const uint32_t hash = text_hash(source, size);
    char what[kTextSize];
    if (hash == VESK2_SHIPPED_SCRIPT_HASH && size == VESK2_SHIPPED_SCRIPT_SIZE) {
        lstrcpynA(what, "embedded (the script shipped with " VESK2_VERSION_DOTTED ")", kTextSize);
    } else {
        wsprintfA(what,
                  "embedded (not the script shipped with " VESK2_VERSION_DOTTED
                  ": %lu bytes, FNV-1a %08lX)",
                  static_cast<unsigned long>(size), static_cast<unsigned long>(hash));
    }
    char rest[kTextSize];
    lstrcpynA(rest, g_script_in_use + lstrlenA("embedded"), kTextSize);
    wsprintfA(g_script_in_use, "%s%s", what, rest);
}

// Tells the player once why the script beside the module is not used, and
// keeps it for the log.
void refuse_script_file(const char* path, const ScriptProblem& problem_found) {
    const int line = problem_found.line;
    const char* problem = problem_found.text;
    if (line > 0 && problem_found.warning_line > 0) {
        show_formatted_message(kMessageScriptFileWithWarning, path, problem_found.warning_line,
                               problem_found.warning, line, problem);
        wsprintfA(g_script_in_use, "embedded; %s is not used: line %d: %s (line %d: warning: %s)",
                  path, line, problem, problem_found.warning_line, problem_found.warning);
    } else if (line > 0) {
        show_formatted_message(kMessageScriptFileAtLine, path, line, problem);
        wsprintfA(g_script_in_use, "embedded; %s is not used: line %d: %s", path, line, problem);
    } else {
        show_formatted_message(kMessageScriptFile, path, problem);
        wsprintfA(g_script_in_use, "embedded; %s is not used: %s", path, problem);
    }
}

// The script beside the module, compiled into `compiler`: true when the module
// can use it. A file that is not there is no problem; any other reason the
// module would refuse the script (what brix check and brix embed refuse) is
// told to the player, and the embedded script is compiled instead.
bool compile_script_beside_module(ScriptCompiler* compiler) {
    char path[MAX_PATH];
    if (!game_folder_file(kScriptBesideModule, path)) return false;
    DWORD size = 0;
    DWORD error = 0;
    char* source = read_script_file(path, &size, &error);
    if (source == nullptr) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
        ScriptProblem unreadable = {};
        wsprintfA(unreadable.text, "cannot read the file (error %lu)", error);
        refuse_script_file(path, unreadable);
        return false;
    }
    // Confined whenever it compiles so (no system function beyond the checked
    // ones): a modder's mistake in it cannot reach the game's memory either.
    compiler->confined = true;
    bool compiled = compile_source(compiler, source, size);
    if (!compiled || compiler->undefined_names[0] != nullptr) {
        compiler->confined = false;
        compiled = compile_source(compiler, source, size);
    }
    ScriptProblem problem_found;
    const bool usable =
        judge_compiled_script(compiler, compiled, source, size, kEntryPoints, 2, &problem_found);
    heap_free(source);  // the compiled image and tables keep nothing of it
    if (!usable) {
        refuse_script_file(path, problem_found);
        return false;
    }
    wsprintfA(g_script_in_use, compiler->confined ? "%s (confined)" : "%s (plain code)", path);
    return true;
}

}  // namespace

bool compile_script(HINSTANCE module) {
    void* memory = heap_alloc(sizeof(ScriptCompiler));
    if (memory == nullptr) {
        show_formatted_message(kMessageNoMemory, static_cast<int>(sizeof(ScriptCompiler)));
        return false;
    }
    // Uncleared: prepare() sets every field the object needs.
    ScriptCompiler* compiler = new (memory) ScriptCompiler;
    compiler->prepare(kBuiltinTable, kScriptAreaSize);
    // The script's calls of system functions go through the stack doors of
    // the fault containment.
    compiler->system_lookup = &lookup_gated_system_function;
    g_script_compiler = compiler;
    // The module compiles into it only here; its work areas go back to the
    // heap, where the mods' compiles find them warm.
    if (compile_script_beside_module(compiler)) {
        compiler->release_work_areas();
        return true;
    }
    compiler->confined = false;  // the embedded script runs as plain code

    HRSRC resource = FindResourceA(module, kScriptResourceName, kScriptResourceType);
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
    describe_embedded_script(source != nullptr ? source : "", size);

    // A failed compile (no memory for its areas or its image) leaves no tables
    // to read and no image for the file interception: the start-up gives up.
    if (!compile_source(compiler, source != nullptr ? source : "", size)) {
        free_script_compiler();
        show_message(kMessageInitFailed);
        return false;
    }
    if (compiler->undefined_names[0] != nullptr) {
        free_script_compiler();
        show_message(kMessageUnresolved);
        return false;
    }
    compiler->release_work_areas();
    return true;
}

bool take_over_file_calls() {
    if (!create_file_table()) {
        show_message(kMessageInitFailed);
        return false;
    }
    if (!take_over_imports(GetModuleHandleA(nullptr), kHostLibrary, kRedirectionTable)) {
        show_message(kMessageRedirectFailed);
        return false;
    }
    return true;
}

bool record_base_directory() {
    // A directory longer than the buffer is not written by the system; the base
    // directory then stays empty, as when the call fails.
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, g_base_directory);
    if (length == 0 || length >= MAX_PATH) g_base_directory[0] = '\0';
    start_log();
    return true;
}

bool record_overlay_directories() {
    // The host's imports already lead into this module: failing the attach now
    // would leave them pointing into a module the loader is about to unload, and
    // the host's next file call would crash. An overlay folder whose node cannot
    // be allocated is therefore left out, and the start-up goes on.
    size_t failed_size = 0;
    build_overlay_list(GetCommandLineA(), &g_overlay_dirs, &failed_size);
    anchor_overlay_list(&g_overlay_dirs, g_base_directory);
    compile_mod_scripts(g_overlay_dirs);
    log_start_up(GetCommandLineA(), g_base_directory, g_overlay_dirs, g_script_in_use);
    log_mod_scripts();
    return true;
}

void free_script_compiler() {
    free_mod_scripts();
    if (g_script_compiler == nullptr) return;
    g_script_compiler->release();
    heap_free(g_script_compiler);
    g_script_compiler = nullptr;
}
