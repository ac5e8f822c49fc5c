#pragma once
// The game folder and its mod folders as brix mods and brix rewrite read
// them: the mod folders from a command line with the module's own parser
// (quoting, order, a relative folder taken from the game folder), and the
// script of each mod folder compiled as the module compiles it at start-up
// (confined, a compiler of its own, left out for the same reasons).

#include <memory>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "intercept/script_chain.h"
#include "script_file.h"

struct ModFolder {
    std::string path;  // as the module holds it
    bool exists = false;
    int files = 0;   // files in the folder
    int serves = 0;  // of them, served from this folder
};

// The key under which two spellings of one name meet, as the module's
// listings of the mod folders match them.
std::wstring folded(const std::string& name);
bool is_folder(const std::string& path);
bool is_file(const std::string& path);

// The full path of the folder `path`, without a trailing '\' (a drive's root
// keeps it); false when it is no folder.
bool game_folder_of(const char* path, std::string* folder);

// The command line that MODDIR arguments stand for: each quoted, as a
// shortcut would hold them.
std::string command_line_of(char** folders, int count);

// The mod folders of `command_line` in the module's lookup order, the last
// named first.
std::vector<ModFolder> read_mod_folders(const std::string& command_line, const std::string& game);

// The name of a mod's script at the root of its folder.
constexpr char kModScriptFile[] = "_vesk2.brx";

// One mod folder's script, compiled confined.
struct ModScriptFile {
    int folder;        // its position in the lookup order
    std::string path;  // the script file
    ScriptCompiler compiler{};
    std::unique_ptr<CheckedScript> script;
    bool usable = false;
    int line = 0;         // why it is left out: the line (0: none)
    std::string problem;  // and what is wrong, as the module says it
};

// The scripts of the mod folders that have one, in command-line order (the
// order of the chain); each is released by its destructor.
class ModScripts {
  public:
    explicit ModScripts(const std::vector<ModFolder>& folders);
    ~ModScripts();
    ModScripts(const ModScripts&) = delete;
    ModScripts& operator=(const ModScripts&) = delete;

    const std::vector<std::unique_ptr<ModScriptFile>>& all() const { return scripts_; }
    bool any() const { return !scripts_.empty(); }
    // The chain of the usable ones, then `serving` (the module's own script).
    std::vector<ChainLink> chain(const std::vector<ModFolder>& folders,
                                 ScriptCompiler* serving) const;
    // The usable scripts and `serving`, for run_watched to name a fault in any.
    std::vector<const CheckedScript*> watched(const CheckedScript* serving) const;

  private:
    std::vector<std::unique_ptr<ModScriptFile>> scripts_;
};
