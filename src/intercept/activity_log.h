#pragma once
// The opt-in log, _vesk2.log in the game folder. A player turns it on by
// creating the file and off by deleting it: the module only ever appends to a
// file that exists at start-up, and never creates one. Lines are ANSI text
// (code page of the paths, as the host gives them), each ended by CR LF and
// handed to the system whole, with one WriteFile under a lock of the log's own
// on a handle opened for appending: lines from several threads never mix, and
// a crash of the host loses nothing already written. File contents are never
// logged.
//
// While the log is off, the file calls test g_log_enabled once and do nothing
// else for it. The line formats are those of docs/en/modders.md ("The log").

#include <windows.h>

#include <cstdint>

#include "intercept/script_chain.h"

struct OverlayDir;

// True from a start_log that found the file until stop_log.
extern bool g_log_enabled;

// Opens _vesk2.log in the game folder (the base directory) for appending when
// the file exists; gives whether the log is on. No base directory, a path that
// does not fit in MAX_PATH bytes, or a file that cannot be opened leaves it off.
bool start_log();
// Closes the file; the log is off afterwards.
void stop_log();

// The header of one start-up: the module's version and the local time, the
// command line, the game folder, the mod folders in the order they are
// searched (each marked when it does not exist), and the script in use, as
// `script` describes it.
void log_start_up(const char* command_line, const char* game_folder, const OverlayDir* mod_folders,
                  const char* script);

// The lines for the mods' scripts after the header: how many run before the
// module's script (`not_run_because` set: none, and why), then one line per
// mod folder with a script, in command-line order: its place in the chain
// (`position`), or, for a script left out, 0 with its line (0: none) and
// `problem`.
void log_mod_script_header(uint32_t in_chain, const char* not_run_because);
void log_mod_script(uint32_t position, const char* path, int line, const char* problem);

// What became of one open, filled in by the file calls while the log is on.
struct OpenReport {
    const char* host_path;    // the host's own argument
    DWORD access;             // as the host asked
    const char* mod_folder;   // the overlay directory that served it; null: the host's path
    uintptr_t modify;         // the script's choice, 0 for none
    bool rewritten;           // served from memory
    bool faulted;             // the script faulted on this open (its own line tells how)
    uint32_t bytes_read;      // read for the modify function
    uint32_t bytes_served;    // what the modify function gave
    uint32_t markers_read;    // break markers in what was read,
    uint32_t markers_served;  // and in what is served
    // Set when a mod's script chose the file: the chain and what each of its
    // links made of it (each chosen link gets a line of its own after the
    // open's); null otherwise, and the open's line is the module's script's.
    const ChainLink* links = nullptr;
    const ChainStep* steps = nullptr;
    int link_count = 0;
    bool from_cache = false;      // served from the rewrite cache: the steps did not run
    bool not_a_function = false;  // the module's script chose `modify`, which is no function
};

// One line for the open; `handle` and `error` are what the host receives.
void log_open(const OpenReport& report, HANDLE handle, DWORD error);

// One line just before the scripts rewrite the file the host opened as
// `host_path`, naming the function each of the `count` links chose, in chain
// order: a script that never returns leaves it as the log's last line.
void log_rewrite_start(const char* host_path, const ChainLink* links, const ChainStep* steps,
                       int count);

// One line for a call that the module answered itself with a failure, such as
// ReadFile into a null buffer on a rewritten file.
void log_failed_call(const char* call, DWORD error);

// One line for a fault inside the compiled script: the entry point that was
// called (IsModTextFile, the modify function or Destroy), the script function
// holding the faulting instruction (null when none does), its offset in the
// script image (kOutsideImage: in a builtin the script called) and the
// exception code. The source line is added when the start-up recorded the
// script's lines (script_lines.h). With `mods_go_on` the mods' scripts still
// rewrite files, and the line says that only the module's script is passed
// over.
void log_script_fault(const char* entry_point, const char* function, uint32_t image_offset,
                      DWORD code, bool mods_go_on = false);

// A file of `bytes` bytes that a confined script (of `mod_folder`, null: the
// module's own) was not given: too large, or no room in its sandbox.
void log_passed_over(const char* host_path, const char* mod_folder, uint32_t bytes);

// The same for the script of the mod folder `mod_folder`, with its source
// line (0: unknown): that script is passed over from now on.
void log_mod_script_fault(const char* mod_folder, const char* entry_point, const char* function,
                          int line, uint32_t image_offset, DWORD code);

// The break markers (0x20 0xFF where a character starts) in `size` bytes.
uint32_t count_markers(const uint8_t* text, uint32_t size);
