#pragma once
// A script file as the start-up reads and judges it: the script beside the
// module and every mod's script.

#include <windows.h>

#include <cstdint>

class ScriptCompiler;

// wsprintfA writes at most this many bytes, terminator included.
constexpr int kScriptTextSize = 1024;

// The whole file in a heap block, or null (*error then tells why).
char* read_script_file(const char* path, DWORD* size, DWORD* error);

// Why the module cannot use a script: the line (0: none) and what is wrong,
// as brix words it.
struct ScriptProblem {
    int line;
    char text[kScriptTextSize];
    // A compile that failed: the warning on an earlier line that most often
    // names the real mistake (a missing ';'), and its line; 0 and "": none.
    int warning_line;
    char warning[kScriptTextSize];
};

// Judges the compile of `source` (`size` bytes) just made into `compiler`,
// `compiled` its result: false with *problem when it failed, left a name
// undefined (its first use found by compiling again), or lacks one of the
// `count` functions in `entries`.
bool judge_compiled_script(ScriptCompiler* compiler, bool compiled, const char* source,
                           uint32_t size, const char* const* entries, int count,
                           ScriptProblem* problem);
