/*
 * Carries calls into the compiled scripts, one at a time per script, and switches a script off
 * once a call into it faults. A ScriptCall pairs call_mod or call_serialised with its context;
 * either takes a ScriptTurn, tests the script's switch, runs call_contained and, on failure, sets
 * the switch and logs. open_script_calls has to come before set_mod_scripts, which otherwise
 * refuses any scripts, and close_script_calls frees the array that the links from module_chain
 * point into.
 */
#include "intercept/script_bridge.h"

#include <windows.h>

#include "compiler/line_table.h"
#include "compiler/script_compiler.h"
#include "compiler/script_faults.h"
#include "intercept/activity_log.h"
#include "intercept/intercept.h"
#include "runtime/heap.h"

namespace {

CRITICAL_SECTION g_script_lock;
bool g_script_calls_open = false;
volatile bool g_switched_off = false;

// A mod's script with its own lock and its own switch.
struct ModState {
    ModScript script;
    CRITICAL_SECTION lock;
    volatile bool switched_off;
};
// Links carry pointers into this array, so it is never replaced while g_mod_count is nonzero.
ModState* g_mods = nullptr;
int g_mod_count = 0;

// Holds a script's lock for one scope. The choice to lock is made once, in the constructor, so a
// turn begun before the locks were opened does not leave one it never entered.
class ScriptTurn {
  public:
    explicit ScriptTurn(CRITICAL_SECTION* lock) : lock_(g_script_calls_open ? lock : nullptr) {
        if (lock_ != nullptr) EnterCriticalSection(lock_);
    }
    ~ScriptTurn() {
        if (lock_ != nullptr) LeaveCriticalSection(lock_);
    }
    ScriptTurn(const ScriptTurn&) = delete;
    ScriptTurn& operator=(const ScriptTurn&) = delete;

  private:
    CRITICAL_SECTION* lock_;
};

bool call_mod(void* context, const char* entry, uintptr_t function, const uint32_t* args, int count,
              uint32_t* result, ScriptFault* fault) {
    ModState& mod = *static_cast<ModState*>(context);
    ScriptTurn turn(&mod.lock);
    // A thread that waited while another call faulted ends here. It gets success with a zero
    // result, so the one fault is not reported again.
    if (mod.switched_off) {
        *result = 0;
        return true;
    }
    if (call_contained(mod.script.compiler, function, args, count, result, fault)) return true;
    mod.switched_off = true;
    if (g_log_enabled) {
        const int line = mod.script.lines != nullptr && fault->image_offset != kOutsideImage
                             ? mod.script.lines->line_at(fault->image_offset)
                             : 0;
        log_mod_script_fault(mod.script.mod_folder, entry,
                             script_function_holding(*mod.script.compiler, fault->address), line,
                             fault->image_offset, fault->code);
    }
    return false;
}

bool call_serialised(void*, const char* entry, uintptr_t function, const uint32_t* args, int count,
                     uint32_t* result, ScriptFault* fault) {
    ScriptTurn turn(&g_script_lock);
    // Checked under the lock: a call that waited while another faulted must
    // not run the script after all.
    ScriptCompiler* compiler = g_script_compiler;
    if (g_switched_off || compiler == nullptr) {
        *result = 0;
        return true;
    }
    if (call_contained(compiler, function, args, count, result, fault)) return true;
    g_switched_off = true;
    if (g_log_enabled) {
        log_script_fault(entry, script_function_holding(*compiler, fault->address),
                         fault->image_offset, fault->code, g_mod_count != 0);
    }
    return false;
}

}  // namespace

void open_script_calls() {
    if (g_script_calls_open) return;
    // The lock must exist before the flag is set, because ScriptTurn enters it on the strength of
    // the flag alone.
    InitializeCriticalSection(&g_script_lock);
    g_script_calls_open = true;
    g_switched_off = false;
    // Without containment (the handler cannot be installed) faults end the
    // process as they would without the module; everything else still works.
    start_containing_script_faults();
}

void close_script_calls() {
    if (!g_script_calls_open) return;
    stop_containing_script_faults();
    // Cleared before the locks are deleted, so that a turn starting from here on enters none of
    // them.
    g_script_calls_open = false;
    DeleteCriticalSection(&g_script_lock);
    // The mods' locks lie inside g_mods and must be deleted before the array is freed.
    for (int i = 0; i < g_mod_count; ++i) DeleteCriticalSection(&g_mods[i].lock);
    heap_free(g_mods);
    g_mods = nullptr;
    g_mod_count = 0;
}

namespace {

// A critical section entered three times by one thread needs three leaves, hence the loop. The
// owner is compared first because leaving a section that another thread owns would corrupt it.
void give_back_turn(CRITICAL_SECTION* lock) {
    const uintptr_t self = GetCurrentThreadId();
    while (reinterpret_cast<uintptr_t>(lock->OwningThread) == self) LeaveCriticalSection(lock);
}

}  // namespace

void end_thread_script_calls() {
    if (!g_script_calls_open) return;
    give_back_turn(&g_script_lock);
    for (int i = 0; i < g_mod_count; ++i) give_back_turn(&g_mods[i].lock);
}

bool set_mod_scripts(const ModScript* scripts, int count) {
    // Asking for zero scripts succeeds in any state; a negative count, a second set or a call
    // before open_script_calls fails.
    if (!g_script_calls_open || g_mod_count != 0 || count <= 0) return count == 0;
    g_mods = static_cast<ModState*>(heap_alloc(sizeof(ModState) * static_cast<uint32_t>(count)));
    if (g_mods == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        g_mods[i].script = scripts[i];
        InitializeCriticalSection(&g_mods[i].lock);
        g_mods[i].switched_off = false;
    }
    // Set last, so the loops bounded by it only meet entries whose lock is initialised.
    g_mod_count = count;
    return true;
}

int mod_script_count() {
    return g_mod_count;
}

ScriptCall module_script_call() {
    return ScriptCall{call_serialised, nullptr, g_script_compiler};
}

// The result is the full length even when `room` is smaller: with two mods and room for 2, both
// mod links are filled, the module's own is left out and 3 is returned.
int module_chain(ChainLink* links, int room) {
    const int count = g_mod_count + 1;
    for (int i = 0; i < g_mod_count && i < room; ++i) {
        ModState& mod = g_mods[i];
        links[i] = ChainLink{{call_mod, &mod, mod.script.compiler}, mod.script.mod_folder};
    }
    if (g_mod_count < room) links[g_mod_count] = ChainLink{module_script_call(), nullptr};
    return count;
}

// In a chain of three links, 0 and 1 give makers 1 and 2, and link 2, the last, gives
// kModuleScript. release_content undoes this with maker - 1.
uint32_t maker_of(int link, int links) {
    return link == links - 1 ? kModuleScript : static_cast<uint32_t>(link) + 1;
}

bool script_switched_off() {
    return g_switched_off;
}

bool link_switched_off(int link, int links) {
    return link == links - 1 ? g_switched_off : g_mods[link].switched_off;
}

void release_content(uint8_t* buffer, uint32_t maker) {
    if (buffer == nullptr) return;
    if (maker == kFreedByModule) {
        rt_free(buffer);
        return;
    }
    // Filled but not read here: the call functions have already switched the script off and logged
    // the fault if the log is on.
    ScriptFault fault;
    if (maker == kModuleScript || maker > static_cast<uint32_t>(g_mod_count)) {
        if (!g_switched_off) destroy_content(module_script_call(), buffer, &fault);
        return;
    }
    ModState& mod = g_mods[maker - 1];
    if (mod.switched_off) return;
    destroy_content(ScriptCall{call_mod, &mod, mod.script.compiler}, buffer, &fault);
}
