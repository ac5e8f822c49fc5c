#pragma once
// Where an open without write access is looked for before the host's own path:
// the same path relative to the base directory, in every overlay directory,
// head of the list first. Every path is held in a MAX_PATH buffer; a path that
// does not fit, terminator included, is never used.

#include <windows.h>

// Access that can change the file or what is known about it: GENERIC_WRITE,
// and also the rights that write without it (GENERIC_ALL, MAXIMUM_ALLOWED,
// FILE_WRITE_DATA, FILE_APPEND_DATA, FILE_WRITE_EA, FILE_WRITE_ATTRIBUTES,
// DELETE, WRITE_DAC, WRITE_OWNER). Such an open never reaches an overlay file
// and is never rewritten.
bool is_write_access(DWORD desired_access);

// Overlay candidates only ever open files that exist: OPEN_EXISTING and
// OPEN_ALWAYS requests are looked up (tried as OPEN_EXISTING); CREATE_NEW,
// CREATE_ALWAYS, TRUNCATE_EXISTING, unknown dispositions and opens that would
// delete the file on close go straight to the host's path.
bool overlay_lookup_allowed(DWORD creation_disposition, DWORD flags_and_attributes);

// Every '/' of the path turned into '\', as the system reads it.
void with_backslashes(char* path);

// The request relative to the base directory, '/' read as '\', without a
// leading ".\": false
// when there is none (another drive, no base directory, an empty request) or
// when the request or the result does not fit in MAX_PATH bytes.
bool relative_to_base(const char* requested, char (&relative)[MAX_PATH]);

// The overlay directory joined with the relative path and canonicalised into
// `full`; false when the directory is not terminated within MAX_PATH bytes or
// the joined path would not fit.
bool overlay_candidate(const char* directory, const char* relative, char (&full)[MAX_PATH]);

// The first overlay candidate that opens, or INVALID_HANDLE_VALUE. On success
// *open_error is the last-error value the host's own open of an existing file
// would have left, *served_from (when asked for) the overlay directory, and
// `opened` (when not null, MAX_PATH bytes) the path that was opened.
HANDLE open_from_overlays(LPCSTR requested, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file, DWORD* open_error,
                          const char** served_from = nullptr, char* opened = nullptr);
