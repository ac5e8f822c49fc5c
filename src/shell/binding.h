#pragma once
// Binding of the wrapped library: the forward slots the export stubs jump
// through, the text buffer of the two filtered exports, and the attach and
// detach steps that fill and empty them.

#include <windows.h>

#include "shell/export_table.h"

extern "C" {
// What GetProcAddress gave for each forwarded name, null included; the
// order of VESK2_FORWARDED_EXPORTS. Read by the stubs in forward_stubs.S.
extern void* g_forward_slots[VESK2_FORWARD_SLOT_COUNT];
}

// Result of LoadLibraryA for the wrapped library; null until loaded.
extern HMODULE g_wrapped_library;

// The names handed to GetProcAddress, in slot order.
extern const char* const kForwardNames[VESK2_FORWARD_SLOT_COUNT];

// Attach: checks that the library of string 100 is loaded, loads the wrapped
// library named by string 101, fills every slot and opens the text buffers
// (text_buffers.h).
// False after a message has been shown; what was done stays for the detach.
bool bind_wrapped_library(HINSTANCE module);

// Detach: unload the wrapped library (FreeLibrary is called with the stored
// handle, even null). The slots stay.
void unload_wrapped_library();
