// brix mods [--script S] [--cmdline TEXT] [--tsv] GAMEDIR [MODDIR ...]: which
// mod folder serves each file, before the game is started. The mod folders are
// read as the module reads the game's command line (the module's own parser:
// quoting, order, a relative folder taken from the game folder); every file in
// them is listed with the folder the module opens it from, the folders it
// hides, whether the game folder has it too, and the script's modify function
// for it under the game's path. Names compare as the system compares file
// names: case folded in UTF-16, a double-byte character taken whole.
//
// A mod folder's own script (_vesk2.brx at its root) is compiled as the
// module compiles it; then every file is also listed with the mods' scripts
// that choose it, in the order of the chain, and so is every file of the game
// folder that a mod's script chooses. The scripts the module would leave out
// are listed with why.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "compiler/script_compiler.h"
#include "intercept/intercept.h"
#include "intercept/script_chain.h"
#include "intercept/script_contract.h"
#include "mod_folders.h"
#include "say.h"
#include "script_file.h"
#include "script_runner.h"
#include "shell/overlay_list.h"

namespace {

const char kUsage[] =
    "usage: brix mods [--script SCRIPT] [--tsv] GAMEDIR [MODDIR ...]\n"
    "       brix mods [--script SCRIPT] [--tsv] --cmdline \"GAME.EXE MODDIR ...\" GAMEDIR\n"
    "  lists every file of the mod folders with the folder it is served from\n";

struct ModFile {
    std::string relative;      // spelled as in the folder that serves it
    std::vector<int> folders;  // positions in the lookup order, the server first; none:
                               // the game folder's file, which a mod's script chooses
    bool in_game = false;
    std::string rewritten_by;  // the modify function, or empty
    // The mods' scripts that choose it, in chain order: the folder's position
    // and the modify function.
    std::vector<std::pair<int, std::string>> chosen_by;
};

// What the chain's links choose for `host_path`: the module's script's (the
// last link's) function, and the mods' scripts' in chain order.
void ask_links(const std::vector<ChainLink>& links, const std::vector<int>& positions,
               const std::string& host_path, ModFile* file) {
    std::vector<ChainStep> steps(links.size());
    const std::string path = host_path;  // a buffer of its own, like the host's argument
    ask_chain(links.data(), static_cast<int>(links.size()), path.c_str(), steps.data());
    for (size_t i = 0; i < links.size(); ++i) {
        const ChainStep& step = steps[i];
        if (step.modify == 0) continue;
        const char* name = nullptr;
        for (const SymbolEntry* entry = links[i].call.compiler->code_symbols;
             entry != nullptr && entry->name != nullptr && name == nullptr; ++entry) {
            if (entry->address == step.modify) name = entry->name;
        }
        char address[16];
        std::snprintf(address, sizeof address, "0x%08lx", static_cast<unsigned long>(step.modify));
        const std::string function = name != nullptr ? name : address;
        if (i + 1 == links.size()) {
            file->rewritten_by = function;
        } else {
            file->chosen_by.emplace_back(positions[i], function);
        }
    }
}

// ", rewritten by ..." of a file's text line: the mods' scripts in chain
// order, then the module's script's function.
std::string rewritten_text(const ModFile& file) {
    if (file.chosen_by.empty()) {
        return file.rewritten_by.empty() ? "" : ", rewritten by " + file.rewritten_by;
    }
    std::string text = ", rewritten by";
    for (size_t i = 0; i < file.chosen_by.size(); ++i) {
        text += std::string(i == 0 ? " " : ", ") + "mod " +
                std::to_string(file.chosen_by[i].first + 1) + "'s " + file.chosen_by[i].second;
    }
    if (!file.rewritten_by.empty()) text += ", then " + file.rewritten_by;
    return text;
}

// The mods' scripts after the script's line: those in the chain, in its
// order, and those left out with why.
void print_mod_scripts(const ModScripts& mods) {
    std::string in_chain;
    std::string left_out;
    for (const auto& mod : mods.all()) {
        const std::string line = "  " + std::to_string(mod->folder + 1) + " " + mod->path;
        if (mod->usable) {
            in_chain += line + "\n";
            continue;
        }
        left_out += line + ": ";
        if (mod->line > 0) left_out += "line " + std::to_string(mod->line) + ": ";
        left_out += mod->problem + "\n";
    }
    std::printf("mod scripts, run in this order before the script:%s\n%s",
                in_chain.empty() ? " none" : "", in_chain.c_str());
    if (!left_out.empty()) std::printf("mod scripts left out:\n%s", left_out.c_str());
}

// Every file below `root`\`relative` (relative: "" or ending in '\'). A path of
// MAX_PATH bytes or more is left out: the module never opens such a candidate.
void list_files(const std::string& root, const std::string& relative,
                std::vector<std::string>* files) {
    WIN32_FIND_DATAA found;
    const std::string pattern = root + "\\" + relative + "*";
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string path = relative + name;
        if (root.size() + 1 + path.size() >= MAX_PATH) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(root, path + "\\", files);
        } else {
            files->push_back(path);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void print_text(const std::string& game, const char* script_name,
                const std::vector<ModFolder>& folders, const ModScripts& mods,
                const std::vector<ModFile>& files) {
    std::printf("game folder: %s\n", game.c_str());
    std::printf("mod folders, searched in this order:%s\n", folders.empty() ? " none" : "");
    for (size_t i = 0; i < folders.size(); ++i) {
        std::printf("  %zu %s%s\n", i + 1, folders[i].path.c_str(),
                    folders[i].exists ? "" : " (does not exist)");
    }
    std::printf("script: %s\n", script_name);
    if (mods.any()) print_mod_scripts(mods);
    std::printf("\n");
    int replaced = 0;
    int overlapping = 0;
    for (const ModFile& file : files) {
        if (file.folders.empty()) {
            std::printf("%s: from the game folder%s\n", file.relative.c_str(),
                        rewritten_text(file).c_str());
            continue;
        }
        std::string line = file.relative + ": from " + std::to_string(file.folders[0] + 1);
        if (file.folders.size() > 1) {
            line += ", hides";
            for (size_t i = 1; i < file.folders.size(); ++i) {
                line += " " + std::to_string(file.folders[i] + 1);
            }
            ++overlapping;
        }
        if (file.in_game) {
            line += ", replaces the game's copy";
            ++replaced;
        }
        line += rewritten_text(file);
        std::printf("%s\n", line.c_str());
    }
    if (!files.empty()) std::printf("\n");
    std::printf("summary:\n");
    std::string idle;
    for (size_t i = 0; i < folders.size(); ++i) {
        const ModFolder& f = folders[i];
        if (!f.exists) {
            std::printf("  %zu: does not exist\n", i + 1);
        } else {
            const int hidden = f.files - f.serves;
            std::printf("  %zu: %s, serves %d%s\n", i + 1, plural(f.files, "file", "files").c_str(),
                        f.serves,
                        hidden > 0 ? (", " + std::to_string(hidden) + " hidden").c_str() : "");
        }
        if (f.serves == 0) idle += " " + std::to_string(i + 1);
    }
    std::printf("files that replace the game's copy: %d\n", replaced);
    std::printf("files in more than one mod folder: %d\n", overlapping);
    std::printf("mod folders that serve nothing:%s\n", idle.empty() ? " none" : idle.c_str());
}

// With mods' scripts, a sixth column names them in chain order, each as
// FOLDER>FUNCTION, separated by '|'; the scripts left out are told on
// standard error.
void print_tsv(const std::vector<ModFolder>& folders, const ModScripts& mods,
               const std::vector<ModFile>& files) {
    std::printf("file\tfrom\thides\tgame\trewritten_by%s\n", mods.any() ? "\tmod_scripts" : "");
    for (const ModFile& file : files) {
        std::string hides;
        for (size_t i = 1; i < file.folders.size(); ++i) {
            if (i > 1) hides += "|";
            hides += folders[file.folders[i]].path;
        }
        std::string chosen_by;
        for (const auto& choice : file.chosen_by) {
            if (!chosen_by.empty()) chosen_by += "|";
            chosen_by += folders[static_cast<size_t>(choice.first)].path + ">" + choice.second;
        }
        std::printf("%s\t%s\t%s\t%s\t%s%s\n", file.relative.c_str(),
                    file.folders.empty() ? "" : folders[file.folders[0]].path.c_str(),
                    hides.c_str(), file.in_game ? "yes" : "no", file.rewritten_by.c_str(),
                    mods.any() ? ("\t" + chosen_by).c_str() : "");
    }
    for (const auto& mod : mods.all()) {
        if (mod->usable) continue;
        say(stderr, "brix: %s:%d: %s (the module leaves this script out)\n", mod->path.c_str(),
            mod->line, mod->problem.c_str());
    }
}

}  // namespace

int cmd_mods(int argc, char** argv) {
    const char* script_path = nullptr;
    const char* command_line = nullptr;
    bool tsv = false;
    std::vector<char*> paths;
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        char* arg = argv[i];
        const bool is_option = !options_ended && arg[0] == '-' && arg[1] == '-';
        if (is_option && arg[2] == '\0') {
            options_ended = true;
        } else if (is_option && std::strcmp(arg, "--tsv") == 0) {
            tsv = true;
        } else if (is_option && std::strcmp(arg, "--script") == 0 && i + 1 < argc &&
                   script_path == nullptr) {
            script_path = argv[++i];
        } else if (is_option && std::strcmp(arg, "--cmdline") == 0 && i + 1 < argc &&
                   command_line == nullptr) {
            command_line = argv[++i];
        } else if (is_option) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty() || (command_line != nullptr && paths.size() > 1)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string game_folder;
    if (!game_folder_of(paths[0], &game_folder)) {
        say(stderr, "brix: '%s' is not a folder\n", paths[0]);
        return kExitUsage;
    }

    ScriptCompiler compiler;
    CheckedScript script(&compiler);
    int status = compile_serving_script(&script, script_path, false);
    if (status != kExitOk) {
        compiler.release();
        return status;
    }
    const char* script_name = script.name();

    const std::string line =
        command_line != nullptr
            ? std::string(command_line)
            : command_line_of(paths.data() + 1, static_cast<int>(paths.size()) - 1);
    std::vector<ModFolder> folders = read_mod_folders(line, game_folder);
    const ModScripts mods(folders);
    std::vector<ChainLink> links = mods.chain(folders, &compiler);
    std::vector<int> positions;
    for (const auto& mod : mods.all()) {
        if (mod->usable) positions.push_back(mod->folder);
    }

    std::map<std::wstring, ModFile> by_name;
    for (size_t position = 0; position < folders.size(); ++position) {
        ModFolder& folder = folders[position];
        if (!folder.exists) continue;
        std::vector<std::string> listed;
        list_files(folder.path, "", &listed);
        folder.files = static_cast<int>(listed.size());
        for (const std::string& relative : listed) {
            // A mod's script is no file of the game's.
            if (mods.any() && lstrcmpiA(relative.c_str(), kModScriptFile) == 0) {
                --folder.files;
                continue;
            }
            ModFile& file = by_name[folded(relative)];
            if (file.folders.empty()) {
                file.relative = relative;
                ++folder.serves;
            }
            file.folders.push_back(static_cast<int>(position));
        }
    }
    // The game folder's own files, for the mods' scripts that choose them.
    std::vector<std::string> game_files;
    if (links.size() > 1) list_files(game_folder, "", &game_files);

    std::vector<ModFile> files;
    struct Asking {
        const std::vector<ChainLink>* links;
        const std::vector<int>* positions;
        const std::string* game_folder;
        const std::vector<std::string>* game_files;
        std::map<std::wstring, ModFile>* by_name;
        std::vector<ModFile>* files;
    } asking = {&links, &positions, &game_folder, &game_files, &by_name, &files};
    run_watched(
        mods.watched(&script), 0,
        [](void* context) {
            Asking& a = *static_cast<Asking*>(context);
            for (const std::string& relative : *a.game_files) {
                const std::wstring key = folded(relative);
                if (a.by_name->count(key) != 0) continue;
                ModFile file;
                file.relative = relative;
                file.in_game = true;
                ask_links(*a.links, *a.positions, relative, &file);
                if (!file.chosen_by.empty()) (*a.by_name)[key] = file;
            }
            for (auto& entry : *a.by_name) {
                ModFile& file = entry.second;
                if (!file.folders.empty()) {
                    file.in_game = is_file(*a.game_folder + "\\" + file.relative);
                    ask_links(*a.links, *a.positions, file.relative, &file);
                }
                a.files->push_back(file);
            }
        },
        &asking);

    if (tsv) {
        print_tsv(folders, mods, files);
    } else {
        print_text(game_folder, script_name, folders, mods, files);
    }
    compiler.release();
    return kExitOk;
}
