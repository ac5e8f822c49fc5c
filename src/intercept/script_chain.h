#pragma once
// The chain: one file run through several scripts, each a serve step
// (serve_step.h). The module's CreateFileA and `brix rewrite` both serve a file
// through it, so that the tool shows exactly what the game is served.
// i386 Windows only.
//
// The links are the mods' scripts from the first-named mod folder to the
// last-named, then the module's own script. For one file:
//
//   1. ask_chain: every link's IsModTextFile(host path) in order; what each
//      chose is kept in its step. A link that faults, or gives something that
//      is no function of its script, takes no part.
//   2. rewrite_through_chain: the file is read whole by the first link that
//      chose it, and that link's modify function is given it; every later
//      link that chose it is given the content before it (copied, with the
//      slack after it) and the host path. What a link gives is the next one's
//      input; a link that gives no content, or faults, passes its input on.
//      A content goes to the Destroy of the link that made it as soon as a
//      later link has given its own.
//   3. finish_chain: gives back what the chain still holds; the last content
//      goes to its maker's Destroy unless the caller keeps it.
//
// How a link enters its script is its ScriptCall's: the module serialises the
// calls into each script on their own, with no lock held from one link to the
// next, and contains faults; brix calls the scripts directly.
//
// Typical use (brix rewrite):
//
//   ChainStep steps[kLinks];
//   ChainServed served = ask_chain(links, kLinks, host_path, steps);
//   rewrite_through_chain(links, file, host_path, &served);
//   ... served.content (kRewritten), else the file as it is ...
//   finish_chain(links, &served, false);

#include <windows.h>

#include <cstdint>

#include "intercept/serve_step.h"

struct ChainLink {
    ScriptCall call;
    const char* mod_folder;  // the mod folder whose script it is; null: the module's own
};

// What one link made of the file.
struct ChainStep {
    // kNotChosen, kNotAFunction or kFaulted (in IsModTextFile): no part in
    // the rewrite. kOnlyAsked: chosen, not (yet) run. kNoContent, kFaulted
    // or kRewritten: its modify function ran, and gave nothing, faulted or
    // gave `bytes_out` bytes.
    ServeOutcome outcome;
    uintptr_t modify;  // what IsModTextFile gave
    uint32_t bytes_in;
    uint32_t bytes_out;
    const char* faulted_entry;  // kFaulted: IsModTextFile or the modify function
    ScriptFault fault;
    bool passed_over;  // kNoContent: a confined script was not given the file (serve_step.h)
};

struct ChainServed {
    // kNotChosen: no link chose the file. kOnlyAsked: chosen, not rewritten.
    // kUnreadable, kNoMemory: chosen, but the file (or a copy of a content)
    // could not be had. kNoContent: no chosen link gave content.
    // kRewritten: `content` holds `content_size` bytes that `owner` made.
    ServeOutcome outcome;
    ChainStep* steps;  // one per link, the caller's
    int count;         // links
    int chosen;        // links that chose the file
    int first;         // the link that read the file; -1 before the rewrite
    int owner;         // the link whose content `content` is; -1 for none
    uint8_t* content;
    uint32_t content_size;
    bool module_frees;  // kRewritten: the content goes back to the heap, not to Destroy
    // The file as read, for the caller's report; valid until finish_chain.
    // Null after the first link rewrote it in place and a later link
    // replaced that content.
    const uint8_t* read;
    uint32_t read_size;
    // The chain's own state between the calls.
    Served file_step;  // the first chosen link's, which holds the file's bytes
    Served current;    // the owner's, when the owner is a later link
};

// Step 1 for `host_path`; `steps` holds `count` entries.
ChainServed ask_chain(const ChainLink* links, int count, const char* host_path, ChainStep* steps);

// Step 2 for what ask_chain left at kOnlyAsked; any other outcome stays.
void rewrite_through_chain(const ChainLink* links, HANDLE file, const char* host_path,
                           ChainServed* served);

// True when the compiler confines a confined compile: it refuses a function
// of the system. A mod's script is only ever run confined; a module built
// without the confined compile runs no mod's script at all. Asked once, then
// remembered.
bool confined_compile_available();

// Step 3. With `keep_content` the caller has taken the content (its maker is
// `owner`); otherwise it goes to that link's Destroy.
void finish_chain(const ChainLink* links, ChainServed* served, bool keep_content);
