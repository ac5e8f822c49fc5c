/*
 * Lets calls into the compiled script through one at a time and switches the script off at its
 * first fault. serve_file and destroy_content reach call_serialised through the ScriptCall made
 * here; it takes the lock, looks at the switch-off flag, then runs the function contained.
 * open_script_calls has to come first for the lock and containment to be in force.
 */
#include "intercept/script_bridge.h"

#include <windows.h>

#include "compiler/script_compiler.h"
#include "compiler/script_faults.h"
#include "intercept/activity_log.h"
#include "intercept/intercept.h"

namespace {

CRITICAL_SECTION g_script_lock;
bool g_script_calls_open = false;
volatile bool g_switched_off = false;

class ScriptTurn {
  public:
    // The choice is kept in locked_ so that the destructor leaves the section only if it was
    // entered; before open_script_calls there is no initialised section to enter.
    ScriptTurn() : locked_(g_script_calls_open) {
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

bool call_serialised(void*, const char* entry, uintptr_t function, const uint32_t* args, int count,
                     uint32_t* result, ScriptFault* fault) {
    ScriptTurn turn;
    // Checked under the lock: a call that waited while another faulted must
    // not run the script after all.
    ScriptCompiler* compiler = g_script_compiler;
    // A skipped call counts as returned with 0, which serve_file takes as no function chosen and
    // rewrite_chosen as no content.
    if (g_switched_off || compiler == nullptr) {
        *result = 0;
        return true;
    }
    if (call_contained(compiler, function, args, count, result, fault)) return true;
    // Set while the lock is still held, so a call waiting for its turn finds it.
    g_switched_off = true;
    if (g_log_enabled) {
        log_script_fault(entry, script_function_holding(*compiler, fault->address),
                         fault->image_offset, fault->code);
    }
    return false;
}

}  // namespace

void open_script_calls() {
    if (g_script_calls_open) return;
    InitializeCriticalSection(&g_script_lock);
    // Raised only after the section is initialised, because ScriptTurn enters it as soon as this
    // is true.
    g_script_calls_open = true;
    g_switched_off = false;
    // Without containment (the handler cannot be installed) faults end the
    // process as they would without the module; everything else still works.
    start_containing_script_faults();
}

void close_script_calls() {
    if (!g_script_calls_open) return;
    stop_containing_script_faults();
    g_script_calls_open = false;
    DeleteCriticalSection(&g_script_lock);
}

ScriptCall module_script_call() {
    return ScriptCall{call_serialised, nullptr, g_script_compiler};
}

bool script_switched_off() {
    return g_switched_off;
}

void release_content(uint8_t* buffer) {
    if (buffer == nullptr || g_switched_off) return;
    ScriptFault fault;
    destroy_content(module_script_call(), buffer, &fault);
}
