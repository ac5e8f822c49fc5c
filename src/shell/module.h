#pragma once
// The module's attach and detach sequences, run by DllMain. Each step of the
// attach either succeeds or shows its message and stops the sequence; the
// detach releases whatever exists, in the reverse order of need.

#include <windows.h>

// TRUE for DllMain when every attach step succeeded.
bool module_attach(HINSTANCE module);
void module_detach();
