/*
 * Runs one modify function of the confined script over given content and hands back the new text,
 * if there is any. The first call reads and compiles the script, and later calls share that
 * compiler. The function's address is put into a served record as if the script had just chosen
 * it, so rewrite_given starts at the rewrite itself. A script that failed to compile gives made =
 * false, just like content left alone.
 */
#include "script/confined_twin.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compiler/script_compiler.h"
#include "intercept/serve_step.h"
#include "runtime/builtins.h"

namespace {

struct Twin {
    ScriptCompiler compiler;
    bool compiled = false;
    Twin() {
        compiler.prepare(kBuiltinTable, 65536);
        compiler.confined = true;
        const char* path = std::getenv("VESK2_SCRIPT_UNDER_TEST");
        if (path == nullptr || path[0] == '\0') path = VESK2_DEFAULT_SCRIPT;
        std::vector<char> source;
        if (FILE* file = std::fopen(path, "rb")) {
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                source.insert(source.end(), chunk, chunk + n);
            std::fclose(file);
        }
        // The compiler gets a zero-terminated source, but the size passed leaves the zero out.
        source.push_back(0);
        compiled = compiler.compile(source.data(), static_cast<uint32_t>(source.size() - 1)) &&
                   compiler.undefined_names[0] == nullptr;
    }
};

}  // namespace

ConfinedServed serve_confined(const char* modify, const std::string& content) {
    static Twin twin;
    ConfinedServed out;
    if (!twin.compiled) return out;
    const ScriptCall call = {nullptr, nullptr, &twin.compiler};
    ::Served chosen = {};
    chosen.outcome = ServeOutcome::kOnlyAsked;
    chosen.modify = twin.compiler.find_symbol(modify);
    ::Served served =
        rewrite_given(call, reinterpret_cast<const uint8_t*>(content.data()),
                      static_cast<uint32_t>(content.size()), "config\\text.csv", chosen);
    if (served.outcome == ServeOutcome::kRewritten) {
        out.made = true;
        // Copied out before finish_serve ends the serve, so the result does not depend on the
        // served buffer.
        out.text.assign(reinterpret_cast<const char*>(served.content), served.content_size);
    }
    finish_serve(call, &served, false);
    return out;
}
