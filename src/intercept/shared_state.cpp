// The state the start-up fills before the host's first open.
#include "intercept/intercept.h"

char g_base_directory[MAX_PATH];
OverlayDir* g_overlay_dirs = nullptr;
ScriptCompiler* g_script_compiler = nullptr;
