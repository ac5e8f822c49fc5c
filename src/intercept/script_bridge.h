#pragma once
// The three questions the file interception puts to the compiled script. Each
// function is looked up by name on every call, as the script image may be
// replaced; a script that lacks one is never called through a null address.

#include <cstdint>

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
