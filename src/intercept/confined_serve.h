#pragma once
// The serve step's part for a confined script (ScriptCompiler::confined):
// what it is handed is copied into its sandbox, what it gives back is checked
// to lie there and copied out, so that the callers of the serve step hold
// only module memory. A content of a confined script outside the step is
// always such a copy, from rt_malloc: destroy_content frees it itself, the
// script's Destroy having been given its own block already.
// i386 Windows only.

#include <cstdint>

#include "intercept/serve_step.h"

// IsModTextFile(a copy of host_path) for a confined script. False with
// *fault when it faulted; a sandbox with no room for the path chooses
// nothing (*modify 0).
bool choose_confined(const ScriptCall& script, const char* host_path, uint32_t* modify,
                     ScriptFault* fault);
// Steps 4 and 5 for a confined script on `served` (outcome kRewritten, the
// bytes in served.block).
Served modify_confined(const ScriptCall& script, const char* host_path, Served served);

// Shared by the two parts of the serve step (serve_step.cpp).
// Runs `function` through script.call, or else straight in the script's
// compiler, as plain or as confined code.
bool call_script(const ScriptCall& script, const char* entry, uintptr_t function,
                 const uint32_t* args, int count, uint32_t* result, ScriptFault* fault);
// `served` ended by a fault of the script in `entry`: no content.
Served faulted_step(Served served, const char* entry);
