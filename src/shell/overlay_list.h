#pragma once
// The overlay directory list, read from the host's command line: every
// argument after the program's own path names one directory; a new node goes
// in front, so the head holds the last argument.

#include "intercept/intercept.h"

// Copies `source` into `out` (n bytes): stops at the terminator and fills the
// rest of the n bytes with zeros. A source of n bytes or more leaves `out`
// unterminated; callers make sure it fits first.
void copy_bounded(char* out, const char* source, size_t n);

// Turns every argument of `command_line` (program path first, as
// GetCommandLineA gives it) into a node in front of *head:
// - blanks (0x09..0x0D, 0x20) separate arguments;
// - an argument that begins with a double quote ends at the next one that
//   starts a character, any other argument at the next space; a quote inside
//   an unquoted argument groups nothing, an unclosed quote runs to the end;
// - each path has its blanks and one enclosing pair of quotes removed.
// An argument of MAX_PATH bytes or more (quotes included) does not fit its
// block with a terminator; no file below it could be named in MAX_PATH bytes
// either, so it is skipped.
// An argument whose node or block cannot be allocated is left out and the
// following arguments are still read; the result is then false and
// *failed_size tells what was asked for. The nodes made stay linked.
bool build_overlay_list(const char* command_line, OverlayDir** head, size_t* failed_size);

// Makes every directory of the list absolute against `base` (the base
// directory) with anchor_overlay_dir; a directory whose absolute form does not
// fit in MAX_PATH bytes is taken out of the list.
void anchor_overlay_list(OverlayDir** head, const char* base);

// Frees every node and its path block, from the head; leaves *head null.
void free_overlay_list(OverlayDir** head);
