// The serve step for a confined script.

#include "intercept/confined_serve.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "compiler/script_compiler.h"
#include "intercept/script_contract.h"
#include "runtime/builtins.h"
#include "runtime/sandbox.h"

namespace {

// The blocks the step put into the sandbox for one call.
struct Handed {
    Sandbox* sandbox;
    uint32_t path;
    uint32_t content;
    uint32_t end;
    void give_back() {
        for (uint32_t block : {path, content, end}) {
            if (block != 0) sandbox_free(sandbox, block);
        }
        sandbox_trim(sandbox);
    }
};

// A copy of [start, end) of the sandbox for the module, which frees it itself.
ServeOutcome copy_out(const Sandbox* sandbox, uint32_t start, uint32_t end, Served* served) {
    const uint32_t bytes = end - start;
    uint8_t* copy = static_cast<uint8_t*>(rt_malloc(bytes + 1));
    if (copy == nullptr) return ServeOutcome::kNoMemory;
    std::memcpy(copy, sandbox->base + start, bytes);
    served->content = copy;
    served->content_size = bytes;
    served->module_frees = true;
    return ServeOutcome::kRewritten;
}

Served passed_over(Served served) {
    served.outcome = ServeOutcome::kNoContent;
    served.passed_over = true;
    return served;
}

uint32_t destroy_entry(const ScriptCall& script) {
    return static_cast<uint32_t>(script.compiler->find_symbol(kDestroyEntryName));
}

// Destroy(start) of the script, when it has one; false with *fault when it faulted.
bool destroy_in_sandbox(const ScriptCall& script, uint32_t start, ScriptFault* fault) {
    const uint32_t destroy = destroy_entry(script);
    if (destroy == 0 || start == 0) return true;
    uint32_t ignored = 0;
    return call_script(script, kDestroyEntryName, destroy, &start, 1, &ignored, fault);
}

// The sandbox for one step of the serve step: the copies in, the calls and
// the copies out. Two threads may serve files through the same script at
// once; the calls into it are serialised by its caller, but a region moved or
// a block taken between them would pull the sandbox from under a call.
class SandboxTurn {
  public:
    explicit SandboxTurn(Sandbox* sandbox) : sandbox_(sandbox) {
        // A rewrite may take a while: after a few turns the wait sleeps.
        for (int turns = 0; InterlockedExchange(&sandbox_->in_use, 1) != 0; ++turns)
            Sleep(turns < 64 ? 0 : 1);
    }
    ~SandboxTurn() { InterlockedExchange(&sandbox_->in_use, 0); }
    SandboxTurn(const SandboxTurn&) = delete;
    SandboxTurn& operator=(const SandboxTurn&) = delete;

  private:
    Sandbox* sandbox_;
};

}  // namespace

bool choose_confined(const ScriptCall& script, const char* host_path, uint32_t* modify,
                     ScriptFault* fault) {
    Sandbox* sandbox = script.compiler->sandbox;
    *modify = 0;
    SandboxTurn turn(sandbox);
    const uint32_t length = static_cast<uint32_t>(std::strlen(host_path));
    if (!sandbox_make_room(sandbox, length + 1)) return true;
    Handed handed = {sandbox, sandbox_malloc_copy(sandbox, host_path, length, 1), 0, 0};
    if (handed.path == 0) return true;
    const uintptr_t choose = script.compiler->find_symbol(kChooseEntryName);
    const bool returned =
        call_script(script, kChooseEntryName, choose, &handed.path, 1, modify, fault);
    handed.give_back();
    return returned;
}

Served modify_confined(const ScriptCall& script, const char* host_path, Served served) {
    Sandbox* sandbox = script.compiler->sandbox;
    SandboxTurn turn(sandbox);
    const uint32_t size = served.read_size;
    const uint32_t length = static_cast<uint32_t>(std::strlen(host_path));
    if (size > kSandboxLargestFile) return passed_over(served);
    // The content, the path, the end and room for the script's own blocks:
    // twice the content and a megabyte, what a script rewriting a file
    // commonly takes.
    const uint64_t room = uint64_t{size} * 3 + kScriptContentSlack + length + (1u << 20);
    if (!sandbox_make_room(sandbox, static_cast<uint32_t>(room))) return passed_over(served);
    Handed handed = {sandbox, sandbox_malloc_copy(sandbox, host_path, length, 1),
                     sandbox_malloc_copy(sandbox, served.read, size, kScriptContentSlack),
                     sandbox_malloc(sandbox, 4)};
    if (handed.path == 0 || handed.content == 0 || handed.end == 0) {
        handed.give_back();
        return passed_over(served);
    }
    const uint32_t args[4] = {handed.content, size, handed.end, handed.path};
    uint32_t start = 0;
    if (!call_script(script, kModifyEntryLabel, served.modify, args, 4, &start, &served.fault)) {
        handed.give_back();
        return faulted_step(served, kModifyEntryLabel);
    }
    uint32_t end = 0;
    std::memcpy(&end, sandbox->base + handed.end, 4);
    // As for plain code (serve_step.cpp), in sandbox offsets: a result
    // inside the block is served from it, and only the block itself, given
    // back in place, goes to Destroy; a result elsewhere in the sandbox is
    // served and goes to Destroy; anything across the block, or outside the
    // sandbox, serves nothing and goes to Destroy only with a start outside
    // the block that lies in the sandbox.
    served.outcome = ServeOutcome::kNoContent;
    uint32_t destroy = 0;
    if (start != 0) {
        const uint32_t block = handed.content;
        const uint64_t block_end = uint64_t{block} + size + kScriptContentSlack;
        const bool starts_inside = start >= block && start <= block_end;
        const bool ends_inside = end >= start && end <= block_end;
        const bool overlaps = starts_inside || (start < block && end > block);
        const bool served_inside = starts_inside && ends_inside;
        if (served_inside ||
            (!overlaps && end >= start && sandbox_holds(sandbox, start, end - start)))
            served.outcome = copy_out(sandbox, start, end, &served);
        if (served_inside) {
            if (start == block) destroy = start;
        } else if (!overlaps && sandbox_holds(sandbox, start, 1)) {
            destroy = start;
        }
        // The block goes to Destroy as the script's own content, or back to the heap.
        if (destroy == block) handed.content = 0;
    }
    // What the module serves is the copy: the script's content goes to its
    // Destroy at once.
    ScriptFault fault = {};
    if (destroy != 0 && !destroy_in_sandbox(script, destroy, &fault)) {
        if (served.content != nullptr) rt_free(served.content);
        served.fault = fault;
        handed.give_back();
        return faulted_step(served, kDestroyEntryName);
    }
    handed.give_back();
    return served;
}
