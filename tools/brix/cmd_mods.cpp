// brix mods [--script S] [--cmdline TEXT] [--tsv] GAMEDIR [MODDIR ...]: which
// mod folder serves each file, before the game is started. The mod folders are
// read as the module reads the game's command line (the module's own parser:
// quoting, order, a relative folder taken from the game folder); every file in
// them is listed with the folder the module opens it from, the folders it
// hides, whether the game folder has it too, and the script's modify function
// for it under the game's path. Names compare as the system compares file
// names: case folded in UTF-16, a double-byte character taken whole.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "compiler/script_compiler.h"
#include "intercept/intercept.h"
#include "intercept/script_contract.h"
#include "say.h"
#include "script_file.h"
#include "script_runner.h"
#include "shell/overlay_list.h"

namespace {

const char kUsage[] =
    "usage: brix mods [--script SCRIPT] [--tsv] GAMEDIR [MODDIR ...]\n"
    "       brix mods [--script SCRIPT] [--tsv] --cmdline \"GAME.EXE MODDIR ...\" GAMEDIR\n"
    "  lists every file of the mod folders with the folder it is served from\n";

struct ModFolder {
    std::string path;  // as the module holds it
    bool exists = false;
    int files = 0;   // files in the folder
    int serves = 0;  // of them, served from this folder
};

struct ModFile {
    std::string relative;      // spelled as in the folder that serves it
    std::vector<int> folders;  // positions in the lookup order, the server first
    bool in_game = false;
    std::string rewritten_by;  // the modify function, or empty
};

// The key under which two spellings of one name meet, as the module's listings
// of the mod folders match them: UTF-16 from the ANSI code page, each unit
// folded by the system's upper-case table (the one its file names and its
// case-insensitive ordinal comparison use).
std::wstring folded(const std::string& name) {
    using Upcase = WCHAR(WINAPI*)(WCHAR);
    static const Upcase upcase = reinterpret_cast<Upcase>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlUpcaseUnicodeChar")));
    const int n =
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0], n);
    if (upcase != nullptr) {
        for (wchar_t& c : wide) c = upcase(c);
    } else if (n > 0) {
        CharUpperBuffW(&wide[0], static_cast<DWORD>(n));
    }
    return wide;
}

bool is_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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

// The command line that the MODDIR arguments stand for: each quoted, as a
// shortcut would hold them (no Windows name holds a double quote).
std::string command_line_of(char** folders, int count) {
    std::string line = "game.exe";
    for (int i = 0; i < count; ++i) line += std::string(" \"") + folders[i] + "\"";
    return line;
}

// The mod folders in the module's lookup order, the last named first.
std::vector<ModFolder> read_mod_folders(const std::string& command_line, const std::string& game) {
    OverlayDir* head = nullptr;
    size_t failed_size = 0;
    build_overlay_list(command_line.c_str(), &head, &failed_size);
    anchor_overlay_list(&head, game.c_str());
    std::vector<ModFolder> folders;
    for (const OverlayDir* node = head; node != nullptr; node = node->next) {
        ModFolder folder;
        folder.path = node->path;
        folder.exists = is_folder(folder.path);
        folders.push_back(folder);
    }
    free_overlay_list(&head);
    return folders;
}

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void print_text(const std::string& game, const char* script_name,
                const std::vector<ModFolder>& folders, const std::vector<ModFile>& files) {
    std::printf("game folder: %s\n", game.c_str());
    std::printf("mod folders, searched in this order:%s\n", folders.empty() ? " none" : "");
    for (size_t i = 0; i < folders.size(); ++i) {
        std::printf("  %zu %s%s\n", i + 1, folders[i].path.c_str(),
                    folders[i].exists ? "" : " (does not exist)");
    }
    std::printf("script: %s\n\n", script_name);
    int replaced = 0;
    int overlapping = 0;
    for (const ModFile& file : files) {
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
        if (!file.rewritten_by.empty()) line += ", rewritten by " + file.rewritten_by;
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

void print_tsv(const std::vector<ModFolder>& folders, const std::vector<ModFile>& files) {
    std::printf("file\tfrom\thides\tgame\trewritten_by\n");
    for (const ModFile& file : files) {
        std::string hides;
        for (size_t i = 1; i < file.folders.size(); ++i) {
            if (i > 1) hides += "|";
            hides += folders[file.folders[i]].path;
        }
        std::printf("%s\t%s\t%s\t%s\t%s\n", file.relative.c_str(),
                    folders[file.folders[0]].path.c_str(), hides.c_str(),
                    file.in_game ? "yes" : "no", file.rewritten_by.c_str());
    }
}

// The script's modify function for `host_path`, by name; empty for none.
std::string modify_function_for(ScriptCompiler* compiler, const std::string& host_path) {
    const uintptr_t choose = compiler->find_symbol(kChooseEntryName);
    const std::string path = host_path;  // a buffer of its own, like the host's argument
    const uintptr_t modify = call_compiled(compiler, choose, path.c_str());
    if (modify == 0) return "";
    for (const SymbolEntry* entry = compiler->code_symbols;
         entry != nullptr && entry->name != nullptr; ++entry) {
        if (entry->address == modify) return entry->name;
    }
    char address[16];
    std::snprintf(address, sizeof address, "0x%08lx", static_cast<unsigned long>(modify));
    return address;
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
    char game[MAX_PATH];
    const DWORD length = GetFullPathNameA(paths[0], MAX_PATH, game, nullptr);
    if (length == 0 || length >= MAX_PATH || !is_folder(game)) {
        say(stderr, "brix: '%s' is not a folder\n", paths[0]);
        return kExitUsage;
    }
    // "Z:\game\" and "Z:\game" are one folder; a drive's root keeps its '\'.
    std::string game_folder = game;
    if (game_folder.size() > 3 && game_folder.back() == '\\' &&
        CharPrevA(game, game + game_folder.size()) == game + game_folder.size() - 1) {
        game_folder.pop_back();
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

    std::map<std::wstring, ModFile> by_name;
    for (size_t position = 0; position < folders.size(); ++position) {
        ModFolder& folder = folders[position];
        if (!folder.exists) continue;
        std::vector<std::string> listed;
        list_files(folder.path, "", &listed);
        folder.files = static_cast<int>(listed.size());
        for (const std::string& relative : listed) {
            ModFile& file = by_name[folded(relative)];
            if (file.folders.empty()) {
                file.relative = relative;
                ++folder.serves;
            }
            file.folders.push_back(static_cast<int>(position));
        }
    }
    std::vector<ModFile> files;
    struct Asking {
        ScriptCompiler* compiler;
        const std::string* game_folder;
        std::map<std::wstring, ModFile>* by_name;
        std::vector<ModFile>* files;
    } asking = {&compiler, &game_folder, &by_name, &files};
    run_watched(
        script, 0,
        [](void* context) {
            Asking& a = *static_cast<Asking*>(context);
            for (auto& entry : *a.by_name) {
                ModFile& file = entry.second;
                file.in_game = is_file(*a.game_folder + "\\" + file.relative);
                file.rewritten_by = modify_function_for(a.compiler, file.relative);
                a.files->push_back(file);
            }
        },
        &asking);
    compiler.release();

    if (tsv) {
        print_tsv(folders, files);
    } else {
        print_text(game_folder, script_name, folders, files);
    }
    return kExitOk;
}
