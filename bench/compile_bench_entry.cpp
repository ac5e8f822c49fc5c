// One build of the compiler behind a C entry point, so that the compile
// benchmark can load two builds (this tree's and an earlier revision's, see
// compare_compile.sh) into one process and time them in interleaved rounds.
// Uses only the compiler's public interface, which both builds share.

#include "compile_bench_entry.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compiler/script_compiler.h"

namespace {

const BuiltinEntry* stand_in_builtins() {
    static BuiltinEntry table[15];
    if (table[0].name == nullptr)
        for (int i = 0; i < 14; ++i)
            table[i] = BuiltinEntry{kBuiltinTable[i].name, 0x00401000u + 0x10u * i};
    return table;
}

// No system lookup: the libraries' own look-up time is not the compiler's.
uint32_t find_nothing(const char*, bool*) {
    return 0;
}

ScriptCompiler* kept_compiler() {
    static ScriptCompiler compiler;
    static bool prepared = false;
    if (!prepared) {
        compiler.prepare(stand_in_builtins(), 65536);
        compiler.system_lookup = &find_nothing;
        prepared = true;
    }
    return &compiler;
}

void describe(const ScriptCompiler& c, CompileBenchResult* out) {
    uint32_t data_pointer;
    std::memcpy(&data_pointer, c.image, 4);
    out->code_size = data_pointer - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.image));
    out->data_size = c.image_size - out->code_size;
    // FNV-1a over the image from byte 4: bytes 0-3 hold its own address.
    uint32_t h = 2166136261u;
    for (uint32_t i = 4; i < c.image_size; ++i) h = (h ^ c.image[i]) * 16777619u;
    out->image_hash = h;
}

}  // namespace

extern "C" COMPILE_BENCH_EXPORT int compile_bench_run(const char* text, uint32_t length, int mode,
                                                      CompileBenchResult* out) {
    const bool kept = (mode & kCompileBenchKept) != 0;
    ScriptCompiler fresh;
    ScriptCompiler* c = &fresh;
    if (kept) {
        c = kept_compiler();
    } else {
        fresh.prepare(stand_in_builtins(), 65536);
        fresh.system_lookup = &find_nothing;
    }
    c->confined = (mode & kCompileBenchConfined) != 0;
    const bool ok = c->compile(text, length);
    if (out) {
        std::memset(out, 0, sizeof *out);
        if (ok) {
            describe(*c, out);
        } else {
            std::snprintf(out->error, sizeof out->error, "%s", c->error_message());
            out->error_line = c->error_line();
        }
    }
    // A fresh compiler gives everything back, as the module's does before it
    // is freed; the kept one compiles again, which gives back its last image.
    if (!kept) c->release();
    return ok ? 1 : 0;
}
