#pragma once
// The C entry point of one build of the compiler, as the compile benchmark
// loads it (compile_bench_entry.cpp).

#include <cstdint>

#if defined(_WIN32)
#define COMPILE_BENCH_EXPORT __declspec(dllexport)
#else
#define COMPILE_BENCH_EXPORT __attribute__((visibility("default")))
#endif

// A fresh compiler for each compile, as the module's start-up has; or one
// compiler that compiles again and again, as brix and the tests have.
enum { kCompileBenchFresh = 0, kCompileBenchKept = 1 };
// Or-ed into either mode: the compile is confined (ScriptCompiler::confined).
enum { kCompileBenchConfined = 2 };

struct CompileBenchResult {
    uint32_t code_size;
    uint32_t data_size;
    uint32_t image_hash;  // of the image from byte 4 (bytes 0-3 hold its address)
    int error_line;
    char error[128];
};

// Compiles `text` with 65536-byte areas and stand-in builtins; 1 on success.
using CompileBenchRun = int (*)(const char* text, uint32_t length, int mode,
                                CompileBenchResult* out);
#define COMPILE_BENCH_ENTRY "compile_bench_run"
