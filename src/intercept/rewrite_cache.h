#pragma once
// Rewritten contents kept after their last close, so a game that opens an
// unchanged file again is served without a second read and rewrite.
//
// An entry is keyed by the file that was opened (its full path), its size and
// last-write time, what each script of the chain chose (script_chain.h) and
// the path the scripts were given. Only where no script that chose the file
// has global variables is it cached: their answers can then depend on nothing
// but the path and the content. A script that chose nothing changed nothing,
// and its choice is asked at every open anyway.
//
// The cache holds at most its bound of content bytes (16 MB unless a test sets
// another); beyond it the entry served least recently goes first. A content is
// shared by the cache and every virtual handle serving it, and goes to the
// script's Destroy exactly once, when the last of them lets it go.
//
// Safe from any number of threads: one lock of its own, held for one look-up
// or change and never while the script runs.

#include <windows.h>

#include <cstdint>

#include "intercept/script_chain.h"

// A rewritten content with its owners: the cache while it holds the entry, and
// every virtual handle that serves it.
struct SharedContent {
    uint8_t* buffer;  // made by a script's modify function
    uint32_t size;
    uint32_t maker;  // that script (script_bridge.h)
    volatile LONG references;
    // For the log of a later open served from the cache: what the rewrite read.
    uint32_t bytes_read;
    uint32_t markers_read;
};

// Takes one more reference for a new owner.
void keep_content(SharedContent* content);
// Drops an owner's reference; the last one hands the buffer to Destroy.
void drop_content(SharedContent* content);

// What identifies one rewrite.
struct RewriteKey {
    char opened[MAX_PATH];  // the full path of the file that was opened
    uint64_t size;
    FILETIME written;
    const uintptr_t* choices;  // per link of the chain: its modify function, or 0
    uint32_t links;
    const char* path;  // the host's path, as given to the scripts
};

// Fills `key` for `file`, opened as `opened_as` (relative to the current
// directory or absolute); false when the full path does not fit in MAX_PATH
// bytes or the system cannot give the size and time (the open is then
// rewritten and not cached). `choices` must last as long as the key.
bool describe_rewrite(HANDLE file, const char* opened_as, const uintptr_t* choices, uint32_t links,
                      const char* path, RewriteKey* key);

// True when the rewrite of a file the chain's links chose as in `steps` may be
// cached: no script that chose it declares global variables, and no fault
// has switched the module's own script off.
bool rewrites_cacheable(const ChainLink* links, const ChainStep* steps, int count);

// The cached content for `key` with a reference taken for the caller, or null.
SharedContent* find_rewrite(const RewriteKey& key);

// Keeps a new content (`size` bytes at `buffer` that the script `maker` made from `bytes_read`
// bytes holding `markers_read` break markers): gives it back as a SharedContent whose one reference
// is the caller's, and that the cache also holds while it can. Null when memory runs out (the
// caller then serves `buffer` alone, as without a cache).
SharedContent* keep_rewrite(const RewriteKey& key, uint8_t* buffer, uint32_t size, uint32_t maker,
                            uint32_t bytes_read, uint32_t markers_read);

// Lets every cached content go (to Destroy unless a handle still serves it).
// The detach calls it before the script is released.
void forget_rewrites();

// Test seam: the bound in content bytes; returns the previous one.
uint32_t set_rewrite_cache_bound(uint32_t bytes);
