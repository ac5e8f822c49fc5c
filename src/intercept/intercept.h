#pragma once
// The file interception as the module shell sees it: the state the start-up
// fills, the virtual file table's life, and the import redirection.
// i386 Windows only.

#include <windows.h>

#include <cstdint>

class LineTable;
class ScriptCompiler;

// One overlay directory; the head of the list holds the last command-line argument.
struct OverlayDir {
    char* path;  // 260-byte block, NUL-terminated
    OverlayDir* next;
};

// Makes the overlay directory in `path` (a MAX_PATH block) absolute, once, so
// that a later change of the current directory cannot move it: '/' becomes
// '\', and a relative path is joined to `base` and canonicalised. False, with
// `path` unchanged, when the joined path does not fit in MAX_PATH bytes. With an
// empty `base` a relative path stays relative.
bool anchor_overlay_dir(char* path, const char* base);

// Drops what was learnt of the overlay directories' contents; the next
// request learns it anew. The detach calls it, and so does whoever replaces
// the overlay list.
void forget_overlay_listings();

// State shared with the start-up, which fills it before the host's first open.
extern char g_base_directory[MAX_PATH];
extern OverlayDir* g_overlay_dirs;
extern ScriptCompiler* g_script_compiler;

// One mod's script as the start-up compiled it.
struct ModScript {
    ScriptCompiler* compiler;
    const char* mod_folder;  // as the overlay list holds it
    const LineTable* lines;  // its source lines for the log, or null
};

// The mods' scripts in command-line order, after create_file_table and
// before the host's first open; the caller keeps the array and what it points
// to until destroy_file_table. False (no mod script in the chain) when memory
// runs out.
bool set_mod_scripts(const ModScript* scripts, int count);

// The file `name` in the game folder (the base directory), canonicalised into
// `path`; false when there is no base directory or the path does not fit.
bool game_folder_file(const char* name, char (&path)[MAX_PATH]);

// The process-wide virtual file table, with the lock that serialises calls
// into the script and the containment of the script's faults
// (script_bridge.h). create: false (and no table) when the allocation fails.
// destroy: hands every open virtual file and every content the rewrite cache
// keeps to the script's Destroy (each once), frees the table, deletes both
// locks, ends the containment, leaves no table; needs the compiled script.
bool create_file_table();
bool destroy_file_table();

// One row of the redirection table: an imported function name and its replacement.
struct Redirection {
    const char* name;
    void* replacement;
};
// ReadFile, CloseHandle, CreateFileA, GetFileType, SetFilePointer, then a null row.
extern const Redirection kRedirectionTable[6];

// Points the import address table entries of `module` for `library`'s functions
// named in `table` at their replacements. True when the walk reached the end of
// the import descriptors (also when nothing matched); false for an image that is
// not a readable PE image with an import directory, or an entry that cannot be
// made writable.
bool redirect_imports(HMODULE module, const char* library, const Redirection* table);

// redirect_imports, with every entry it writes recorded with its former value.
// An entry for which no record can be had is not written (false).
bool take_over_imports(HMODULE module, const char* library, const Redirection* table);
// Writes the recorded entries back as they were, each that still holds what
// take_over_imports wrote, and forgets them: the detach of an unloaded module
// does it first, so that no call of the host leads into code that goes away.
void put_back_imports();

// The five replacements, with exactly the signatures of the functions they stand for.
HANDLE WINAPI vf_CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                             LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                             DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                             HANDLE hTemplateFile);
BOOL WINAPI vf_ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                        LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
DWORD WINAPI vf_SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                               DWORD dwMoveMethod);
DWORD WINAPI vf_GetFileType(HANDLE hFile);
BOOL WINAPI vf_CloseHandle(HANDLE hObject);

// For a thread that ends: a script call it never came back from (the script
// ended the thread) gives back the turn it holds, so that the other threads
// go on calling the scripts.
void end_thread_script_calls();
