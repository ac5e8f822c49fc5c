#include "intercept/script_bridge.h"

#include <windows.h>

#include "compiler/script_compiler.h"
#include "intercept/intercept.h"

namespace {

CRITICAL_SECTION g_script_lock;
bool g_script_lock_open = false;

class ScriptTurn {
  public:
    ScriptTurn() : locked_(g_script_lock_open) {
        if (locked_) EnterCriticalSection(&g_script_lock);
    }
    ~ScriptTurn() {
        if (locked_) LeaveCriticalSection(&g_script_lock);
    }
    ScriptTurn(const ScriptTurn&) = delete;
    ScriptTurn& operator=(const ScriptTurn&) = delete;

  private:
    bool locked_;
};

uintptr_t script_function(const char* name) {
    return g_script_compiler != nullptr ? g_script_compiler->find_symbol(name) : 0;
}

}  // namespace

void open_script_lock() {
    if (g_script_lock_open) return;
    InitializeCriticalSection(&g_script_lock);
    g_script_lock_open = true;
}

void close_script_lock() {
    if (!g_script_lock_open) return;
    g_script_lock_open = false;
    DeleteCriticalSection(&g_script_lock);
}

uintptr_t ask_modify_function(const char* path) {
    ScriptTurn turn;
    const uintptr_t is_mod_text_file = script_function("IsModTextFile");
    if (is_mod_text_file == 0) return 0;
    return call_compiled(g_script_compiler, is_mod_text_file, path);
}

uintptr_t call_modify_function(uintptr_t modify, uint8_t* content, uint32_t size, uintptr_t* end,
                               const char* path) {
    if (modify == 0 || g_script_compiler == nullptr) return 0;
    ScriptTurn turn;
    return call_compiled(g_script_compiler, modify, content, size, end, path);
}

void release_content(uint8_t* buffer) {
    if (buffer == nullptr) return;
    ScriptTurn turn;
    const uintptr_t destroy = script_function("Destroy");
    if (destroy == 0) return;
    call_compiled(g_script_compiler, destroy, buffer);
}
