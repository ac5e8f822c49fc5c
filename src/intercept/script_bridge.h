#pragma once
// How the file interception calls the compiled script.
//
// A script's globals are shared by every call, so the calls are serialised:
// one lock, separate from the file table's, is held for each call into the
// script and for nothing else. It is recursive, so a script whose call leads
// back into the file calls on the same thread does not wait for itself.
//
// A fault inside the script (script_faults.h) is contained: the call comes
// back as failed, the fault goes to the log when it is on, and the script is
// never called again in this run (its state can no longer be trusted), so no
// file is rewritten from then on. Files already served stay readable; their
// content is left to the process rather than handed to the broken Destroy.

#include <cstdint>

#include "intercept/serve_step.h"

// The lock's and the containment's life; made with the file table at attach
// and ended with it at detach. Before that, calls are neither serialised nor
// contained.
void open_script_calls();
void close_script_calls();

// The module's way into the script, for serve_file and destroy_content.
ScriptCall module_script_call();

// True once a fault has switched the script off.
bool script_switched_off();

// Destroy(buffer) for a non-null buffer. A script without Destroy keeps its
// buffers: the module cannot know how they were made, so it leaves them.
void release_content(uint8_t* buffer);
