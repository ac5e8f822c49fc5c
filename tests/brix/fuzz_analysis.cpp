// Fuzz target for brix's analysis beside the compile: any bytes as a script,
// compiled once without an observer and once with the analysis. The two
// compiles must agree byte for byte (image, tables, error and its line), and
// the analysis must read only inside what it is given. Built for libFuzzer in
// the host preset; otherwise a plain program replaying the files it is given.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "script_analysis.h"
#include "support/fake_builtins.h"
#include "support/fuzz_replay.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_analysis: broken invariant: %s\n", what);
        std::abort();
    }
}

// Everything a compile gives, image addresses as offsets.
std::string outcome(ScriptCompiler& c, const uint8_t* data, size_t size) {
    std::string out;
    if (!c.compile(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)))
        return std::string("failed:") + c.error_message() + ":" + std::to_string(c.error_line());
    const uintptr_t base = reinterpret_cast<uintptr_t>(c.image);
    out.assign(reinterpret_cast<const char*>(c.image) + 4, c.image_size - 4);
    for (const SymbolEntry* e = c.code_symbols; e->name; ++e)
        out += std::string("|c:") + e->name + ":" + std::to_string(e->address - base);
    for (const SymbolEntry* e = c.data_symbols; e->name; ++e)
        out += std::string("|d:") + e->name + ":" + std::to_string(e->address - base);
    for (const char** u = c.undefined_names; *u; ++u) out += std::string("|u:") + *u;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptCompiler plain;
    plain.prepare(test_support::fake_builtins(), 65536);
    const std::string expected = outcome(plain, data, size);
    plain.release();

    ScriptAnalysis analysis(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    ScriptCompiler observed;
    observed.prepare(test_support::fake_builtins(), 65536);
    observed.observer = &analysis;
    check(outcome(observed, data, size) == expected, "an observed compile gives other bytes");
    if (observed.image != nullptr) {
        analysis.finish(observed, {"lstrlen", "MessageBoxA", "GetTickCount"},
                        {"IsModTextFile", "Destroy"});
        for (const char** u = observed.undefined_names; *u; ++u) analysis.undefined_hint(*u);
        for (uint32_t offset = 0; offset < observed.image_size; offset += 7)
            check(analysis.line_at(offset) >= 0, "negative line");
    }
    for (const Warning& w : analysis.warnings()) check(!w.text.empty() && w.line >= 0, "warning");
    observed.release();
    return 0;
}

#if !defined(VESK2_LIBFUZZER)
int main(int argc, char** argv) {
    return test_support::replay_fuzz_inputs("fuzz_analysis", argc, argv, LLVMFuzzerTestOneInput);
}
#endif
