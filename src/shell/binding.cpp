#include "shell/binding.h"

#include "shell/messages.h"
#include "shell/text_buffers.h"

extern "C" {
void* g_forward_slots[VESK2_FORWARD_SLOT_COUNT];
}

HMODULE g_wrapped_library;

#define VESK2_SLOT_NAME(slot, name, ordinal, kind, argument) #name,
const char* const kForwardNames[VESK2_FORWARD_SLOT_COUNT] = {
    VESK2_FORWARDED_EXPORTS(VESK2_SLOT_NAME)};
#undef VESK2_SLOT_NAME

namespace {

// String table ids of the module's resources.
constexpr UINT kSystemLibraryString = 100;   // "KERNEL32.dll"
constexpr UINT kWrappedLibraryString = 101;  // "_vesk.org.dll"
constexpr int kNameBufferSize = MAX_PATH;

// LoadStringA leaves the buffer alone when the string is missing; an empty
// name then fails the look-up below like any absent library.
void load_name(HINSTANCE module, UINT id, char* name) {
    name[0] = '\0';
    LoadStringA(module, id, name, kNameBufferSize);
}

}  // namespace

bool bind_wrapped_library(HINSTANCE module) {
    char name[kNameBufferSize];

    load_name(module, kSystemLibraryString, name);
    if (GetModuleHandleA(name) == nullptr) {
        show_formatted_message(kMessageNotLoaded, name);
        return false;
    }

    load_name(module, kWrappedLibraryString, name);
    g_wrapped_library = LoadLibraryA(name);
    if (g_wrapped_library == nullptr) {
        show_formatted_message(kMessageCannotLoad, name);
        return false;
    }

    // A missing name leaves its slot null; the stub then refuses to jump.
    for (int slot = 0; slot < VESK2_FORWARD_SLOT_COUNT; ++slot) {
        g_forward_slots[slot] =
            reinterpret_cast<void*>(GetProcAddress(g_wrapped_library, kForwardNames[slot]));
    }

    if (!open_text_buffers()) {
        show_formatted_message(kMessageNoMemory, VESK2_TEXT_BUFFER_SIZE);
        return false;
    }
    return true;
}

void unload_wrapped_library() {
    FreeLibrary(g_wrapped_library);
    g_wrapped_library = nullptr;
}
