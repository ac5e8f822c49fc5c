#include "mod_folders.h"

#include <windows.h>

#include "intercept/intercept.h"
#include "intercept/script_contract.h"
#include "shell/overlay_list.h"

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

bool game_folder_of(const char* path, std::string* folder) {
    char game[MAX_PATH];
    const DWORD length = GetFullPathNameA(path, MAX_PATH, game, nullptr);
    if (length == 0 || length >= MAX_PATH || !is_folder(game)) return false;
    // "Z:\game\" and "Z:\game" are one folder; a drive's root keeps its '\'.
    *folder = game;
    if (folder->size() > 3 && folder->back() == '\\' &&
        CharPrevA(game, game + folder->size()) == game + folder->size() - 1) {
        folder->pop_back();
    }
    return true;
}

ModScripts::ModScripts(const std::vector<ModFolder>& folders) {
    // The lookup order holds the last-named folder first; the chain runs
    // from the first-named.
    for (int position = static_cast<int>(folders.size()) - 1; position >= 0; --position) {
        const ModFolder& folder = folders[static_cast<size_t>(position)];
        std::string path = folder.path;
        if (path.empty() || path.back() != '\\') path += "\\";
        path += kModScriptFile;
        if (!folder.exists || path.size() >= MAX_PATH || !is_file(path)) continue;
        auto mod = std::make_unique<ModScriptFile>();
        mod->folder = position;
        mod->path = path;
        mod->script = std::make_unique<CheckedScript>(&mod->compiler);
        mod->script->confine();
        const CompileOutcome outcome = mod->script->load(path.c_str());
        ScriptCompiler& compiler = mod->compiler;
        if (outcome == CompileOutcome::kUnreadable) {
            mod->problem = "cannot read the file";
        } else if (outcome == CompileOutcome::kFailed) {
            mod->line = compiler.error_line();
            mod->problem = compiler.error_message();
        } else if (compiler.undefined_names[0] != nullptr) {
            const std::string name = compiler.undefined_names[0];
            mod->line = mod->script->analysis().first_use_line(name);
            mod->problem = "undefined name '" + name + "'";
        } else if (compiler.find_symbol(kChooseEntryName) == 0) {
            mod->problem =
                std::string("no function '") + kChooseEntryName + "' (the module calls it)";
        } else {
            mod->usable = true;
        }
        scripts_.push_back(std::move(mod));
    }
}

ModScripts::~ModScripts() {
    for (const auto& mod : scripts_) mod->compiler.release();
}

std::vector<ChainLink> ModScripts::chain(const std::vector<ModFolder>& folders,
                                         ScriptCompiler* serving) const {
    std::vector<ChainLink> links;
    for (const auto& mod : scripts_) {
        if (!mod->usable) continue;
        links.push_back(ChainLink{{nullptr, nullptr, &mod->compiler},
                                  folders[static_cast<size_t>(mod->folder)].path.c_str()});
    }
    links.push_back(ChainLink{{nullptr, nullptr, serving}, nullptr});
    return links;
}

std::vector<const CheckedScript*> ModScripts::watched(const CheckedScript* serving) const {
    std::vector<const CheckedScript*> scripts;
    for (const auto& mod : scripts_) {
        if (mod->usable) scripts.push_back(mod->script.get());
    }
    scripts.push_back(serving);
    return scripts;
}
