#include "intercept/script_bridge.h"

#include "compiler/script_compiler.h"
#include "intercept/intercept.h"

namespace {

uintptr_t script_function(const char* name) {
    return g_script_compiler != nullptr ? g_script_compiler->find_symbol(name) : 0;
}

}  // namespace

uintptr_t ask_modify_function(const char* path) {
    const uintptr_t is_mod_text_file = script_function("IsModTextFile");
    if (is_mod_text_file == 0) return 0;
    return call_compiled(g_script_compiler, is_mod_text_file, path);
}

uintptr_t call_modify_function(uintptr_t modify, uint8_t* content, uint32_t size, uintptr_t* end,
                               const char* path) {
    if (modify == 0 || g_script_compiler == nullptr) return 0;
    return call_compiled(g_script_compiler, modify, content, size, end, path);
}

void release_content(uint8_t* buffer) {
    if (buffer == nullptr) return;
    const uintptr_t destroy = script_function("Destroy");
    if (destroy == 0) return;
    call_compiled(g_script_compiler, destroy, buffer);
}
