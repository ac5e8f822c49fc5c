#pragma once
// The start-up steps after the binding: the script, the file interception and
// the directories. Each gives false after it has shown its message; what it
// made before failing stays for the detach.

#include <windows.h>

// Records the current directory as the base directory, the game folder where
// the script beside the module and the log are looked for; starts the log when
// _vesk2.log is there.
bool record_base_directory();

// Takes the process-wide compiler from the heap and compiles _vesk2.brx from
// the game folder when it is there and the module can use it (it compiles,
// leaves no name undefined, defines IsModTextFile and Destroy); otherwise,
// after telling the player why a file that is there cannot be used, the
// module's script resource. An embedded script that leaves names undefined, or
// that cannot be compiled, is refused: the compiler is released, freed and
// forgotten.
bool compile_script(HINSTANCE module);

// Creates the virtual file table and points the host executable's KERNEL32
// file imports at the replacements.
bool take_over_file_calls();

// Builds the overlay directory list from the host's command line, anchored to
// the base directory, compiles the mods' scripts (mod_scripts.h) and writes
// the log's header.
bool record_overlay_directories();

// Detach: releases and frees the compilers, the module's and the mods', if any.
void free_script_compiler();
