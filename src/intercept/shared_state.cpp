// The state the start-up fills before the host's first open.
#include "intercept/intercept.h"
#include "intercept/overlay_lookup.h"

char g_base_directory[MAX_PATH];
OverlayDir* g_overlay_dirs = nullptr;
ScriptCompiler* g_script_compiler = nullptr;

bool game_folder_file(const char* name, char (&path)[MAX_PATH]) {
    path[0] = '\0';
    if (g_base_directory[0] == '\0') return false;
    return overlay_candidate(g_base_directory, name, path);
}
