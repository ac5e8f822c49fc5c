#pragma once
// The mods' scripts at start-up: `_vesk2.brx` at the root of a mod folder is
// that mod's script. After the module's own script, the script of every mod
// folder is compiled in command-line order, each confined and in a compiler
// of its own; a script that does not compile, leaves a name undefined or
// lacks IsModTextFile is left out, and one message tells the player of all
// that were. The rest go to the file interception's chain (script_bridge.h).

#include "intercept/intercept.h"

// Compiles the scripts of the folders in `mod_folders` (the overlay list, the
// last-named folder first) and hands those the module can use to the file
// interception. Needs the file table. Never fails the start-up.
void compile_mod_scripts(const OverlayDir* mod_folders);

// The log's lines for the mods' scripts (after its header): the scripts in
// the chain in order, and those left out with why. Nothing when no mod folder
// has a script.
void log_mod_scripts();

// Detach, after the file table: releases and frees the mods' compilers.
void free_mod_scripts();
