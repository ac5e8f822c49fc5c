// The library entry. The C run-time entry point has set up the heap and the
// static objects before this runs, and tears them down after the detach.
#include <windows.h>

#include "compiler/script_faults.h"
#include "intercept/intercept.h"
#include "shell/module.h"
#include "shell/text_buffers.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            return module_attach(instance) ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            // At process exit (reserved not null) the other threads are gone,
            // perhaps in the middle of a call holding one of the module's
            // locks, and the memory goes with the process: nothing is freed,
            // nothing unloaded, the script is not called.
            if (reserved == nullptr) module_detach();
            return TRUE;
        case DLL_THREAD_DETACH:
            free_thread_text_buffer();
            end_thread_script_calls();
            release_thread_script_stack();
            return TRUE;
        default:
            return TRUE;
    }
}
