#pragma once
// Reading a script and compiling it exactly as the module does at start-up:
// the bytes as they stand in the file (Shift-JIS, no conversion), the builtin
// table, 65536-byte areas and the system libraries for other names.

#include <cstdio>

#include "compiler/script_compiler.h"

enum class CompileOutcome {
    kUnreadable,  // "brix: cannot read 'PATH'" was printed on stderr
    kFailed,      // "PATH:LINE: message" was printed on `diagnostics`
    kCompiled,    // an image and tables exist; undefined names may remain
};

// Prepares `compiler` and compiles the file at `path`. The caller releases the
// compiler afterwards whatever the outcome.
CompileOutcome compile_script_file(const char* path, ScriptCompiler* compiler, FILE* diagnostics);

// Prints "PATH: undefined name 'NAME'" for every undefined name; gives their count.
int report_undefined_names(const char* path, const ScriptCompiler& compiler, FILE* out);

// The script that serves files in brix as in the module: the file at `path`,
// or the default script (resources/default.brx, built into brix) when `path`
// is null. Compiled and checked as the module accepts it: no undefined names,
// IsModTextFile and Destroy defined. Problems are printed on stderr; gives
// kExitOk, or the exit status for them. *name names the script in messages.
// The caller releases the compiler afterwards whatever the outcome.
int compile_serving_script(const char* path, ScriptCompiler* compiler, const char** name);
