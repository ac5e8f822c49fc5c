#pragma once
// The serve step: what the script makes of a file the host opens. One
// function for the module's CreateFileA and for `brix rewrite`, so that the
// tool shows exactly what the game is served. i386 Windows only.
//
//   1. IsModTextFile(host path) chooses a modify function, or 0.
//   2. The choice must be the address of a function of the script; any other
//      value is refused (the module does not jump there, brix says so).
//   3. Unless the caller only asks (a write open), the open file is read whole
//      from its start into a zero-filled block, kScriptContentSlack zero bytes
//      after the content (script_contract.h).
//   4. modify(block, bytes read, &end, host path) gives the new content.
//   5. The result is checked. A null start is no content. A result that
//      starts inside the block must end inside its bytes (content and slack):
//      one equal to the block is the block itself, rewritten in place, kept
//      and later given to Destroy; one that starts after the block's start
//      (`return p + 3;`, skipping a byte-order mark) is moved to the block's
//      start and kept, and the step's caller frees the block itself when the
//      content is done (module_frees): Destroy never sees it. Any other result
//      that overlaps the block, one whose end lies before its start, and one
//      whose bytes are not all readable memory are no content; such a result
//      that lies outside the block with a readable start goes to Destroy at
//      once (it may be a block of the script's).
//   6. finish_serve gives the block back, and the content to Destroy unless
//      the caller keeps it (the module's table keeps it until the host closes
//      the file, then hands it to Destroy itself).
//
// The handle is read but never closed or rewound: what to serve when there is
// no new content is the caller's choice (the module serves the open file,
// rewound; brix prints the bytes read).
//
// How the step enters the script is the caller's too: the module serialises
// its calls and contains faults (a faulting call ends the step with kFaulted,
// the block given back, no content), brix calls call_compiled directly.
//
// Typical use (brix rewrite):
//
//   ScriptCall script = {nullptr, nullptr, &compiler};
//   Served served = serve_file(script, file, host_path, true);
//   ... print served.content (kRewritten) or served.read (otherwise) ...
//   finish_serve(script, &served, false);

#include <windows.h>

#include <cstdint>

#include "compiler/script_faults.h"
#include "intercept/script_contract.h"

class ScriptCompiler;

struct ScriptCall {
    // Runs the script function at `function` with `count` 32-bit arguments;
    // `entry` names what it is called as (kChooseEntryName, kModifyEntryLabel
    // or kDestroyEntryName). True with *result when it returned; false with
    // *fault when it faulted. Null: call_compiled on `compiler`.
    bool (*call)(void* context, const char* entry, uintptr_t function, const uint32_t* args,
                 int count, uint32_t* result, ScriptFault* fault);
    void* context;
    ScriptCompiler* compiler;  // where the script's functions are looked up
};

// The name a modify function is called as in reports (it has none of its own).
constexpr char kModifyEntryLabel[] = "the modify function";

enum class ServeOutcome {
    kNotChosen,     // IsModTextFile gave 0, or the script has no IsModTextFile
    kNotAFunction,  // IsModTextFile gave `modify`, which is no function of the script
    kOnlyAsked,     // chosen, and the caller asked not to rewrite: nothing read
    kUnreadable,    // chosen, but the file cannot be read whole
    kNoMemory,      // chosen, but no block for its content could be had
    kNoContent,     // the modify function gave no content
    kRewritten,     // `content` holds `content_size` bytes to serve
    kFaulted,       // the script faulted in `faulted_entry`: `fault`
};

struct Served {
    ServeOutcome outcome;
    uintptr_t modify;     // what IsModTextFile gave
    const uint8_t* read;  // the file's bytes as read, or null; valid until finish_serve
    uint32_t read_size;
    uint8_t* content;  // kRewritten: the new content, the script's block
    uint32_t content_size;
    const char* faulted_entry;  // kFaulted
    ScriptFault fault;          // kFaulted
    uint8_t* block;             // the block read into; the step's until finish_serve
    // kRewritten: the content is the block, moved there from inside it; it
    // goes back to the heap (rt_free), never to Destroy.
    bool module_frees;
    // kNoContent from a confined script that was not given the file: over
    // 16 MB, or no room for it in the address space the sandboxes share.
    bool passed_over;
};

// Steps 1 to 5 for `file`, opened by the host as `host_path`; `rewrite`
// false stops after step 2 (kOnlyAsked when a function was chosen).
Served serve_file(const ScriptCall& script, HANDLE file, const char* host_path, bool rewrite);

// Steps 3 to 5 for what serve_file left at kOnlyAsked, so that a caller can
// look between the choice and the read (the module's rewrite cache does);
// any other outcome is given back as it is.
Served rewrite_chosen(const ScriptCall& script, HANDLE file, const char* host_path, Served served);

// Steps 3 to 5 for what serve_file left at kOnlyAsked, with the `size` bytes
// at `input` in place of the file (copied into the step's own block, with the
// slack after them): a later script of a chain (script_chain.h) is given the
// content the script before it made so. `read` is that block.
Served rewrite_given(const ScriptCall& script, const uint8_t* input, uint32_t size,
                     const char* host_path, Served served);

// Step 6. With `keep_content` the caller has taken the content (and frees it
// with rt_free when module_frees says so); otherwise it goes to Destroy, or
// back to the heap. False when that Destroy faulted (served->fault and
// served->faulted_entry then tell).
bool finish_serve(const ScriptCall& script, Served* served, bool keep_content);

// Destroy(content) for non-null content, when the script has a Destroy.
// False with *fault when it faulted.
bool destroy_content(const ScriptCall& script, uint8_t* content, ScriptFault* fault);

// The script function whose code holds `address` (the one starting last at or
// before it), or null when the address lies before every function or outside
// the image.
const char* script_function_holding(const ScriptCompiler& compiler, uintptr_t address);
