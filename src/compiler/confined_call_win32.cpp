// Calls into a confined compile (confined_enter.S does the switch of stacks).

#include "compiler/script_compiler.h"
#include "runtime/sandbox.h"

namespace {

struct ConfinedEntry {
    uint32_t base;
    uint32_t shadow;
    uint32_t budget;
    uint32_t function;
    uint32_t count;
    uint32_t stack_top;
    uint32_t args[16];
};

uint32_t address_of(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

extern "C" uint32_t confined_enter(const ConfinedEntry* entry);

uint32_t call_confined(ScriptCompiler* compiler, uintptr_t function, const uint32_t* args,
                       int count) {
    Sandbox* sandbox = compiler->sandbox;
    // A region that cannot be made runs nothing, as a script with no sandbox.
    if (sandbox == nullptr || function == 0 || !sandbox_open(sandbox)) return 0;
    ConfinedEntry entry = {};
    entry.base = address_of(sandbox->base);
    entry.shadow = address_of(sandbox->shadow);
    entry.budget = kSandboxStepBudget;
    entry.function = static_cast<uint32_t>(function);
    entry.count = count < 0 ? 0 : count > 16 ? 16 : static_cast<uint32_t>(count);
    entry.stack_top = address_of(sandbox->base + kSandboxStackTop);
    for (uint32_t i = 0; i < entry.count; ++i) entry.args[i] = args[i];
    return call_compiled(compiler, reinterpret_cast<uintptr_t>(&confined_enter), &entry);
}
