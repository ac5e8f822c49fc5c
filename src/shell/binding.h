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
// VESK2_TEXT_BUFFER_SIZE bytes from the heap, uncleared; null when absent.
extern char* g_text_buffer;
}

// Result of LoadLibraryA for the wrapped library; null until loaded.
extern HMODULE g_wrapped_library;

// The names handed to GetProcAddress, in slot order.
extern const char* const kForwardNames[VESK2_FORWARD_SLOT_COUNT];

// Attach: checks that the library of string 100 is loaded, loads the wrapped
// library named by string 101, fills every slot and takes the text buffer.
// False after a message has been shown; what was done stays for the detach.
bool bind_wrapped_library(HINSTANCE module);

// Detach steps: free (and forget) the text buffer; unload the wrapped library
// (FreeLibrary is called with the stored handle, even null). The slots stay.
void free_text_buffer();
void unload_wrapped_library();
