#include "shell/mod_scripts.h"

#include <new>

#include "compiler/line_table.h"
#include "compiler/script_compiler.h"
#include "intercept/activity_log.h"
#include "intercept/script_chain.h"
#include "intercept/script_contract.h"
#include "runtime/builtins.h"
#include "runtime/heap.h"
#include "shell/messages.h"
#include "shell/script_source.h"

namespace {

const char kModScriptName[] = "_vesk2.brx";
// A mod's script must choose files; Destroy it may leave out (its contents
// are then left to the process, as with the module's own script).
const char* const kModEntryPoints[] = {kChooseEntryName};
// Room for the message that names every left-out script; a longer one is cut
// after the last whole line that fits.
constexpr int kMessageRoom = 4096;

// One mod folder that has a script.
struct FoundScript {
    char path[MAX_PATH];  // the script file
    ModScript script;     // compiler null: left out
    ScriptProblem problem;
};
FoundScript* g_found = nullptr;
int g_found_count = 0;
ModScript* g_in_chain = nullptr;  // the scripts handed to the chain, in order
int g_in_chain_count = 0;
// Set while mods' scripts cannot be run confined (the log says so once).
const char* g_not_run_because = nullptr;

// The script file of `folder`; false when the path does not fit.
bool script_path_of(const char* folder, char (&path)[MAX_PATH]) {
    const int length = lstrlenA(folder);
    if (length + 1 + static_cast<int>(sizeof kModScriptName) > MAX_PATH) return false;
    lstrcpyA(path, folder);
    if (length > 0 && path[length - 1] != '\\') lstrcatA(path, "\\");
    lstrcatA(path, kModScriptName);
    return true;
}

// A compiler of its own for a mod's script, confined.
ScriptCompiler* confined_compiler() {
    void* memory = heap_alloc(sizeof(ScriptCompiler));
    if (memory == nullptr) return nullptr;
    ScriptCompiler* compiler = new (memory) ScriptCompiler;
    compiler->prepare(kBuiltinTable, kScriptAreaSize);
    compiler->confined = true;
    return compiler;
}

void free_compiler(ScriptCompiler* compiler) {
    if (compiler == nullptr) return;
    compiler->release();
    heap_free(compiler);
}

void free_lines(const LineTable* lines) {
    if (lines == nullptr) return;
    LineTable* table = const_cast<LineTable*>(lines);
    table->clear();
    table->~LineTable();
    heap_free(table);
}

// Compiles `found`'s script; on success its compiler (and, while the log is
// on, its line table) stay in found->script. False when the folder has no
// script: the file is simply tried, which costs one call to the system.
bool compile_found(FoundScript* found) {
    DWORD size = 0;
    DWORD error = 0;
    char* source = read_script_file(found->path, &size, &error);
    if (source == nullptr) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
        wsprintfA(found->problem.text, "cannot read the file (error %lu)", error);
        return true;
    }
    // Asked only once a folder has a script: the answer costs a compile.
    if (g_not_run_because == nullptr && !confined_compile_available()) {
        g_not_run_because =
            "this module has no confined compile, and a mod's script is never run unconfined";
    }
    if (g_not_run_because != nullptr) {
        heap_free(source);
        lstrcpyA(found->problem.text, "not run: the module has no confined compile");
        return true;
    }
    ScriptCompiler* compiler = confined_compiler();
    if (compiler == nullptr) {
        heap_free(source);
        lstrcpyA(found->problem.text, "no memory for its compiler");
        return true;
    }
    LineTable* lines = nullptr;
    if (g_log_enabled) {
        void* memory = heap_alloc(sizeof(LineTable));
        if (memory != nullptr) {
            lines = new (memory) LineTable;
            lines->start(source, size);
            compiler->observer = lines->observer();
        }
    }
    const bool compiled = compiler->compile(source, size);
    compiler->observer = nullptr;
    if (lines != nullptr && !lines->complete()) lines->clear();
    const bool usable = judge_compiled_script(compiler, compiled, source, size, kModEntryPoints, 1,
                                              &found->problem);
    // Each script is compiled once: the next one's compile takes these
    // blocks back from the heap, warm, and sixteen mods do not keep sixteen
    // sets of them.
    compiler->release_work_areas();
    heap_free(source);
    if (!usable) {
        free_compiler(compiler);
        free_lines(lines);
        return true;
    }
    found->script.compiler = compiler;
    found->script.lines = lines;
    return true;
}

// Appends `text` and a line break when both fit in `room` bytes with the
// terminator; false (nothing appended) otherwise.
bool append_line(char* message, int room, const char* text) {
    const int used = lstrlenA(message);
    if (used + lstrlenA(text) + 2 > room) return false;
    lstrcatA(message, text);
    lstrcatA(message, "\n");
    return true;
}

// One message for every left-out script: the head, a line each, the tail.
void tell_left_out() {
    char* message = static_cast<char*>(heap_alloc(kMessageRoom));
    if (message == nullptr) return;
    message[0] = '\0';
    append_line(message, kMessageRoom, localised(kMessageModScriptsHead));
    const char* tail = localised(kMessageModScriptsTail);
    const int tail_room = lstrlenA(tail) + 1;
    for (int i = 0; i < g_found_count; ++i) {
        const FoundScript& found = g_found[i];
        if (found.script.compiler != nullptr) continue;
        char line[kScriptTextSize];
        char detail[kDetailSize];
        const char* problem = localised_detail(found.problem.text, detail);
        if (found.problem.line > 0) {
            wsprintfA(line, localised(kMessageModScriptAtLine), found.script.mod_folder,
                      found.problem.line, problem);
        } else {
            wsprintfA(line, localised(kMessageModScript), found.script.mod_folder, problem);
        }
        if (!append_line(message, kMessageRoom - tail_room, line)) break;
    }
    lstrcatA(message, tail);
    show_message(message);
    heap_free(message);
}

}  // namespace

void compile_mod_scripts(const OverlayDir* mod_folders) {
    int folders = 0;
    for (const OverlayDir* node = mod_folders; node != nullptr; node = node->next) ++folders;
    if (folders == 0) return;
    g_found = static_cast<FoundScript*>(
        heap_alloc_zeroed(sizeof(FoundScript) * static_cast<uint32_t>(folders)));
    g_in_chain = static_cast<ModScript*>(
        heap_alloc_zeroed(sizeof(ModScript) * static_cast<uint32_t>(folders)));
    if (g_found == nullptr || g_in_chain == nullptr) {
        free_mod_scripts();
        return;
    }
    // The list holds the last-named folder first; the scripts go in
    // command-line order.
    const OverlayDir** in_order = static_cast<const OverlayDir**>(
        heap_alloc(sizeof(OverlayDir*) * static_cast<uint32_t>(folders)));
    if (in_order == nullptr) {
        free_mod_scripts();
        return;
    }
    int position = folders;
    for (const OverlayDir* node = mod_folders; node != nullptr; node = node->next) {
        in_order[--position] = node;
    }
    int left_out = 0;
    for (int i = 0; i < folders; ++i) {
        FoundScript& found = g_found[g_found_count];
        found = FoundScript{};
        found.script.mod_folder = in_order[i]->path;
        if (!script_path_of(in_order[i]->path, found.path) || !compile_found(&found)) continue;
        ++g_found_count;
        if (found.script.compiler == nullptr) {
            ++left_out;
        } else {
            g_in_chain[g_in_chain_count++] = found.script;
        }
    }
    heap_free(in_order);
    // Without the confined compile no script is the mod's fault: the log
    // tells why, the player is not asked to act.
    if (left_out != 0 && g_not_run_because == nullptr) tell_left_out();
    if (!set_mod_scripts(g_in_chain, g_in_chain_count)) g_not_run_because = "no memory for them";
}

void log_mod_scripts() {
    if (g_found_count == 0) return;
    log_mod_script_header(static_cast<uint32_t>(g_in_chain_count), g_not_run_because);
    uint32_t position = 0;
    for (int i = 0; i < g_found_count; ++i) {
        const FoundScript& found = g_found[i];
        if (found.script.compiler != nullptr) {
            log_mod_script(++position, found.path, 0, nullptr);
        } else {
            log_mod_script(0, found.path, found.problem.line, found.problem.text);
        }
    }
}

void free_mod_scripts() {
    for (int i = 0; i < g_found_count; ++i) {
        free_compiler(g_found[i].script.compiler);
        free_lines(g_found[i].script.lines);
    }
    heap_free(g_found);
    heap_free(g_in_chain);
    g_found = nullptr;
    g_in_chain = nullptr;
    g_found_count = 0;
    g_in_chain_count = 0;
    g_not_run_because = nullptr;
}
