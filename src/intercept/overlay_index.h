#pragma once
// What each overlay directory holds, learnt one directory at a time: the first
// request that reaches a directory of an overlay lists it (one system search),
// and every later request is answered from memory. An overlay candidate is then
// only opened where the listing has the file, so a game with many mod folders
// does not pay a failed open per folder for every file a folder lacks.
//
// Names compare as the file system compares them: in UTF-16 after conversion
// from the ANSI code page (a double-byte character is always taken whole), each
// character folded by the system's upper-case table, as its case-insensitive
// ordinal comparison does. A listing is made once per start: a file added to a
// mod folder later is not found until the next start; a file deleted later is
// still listed, and its failed open falls back to the next candidate.
//
// Safe from any number of threads: the listings are published under a
// reader/writer lock of their own, and a listing never changes or moves once
// published; the search of a directory runs outside the lock.

#include <windows.h>

#include <cstdint>

// A request relative to the base directory as the listings judge it.
struct ListingRequest {
    // Components separated by one '\', '.' and '..' resolved; `folded` holds
    // the same characters folded to upper case.
    wchar_t spelled[MAX_PATH];
    wchar_t folded[MAX_PATH];
    // End of each component in both strings; the last is the file name.
    uint16_t ends[MAX_PATH / 2 + 1];
    // Hash of the folded path up to the end of each component's directory
    // (prefix_hashes[c]: the components before c), and of each folded name.
    uint32_t prefix_hashes[MAX_PATH / 2 + 1];
    uint32_t name_hashes[MAX_PATH / 2 + 1];
    int count;
};

// Fills `request` from `relative` (the request relative to the base directory,
// '\' separators). False when the listings cannot judge it, so that it is
// looked up by opening every candidate: a name that the system would alter or
// that may stand for another (an 8.3 short name with '~', a trailing dot or
// space, wildcards, a stream or drive ':', a device name such as NUL), a path
// that leaves the overlay directory through '..', a trailing separator, bytes
// that are no valid Shift-JIS, or a path too long.
bool judge_request(const char* relative, ListingRequest* request);

enum class Listed { kAbsent, kPresent, kUnknown };

// Whether the overlay directory `directory` (at `position` in the overlay
// list) has the file. kUnknown when a directory on the way cannot be listed
// (no memory, access denied, a path too long): the candidate is then opened as
// it would be without listings.
Listed overlay_listing(int position, const char* directory, const ListingRequest& request);

// forget_overlay_listings (intercept.h) drops every listing.
