// Fuzz target for the compiler: any bytes as a script, compiled with the
// module's area size and with small areas (so the limits are reached often).
// A successful compile must give a consistent image and tables; a failed one
// a message and nothing else. Built for libFuzzer in the host preset; without
// it, a plain program that replays the files named on its command line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "compiler/listing.h"
#include "compiler/script_compiler.h"
#include "runtime/sandbox.h"
#include "support/fake_builtins.h"
#include "support/fuzz_replay.h"

namespace {

uint32_t system_lookup(const char* name, bool* callee_removes) {
    if (std::strcmp(name, "lstrlen") == 0 || std::strcmp(name, "lstrcpy") == 0) {
        *callee_removes = true;
        return 0x7C801000;
    }
    return std::strcmp(name, "wsprintfA") == 0 ? 0x7E402000 : 0;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_compile: broken invariant: %s\n", what);
        std::abort();
    }
}

// What a compile gave, but for the image's own address in its first bytes.
struct Result {
    bool ok;
    int line;
    std::vector<uint8_t> image;
    std::vector<uintptr_t> symbols;  // offsets of code and data symbols
    char message[128];
};

Result result_of(const ScriptCompiler& c) {
    Result r = {};
    r.ok = c.image != nullptr;
    r.line = c.error_line();
    std::snprintf(r.message, sizeof r.message, "%s", c.error_message());
    if (!r.ok) return r;
    r.image.assign(c.image + 4, c.image + c.image_size);
    const uintptr_t base = reinterpret_cast<uintptr_t>(c.image);
    for (const SymbolEntry* e = c.code_symbols; e->name; ++e)
        r.symbols.push_back(e->address - base);
    for (const SymbolEntry* e = c.data_symbols; e->name; ++e)
        r.symbols.push_back(e->address - base);
    return r;
}

Result compile_once(const uint8_t* data, size_t size, uint32_t area, bool confined = false) {
    ScriptCompiler c;
    c.prepare(test_support::fake_builtins(), area);
    c.system_lookup = &system_lookup;
    c.confined = confined;
    const bool ok = c.compile(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    if (!ok) {
        check(c.image == nullptr && c.symbol_block == nullptr, "failed compile keeps blocks");
        check(c.code_symbols == nullptr && c.undefined_names == nullptr, "failed compile tables");
        check(c.error_message()[0] != 0, "failed compile without a message");
        check(c.error_line() >= 0, "negative error line");
        const Result r = result_of(c);
        c.release();
        return r;
    }
    check(c.image != nullptr && c.image_size >= 14, "image");
    uint32_t data_pointer;
    std::memcpy(&data_pointer, c.image, 4);
    const uint32_t code_size =
        data_pointer - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.image));
    const uint32_t code_room = confined ? 6 * area : area;
    check(code_size >= 14 && code_size <= c.image_size && code_size <= code_room, "code size");
    check(c.image_size - code_size <= area, "data size");
    const uintptr_t base = reinterpret_cast<uintptr_t>(c.image);
    for (const SymbolEntry* e = c.code_symbols; e->name; ++e)
        check(e->address >= base + 14 && e->address < base + code_size, "code symbol address");
    if (confined) {
        // The entry bitmap after the code; the data lives in the sandbox.
        check(c.image_size - code_size == (code_size + 31) / 32 * 4, "entry bitmap size");
        check(c.sandbox != nullptr && c.sandbox->data_size <= area, "sandbox data");
        for (const SymbolEntry* e = c.code_symbols; e->name; ++e) {
            const uint32_t at = static_cast<uint32_t>(e->address - base);
            check((c.image[code_size + at / 8] >> (at % 8)) & 1, "entry bit");
        }
    } else {
        for (const SymbolEntry* e = c.data_symbols; e->name; ++e)
            check(e->address >= base + code_size && e->address + 4 <= base + c.image_size,
                  "data symbol address");
    }
    for (const char** u = c.undefined_names; *u; ++u) check(**u != 0, "empty undefined name");
    // The listing reads only inside the code.
    static char listing[1 << 16];
    format_listing(c.image, 0, code_size, listing, sizeof listing);
    const Result r = result_of(c);
    c.release();
    check(c.image == nullptr && c.symbol_block == nullptr, "release");
    return r;
}

// The same input on a compiler that keeps its work areas from the inputs
// before it: the result must be the fresh one's.
void compile_again(const uint8_t* data, size_t size, uint32_t area, const Result& fresh) {
    static ScriptCompiler* kept[2];
    ScriptCompiler*& c = kept[area == 65536 ? 0 : 1];
    if (c == nullptr) {
        c = new ScriptCompiler;
        c->prepare(test_support::fake_builtins(), area);
        c->system_lookup = &system_lookup;
    }
    c->compile(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    const Result again = result_of(*c);
    check(again.ok == fresh.ok && again.line == fresh.line &&
              std::strcmp(again.message, fresh.message) == 0,
          "a compile on kept areas ends otherwise than a fresh one");
    check(again.image == fresh.image && again.symbols == fresh.symbols,
          "a compile on kept areas gives other bytes than a fresh one");
}

// The confined compile accepts and refuses what the plain one does, with the
// same message, apart from the names only a system library has, the checked
// lstr names (builtins there, system names or unknown here), the
// parameters it bounds and the larger room for its code.
void compile_confined(const uint8_t* data, size_t size, uint32_t area, const Result& plain) {
    const Result confined = compile_once(data, size, area, true);
    const bool same = confined.ok == plain.ok &&
                      (confined.ok || (confined.line == plain.line &&
                                       std::strcmp(confined.message, plain.message) == 0));
    if (same) return;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Confined code has six times the room: plain code may run out of it first.
    check(std::strstr(confined.message, "confined") != nullptr ||
              text.find("lstr") != std::string::npos ||
              std::strstr(plain.message, "the code area is full") != nullptr,
          "a confined compile accepts or refuses otherwise than the plain one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (uint32_t area : {65536u, 1024u}) {
        const Result plain = compile_once(data, size, area);
        compile_again(data, size, area, plain);
        compile_confined(data, size, area, plain);
    }
    return 0;
}

#if !defined(VESK2_LIBFUZZER)
int main(int argc, char** argv) {
    return test_support::replay_fuzz_inputs("fuzz_compile", argc, argv, LLVMFuzzerTestOneInput);
}
#endif
