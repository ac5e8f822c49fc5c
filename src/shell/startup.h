#pragma once
// The start-up steps after the binding: the script, the file interception and
// the directories. Each gives false after it has shown its message; what it
// made before failing stays for the detach.

#include <windows.h>

// Takes the process-wide compiler from the heap and compiles the module's
// script resource. A script that leaves names undefined, or that cannot be
// compiled, is refused: the compiler is released, freed and forgotten.
bool compile_script_resource(HINSTANCE module);

// Creates the virtual file table and points the host executable's KERNEL32
// file imports at the replacements.
bool take_over_file_calls();

// Records the current directory as the base directory and builds the overlay
// directory list from the host's command line.
bool record_directories();

// Detach: releases and frees the compiler, if any.
void free_script_compiler();
