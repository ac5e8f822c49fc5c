#include "shell/module.h"

#include "shell/binding.h"

bool module_attach(HINSTANCE module) {
    if (!bind_wrapped_library(module)) return false;
    return true;
}

void module_detach() {
    free_text_buffer();
    unload_wrapped_library();
}
