#pragma once
// Running a compiled script as brix run and brix rewrite do: on a thread of
// its own, watched. A fault in the script (a bad pointer, a division by zero,
// a stack overflow) or a run longer than the time allowed ends brix with one
// line on standard error that names the function and the source line, and
// exit status 1.

#include <vector>

#include "script_file.h"

constexpr unsigned kDefaultTimeoutSeconds = 10;

// Runs job(context) on a thread with 1 MB of stack and waits for it, at most
// `timeout_seconds` (0: no limit). Returns only when the job ended normally.
void run_watched(const CheckedScript& script, unsigned timeout_seconds, void (*job)(void*),
                 void* context);
// The same for a job that calls several scripts (a chain): the line names the
// script that stopped.
void run_watched(const std::vector<const CheckedScript*>& scripts, unsigned timeout_seconds,
                 void (*job)(void*), void* context);

// "--timeout SECONDS": a whole number from 0 (no limit) to 86400.
bool parse_timeout(const char* text, unsigned* seconds);
