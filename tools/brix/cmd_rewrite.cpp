// brix rewrite [--script SCRIPT] [--show] [--strict] [--timeout SECONDS]
// HOSTPATH [FILE]: serves FILE the way the module serves it when the host
// opens HOSTPATH, through the module's own serve step (serve_step.h):
// IsModTextFile(HOSTPATH) chooses the modify function, FILE (HOSTPATH when
// not given) is read whole with the slack after it and handed to it, and the
// bytes from the content it gives up to the stored end go to standard output.
// A file the script does not claim, or for which the modify function gives no
// content, is served as read. The script's calls are watched (script_runner.h).
//
// --show prints a view for a terminal instead, all of it in the console's
// output code page (the ANSI code page when there is no console): one line
// naming the modify function chosen (or saying that the file is served
// unchanged), then the served text converted from Shift-JIS, each marker
// shown as "␣" where the code page has that character (UTF-8), as "[_]"
// where it has not (Shift-JIS).
//
// Without --script the script is the default one (see script_file.h).
//
// brix rewrite [options] --game GAMEDIR [--cmdline TEXT] HOSTPATH [MODDIR ...]
// serves HOSTPATH as the module does in the game folder GAMEDIR with the mod
// folders named as for brix mods: the file from the last-named mod folder
// that has it, else the game folder's, through the whole chain (the mods'
// scripts in command-line order, then the script), with the module's own
// chain code (script_chain.h).

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "compiler/script_compiler.h"
#include "intercept/script_chain.h"
#include "intercept/serve_step.h"
#include "mod_folders.h"
#include "runtime/shift_jis.h"
#include "say.h"
#include "script_file.h"
#include "script_runner.h"

namespace {

const char kUsage[] =
    "usage: brix rewrite [--script SCRIPT] [--mod] [--show] [--strict] [--timeout SECONDS]\n"
    "                    HOSTPATH [FILE]\n"
    "       brix rewrite [OPTIONS] --game GAMEDIR HOSTPATH [MODDIR ...]\n"
    "       brix rewrite [OPTIONS] --game GAMEDIR --cmdline \"GAME.EXE MODDIR ...\" HOSTPATH\n"
    "  serves FILE (default: HOSTPATH) as the module does when the host opens\n"
    "  HOSTPATH; with --game, the game folder's or a mod folder's file through the\n"
    "  mods' scripts and the script; --show prints a readable view in the console's\n"
    "  code page, with markers shown as [_] (as U+2423 in UTF-8, code page 65001);\n"
    "  the options may also follow the paths\n";

bool read_file(const char* path, std::string* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// The serve step and its release, each run watched as one job.
struct Serving {
    ScriptCall call;
    HANDLE file;
    const char* host_path;
    Served served;
};

void serve(void* context) {
    Serving& s = *static_cast<Serving*>(context);
    s.served = serve_file(s.call, s.file, s.host_path, true);
}

void release(void* context) {
    Serving& s = *static_cast<Serving*>(context);
    finish_serve(s.call, &s.served, false);
}

// What --show writes in: the console's code page, as the rest of what brix
// prints, or the ANSI code page without a console.
UINT show_code_page() {
    const UINT console = GetConsoleOutputCP();
    return console != 0 ? console : GetACP();
}

// `length` bytes of code page `from` appended in code page `to`.
void append_converted(std::string* out, UINT from, UINT to, const char* text, size_t length) {
    if (length == 0) return;
    if (from == to) {
        out->append(text, length);
        return;
    }
    const int count = static_cast<int>(length);
    const int wide = MultiByteToWideChar(from, 0, text, count, nullptr, 0);
    std::vector<wchar_t> w(static_cast<size_t>(wide > 0 ? wide : 1));
    MultiByteToWideChar(from, 0, text, count, w.data(), wide);
    const int n = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(n));
    WideCharToMultiByte(to, 0, w.data(), wide, &(*out)[at], n, nullptr, nullptr);
}

// How a marker is shown in code page `to`: U+2423 OPEN BOX where the code page
// has it, "[_]" where it has not.
std::string marker_view(UINT to) {
    const wchar_t open_box = 0x2423;
    char bytes[8];
    BOOL lost = FALSE;
    const int n =
        WideCharToMultiByte(to, to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, &open_box, 1, bytes,
                            sizeof bytes, nullptr, to == CP_UTF8 ? nullptr : &lost);
    if (n <= 0 || lost) return "[_]";
    return std::string(bytes, static_cast<size_t>(n));
}

// Shift-JIS in code page `to` with each marker (0x20 0xFF where a character
// starts) as `marker`; walks by characters as the host's text filter does.
// Gives the count.
size_t show_text(const char* text, size_t size, UINT to, const std::string& marker,
                 std::string* out) {
    size_t markers = 0;
    size_t run = 0;  // start of the text not yet converted
    size_t i = 0;
    while (i < size) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == ' ' && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0xFF) {
            append_converted(out, 932, to, text + run, i - run);
            *out += marker;
            ++markers;
            i += 2;
            run = i;
        } else {
            i += is_lead_byte(b) && i + 1 < size ? 2 : 1;
        }
    }
    append_converted(out, 932, to, text + run, size - run);
    return markers;
}

bool write_all(const char* bytes, size_t size) {
    return size == 0 || std::fwrite(bytes, 1, size, stdout) == size;
}

// The served bytes, or with `show` the readable view after its verdict line.
bool print_served(const char* host_path, const std::string& verdict, size_t read_size,
                  const char* bytes, size_t size, bool show) {
    if (!show) return write_all(bytes, size);
    const UINT to = show_code_page();
    const std::string marker = marker_view(to);
    std::string body;
    const size_t markers = show_text(bytes, size, to, marker, &body);
    // The host's path came in the ANSI code page, like every argument.
    std::string view;
    append_converted(&view, GetACP(), to, host_path, std::strlen(host_path));
    char counts[160];
    std::snprintf(counts, sizeof counts, " (%lu %s read, %lu served, %lu %s shown as ",
                  static_cast<unsigned long>(read_size), read_size == 1 ? "byte" : "bytes",
                  static_cast<unsigned long>(size), static_cast<unsigned long>(markers),
                  markers == 1 ? "marker" : "markers");
    view += ": " + verdict + counts + marker + ")\n" + body;
    bool written = write_all(view.data(), view.size());
    if (!view.empty() && view.back() != '\n') written = written && std::fputc('\n', stdout) != EOF;
    return written;
}

// The chain's steps for one file, each run watched as one job.
struct ChainServing {
    const std::vector<ChainLink>* links;
    std::vector<ChainStep> steps;
    HANDLE file;
    const char* host_path;
    ChainServed served;
};

void serve_through_chain(void* context) {
    ChainServing& s = *static_cast<ChainServing*>(context);
    s.served =
        ask_chain(s.links->data(), static_cast<int>(s.links->size()), s.host_path, s.steps.data());
    rewrite_through_chain(s.links->data(), s.file, s.host_path, &s.served);
}

void release_chain(void* context) {
    ChainServing& s = *static_cast<ChainServing*>(context);
    finish_chain(s.links->data(), &s.served, false);
}

// The file the module opens for `host_path` in `game` with `folders`: the
// first mod folder in lookup order that has it, else the game folder's.
std::string file_served_for(const std::string& game, const std::vector<ModFolder>& folders,
                            const char* host_path) {
    std::string relative = host_path;
    for (char& c : relative) c = c == '/' ? '\\' : c;
    if (relative.rfind(".\\", 0) == 0) relative.erase(0, 2);
    const bool absolute =
        relative.rfind("\\", 0) == 0 || (relative.size() > 1 && relative[1] == ':');
    if (absolute) {
        const std::string prefix = game + "\\";
        if (relative.size() <= prefix.size() ||
            lstrcmpiA(relative.substr(0, prefix.size()).c_str(), prefix.c_str()) != 0) {
            return relative;
        }
        relative.erase(0, prefix.size());
    }
    for (const ModFolder& folder : folders) {
        if (!folder.exists) continue;
        char candidate[MAX_PATH];
        const std::string joined = folder.path + "\\" + relative;
        const DWORD length = GetFullPathNameA(joined.c_str(), MAX_PATH, candidate, nullptr);
        if (length != 0 && length < MAX_PATH && is_file(candidate)) return candidate;
    }
    return game + "\\" + relative;
}

// What --show says of the chain's rewrite: the mods' scripts that ran, in
// order, each named by its folder's number as brix mods numbers it, then the
// script's function.
std::string chain_verdict(const std::vector<ChainLink>& links,
                          const std::vector<ModFolder>& folders, const ChainServed& served) {
    std::string names;
    for (size_t i = 0; i < links.size(); ++i) {
        const ChainStep& step = served.steps[i];
        if (step.outcome != ServeOutcome::kRewritten && step.outcome != ServeOutcome::kNoContent)
            continue;
        const char* name = script_function_holding(*links[i].call.compiler, step.modify);
        std::string part = name != nullptr ? name : "?";
        for (size_t f = 0; f < folders.size() && links[i].mod_folder != nullptr; ++f) {
            if (folders[f].path.c_str() == links[i].mod_folder) {
                part = "mod " + std::to_string(f + 1) + "'s " + part;
            }
        }
        if (step.outcome == ServeOutcome::kNoContent) part += " (no buffer)";
        names += (names.empty() ? "" : i + 1 == links.size() ? ", then " : ", ") + part;
    }
    if (served.outcome == ServeOutcome::kRewritten) return "rewritten by " + names;
    if (served.outcome == ServeOutcome::kNoContent) {
        return names + ": no buffer, the file is served unchanged";
    }
    return "no script chooses it: the file is served unchanged";
}

// brix rewrite --game: the file through the whole chain.
int rewrite_in_game(const CheckedScript& script, ScriptCompiler* compiler, const char* game_path,
                    const char* command_line, const std::vector<char*>& paths, bool show,
                    unsigned timeout) {
    std::string game;
    if (!game_folder_of(game_path, &game)) {
        say(stderr, "brix: '%s' is not a folder\n", game_path);
        return kExitUsage;
    }
    const char* host_path = paths[0];
    std::vector<char*> mod_paths(paths.begin() + 1, paths.end());
    const std::string line =
        command_line != nullptr
            ? std::string(command_line)
            : command_line_of(mod_paths.data(), static_cast<int>(mod_paths.size()));
    const std::vector<ModFolder> folders = read_mod_folders(line, game);
    const ModScripts mods(folders);
    for (const auto& mod : mods.all()) {
        if (mod->usable) continue;
        say(stderr, "brix: %s:%d: %s (the module leaves this script out)\n", mod->path.c_str(),
            mod->line, mod->problem.c_str());
    }
    const std::vector<ChainLink> links = mods.chain(folders, compiler);
    const std::vector<const CheckedScript*> watched = mods.watched(&script);

    const std::string file_path = file_served_for(game, folders, host_path);
    std::string as_read;
    HANDLE file = CreateFileA(file_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || !read_file(file_path.c_str(), &as_read)) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        say(stderr, "brix: cannot read '%s'\n", file_path.c_str());
        return kExitUsage;
    }
    // The host's path as given, in a buffer of its own like the host's argument.
    const std::string path(host_path);
    ChainServing serving = {&links, std::vector<ChainStep>(links.size()), file, path.c_str(), {}};
    run_watched(watched, timeout, serve_through_chain, &serving);
    CloseHandle(file);
    const ChainServed& served = serving.served;
    for (size_t i = 0; i < links.size(); ++i) {
        if (serving.steps[i].outcome != ServeOutcome::kNotAFunction) continue;
        // The module does not jump there; brix says so.
        say(stderr, "%s: IsModTextFile gives 0x%08lx, which is no function of the script\n",
            watched[i]->name(), static_cast<unsigned long>(serving.steps[i].modify));
        run_watched(watched, timeout, release_chain, &serving);
        return kExitScriptProblem;
    }
    if (served.outcome == ServeOutcome::kUnreadable || served.outcome == ServeOutcome::kNoMemory) {
        say(stderr, "brix: cannot read '%s'\n", file_path.c_str());
        run_watched(watched, timeout, release_chain, &serving);
        return kExitUsage;
    }
    const bool rewritten = served.outcome == ServeOutcome::kRewritten;
    const char* bytes = rewritten ? reinterpret_cast<const char*>(served.content) : as_read.data();
    const size_t size = rewritten ? served.content_size : as_read.size();
    const size_t read_size = served.first >= 0 ? served.read_size : as_read.size();
    const bool written = print_served(host_path, chain_verdict(links, folders, served), read_size,
                                      bytes, size, show);
    run_watched(watched, timeout, release_chain, &serving);
    if (!written || std::fflush(stdout) != 0) {
        say(stderr, "brix: cannot write the output\n");
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace

int cmd_rewrite(int argc, char** argv) {
    // Options may stand anywhere, before or after the paths, as users type
    // them; "--" ends the options (for a path that begins with "--").
    const char* script_path = nullptr;
    const char* game_path = nullptr;
    const char* command_line = nullptr;
    bool show = false;
    bool strict = false;
    bool as_mod = false;
    unsigned timeout = kDefaultTimeoutSeconds;
    std::vector<char*> paths;
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        const bool is_option = !options_ended && arg[0] == '-' && arg[1] == '-';
        if (is_option && arg[2] == '\0') {
            options_ended = true;
        } else if (is_option && std::strcmp(arg, "--show") == 0) {
            show = true;
        } else if (is_option && std::strcmp(arg, "--strict") == 0) {
            strict = true;
        } else if (is_option && std::strcmp(arg, "--mod") == 0) {
            as_mod = true;
        } else if (is_option && std::strcmp(arg, "--timeout") == 0 && i + 1 < argc) {
            if (!parse_timeout(argv[++i], &timeout)) {
                say(stderr, "brix: '%s' is not a number of seconds (0 to 86400)\n", argv[i]);
                return kExitUsage;
            }
        } else if (is_option && std::strcmp(arg, "--script") == 0 && i + 1 < argc &&
                   script_path == nullptr) {
            script_path = argv[++i];
        } else if (is_option && std::strcmp(arg, "--game") == 0 && i + 1 < argc &&
                   game_path == nullptr) {
            game_path = argv[++i];
        } else if (is_option && std::strcmp(arg, "--cmdline") == 0 && i + 1 < argc &&
                   command_line == nullptr) {
            command_line = argv[++i];
        } else if (is_option) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        } else {
            paths.push_back(argv[i]);
        }
    }
    // Without --game: HOSTPATH [FILE]; with it, HOSTPATH and the mod folders,
    // or HOSTPATH alone with --cmdline.
    if (paths.empty() || (game_path == nullptr && (paths.size() > 2 || command_line != nullptr)) ||
        (command_line != nullptr && paths.size() > 1)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    ScriptCompiler compiler;
    CheckedScript script(&compiler);
    // As the module: a mod's script always confined, the script beside the
    // module when it compiles so, the module's own script as plain code.
    script.set_confinement(as_mod        ? CheckedScript::Confinement::kMod
                           : script_path ? CheckedScript::Confinement::kBeside
                                         : CheckedScript::Confinement::kPlain);
    const int status = compile_serving_script(&script, script_path, strict);
    if (status != kExitOk) {
        compiler.release();
        return status;
    }
    if (!as_mod && script.confined()) say_confined(script);
    if (game_path != nullptr) {
        const int served =
            rewrite_in_game(script, &compiler, game_path, command_line, paths, show, timeout);
        compiler.release();
        return served;
    }
    const char* host_path = paths[0];
    const char* file_path = paths.size() == 2 ? paths[1] : host_path;
    const char* script_name = script.name();

    std::string as_read;
    HANDLE file = CreateFileA(file_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || !read_file(file_path, &as_read)) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        say(stderr, "brix: cannot read '%s'\n", file_path);
        compiler.release();
        return kExitUsage;
    }

    // The host's path as given, in a buffer of its own like the host's argument.
    std::string path(host_path);
    Serving serving = {{nullptr, nullptr, &compiler}, file, path.c_str(), {}};
    run_watched(script, timeout, serve, &serving);
    CloseHandle(file);
    const Served& served = serving.served;
    const char* modify_name = script_function_holding(compiler, served.modify);

    std::string verdict;
    const char* bytes = as_read.data();
    size_t size = as_read.size();
    switch (served.outcome) {
        case ServeOutcome::kRewritten:
            verdict = std::string("rewritten by ") + modify_name;
            bytes = reinterpret_cast<const char*>(served.content);
            size = served.content_size;
            break;
        case ServeOutcome::kNoContent:
            verdict = std::string(modify_name) + " gives no buffer: the file is served unchanged";
            break;
        case ServeOutcome::kNotAFunction:
            // The module does not jump there; brix says so.
            say(stderr, "%s: IsModTextFile gives 0x%08lx, which is no function of the script\n",
                script_name, static_cast<unsigned long>(served.modify));
            compiler.release();
            return kExitScriptProblem;
        case ServeOutcome::kUnreadable:
        case ServeOutcome::kNoMemory:
            say(stderr, "brix: cannot read '%s'\n", file_path);
            run_watched(script, timeout, release, &serving);
            compiler.release();
            return kExitUsage;
        default:
            verdict = "IsModTextFile gives 0: the file is served unchanged";
            break;
    }
    const size_t read_size = served.read != nullptr ? served.read_size : as_read.size();

    const bool written = print_served(host_path, verdict, read_size, bytes, size, show);
    run_watched(script, timeout, release, &serving);
    compiler.release();
    if (!written || std::fflush(stdout) != 0) {
        say(stderr, "brix: cannot write the output\n");
        return kExitUsage;
    }
    return kExitOk;
}
