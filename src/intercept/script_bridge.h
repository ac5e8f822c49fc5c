#pragma once
// How the file interception calls the compiled scripts: the module's own and
// the mods' (the chain, script_chain.h).
//
// A script's globals are shared by every call, so the calls into one script
// are serialised: each script has one lock, separate from the file table's,
// held for each call into it and for nothing else. Calls into different
// scripts may run at once, and no lock is held from one call to the next, so
// a chain never waits for a lock while holding another. The locks are
// recursive, so a script whose call leads back into the file calls on the
// same thread does not wait for itself.
//
// A fault inside a script (script_faults.h), or a confined script running too
// long, is contained: the call comes back as failed, the fault goes to the log
// when it is on, and that script is never called again in this run (its state
// can no longer be trusted): its step passes its input on, the other scripts
// go on. Files already served stay readable; their content is left to the
// process rather than handed to the broken Destroy.

#include <cstdint>

#include "intercept/intercept.h"
#include "intercept/script_chain.h"
#include "intercept/serve_step.h"

// The lock's and the containment's life; made with the file table at attach
// and ended with it at detach. Before that, calls are neither serialised nor
// contained.
void open_script_calls();
void close_script_calls();

int mod_script_count();

// The module's way into its own script, for serve_file and destroy_content.
ScriptCall module_script_call();

// The module's chain: the mods' scripts, then the module's own. Fills up to
// `room` links and gives how many there are.
int module_chain(ChainLink* links, int room);

// Which script made a content: kModuleScript, or a link of the chain that is a
// mod's script (maker_of(link)).
constexpr uint32_t kModuleScript = 0;
uint32_t maker_of(int link, int links);
// A content that is the block a serve step read into, which the module gives
// back to the heap itself (serve_step.h, module_frees).
constexpr uint32_t kFreedByModule = 0xFFFFFFFFu;

// True once a fault has switched the module's own script off.
bool script_switched_off();
// True once a fault has switched off the script of `link` of the chain.
bool link_switched_off(int link, int links);

// Destroy(buffer) of the script that made it, for a non-null buffer; back to
// the heap for kFreedByModule. A script
// without Destroy keeps its buffers: the module cannot know how they were
// made, so it leaves them; so does a script switched off.
void release_content(uint8_t* buffer, uint32_t maker = kModuleScript);
