#pragma once
// The three questions the file interception puts to the compiled script. Each
// function is looked up by name on every call, as the script image may be
// replaced; a script that lacks one is never called through a null address.
//
// A script's globals are shared by every call, so the calls are serialised:
// one lock, separate from the file table's, is held for each call into the
// script and for nothing else. It is recursive, so a script whose call leads
// back into the file calls on the same thread does not wait for itself.

#include <cstdint>

// The lock's life; made with the file table at attach and deleted with it at
// detach. Without it (before the start-up) calls are not serialised.
void open_script_lock();
void close_script_lock();

// IsModTextFile(path): the address of the modify function for the file, or 0
// when it is not to be rewritten (also when the script has no IsModTextFile,
// there is no compiled script, or the call cannot be set up).
uintptr_t ask_modify_function(const char* path);

// modify(content, size, &end, path): the start of the rewritten content, its
// end stored in *end; 0 when the script gave nothing or the call failed.
uintptr_t call_modify_function(uintptr_t modify, uint8_t* content, uint32_t size, uintptr_t* end,
                               const char* path);

// Destroy(buffer) for a non-null buffer. A script without Destroy keeps its
// buffers: the module cannot know how they were made, so it leaves them.
void release_content(uint8_t* buffer);
