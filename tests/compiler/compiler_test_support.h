#pragma once
// Helpers for compiler tests: a compile on a fresh compiler with stand-in
// external addresses, hex text in and out, and a byte comparison whose failure
// shows expected over actual with the first differing offset and listings.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "support/fake_builtins.h"

namespace compiler_test {

// Stand-in system libraries: lstrlen 0x7C801000, lstrcpy 0x7C801010,
// lstrcmpi 0x7C801020, MessageBoxA 0x7E401000 (the callee removes the
// arguments), wsprintfA 0x7E402000 (the caller removes them); nothing else.
uint32_t fake_system_lookup(const char* name, bool* callee_removes);

struct Compiled {
    bool ok = false;
    std::string error;
    int line = 0;
    std::vector<uint8_t> code;  // image bytes from 0 up to the data part
    std::vector<uint8_t> data;  // the data part
    std::vector<std::string> undefined, data_names, code_names;
    std::vector<uint32_t> data_offsets, code_offsets;  // image offsets
    // A confined compile: `data` is then its entry bitmap, and this the
    // globals and literals as its sandbox holds them.
    std::vector<uint8_t> sandbox_data;
};

// Compiles on `compiler` as it is (prepared, perhaps used before) and copies
// out everything; the compiler keeps its result.
Compiled compile_on(ScriptCompiler& compiler, const std::string& source);

// Compiles on a fresh compiler with the fake builtins and system lookup and
// copies out everything; the compiler is released before returning.
Compiled compile_script(const std::string& source, uint32_t area_size = 65536,
                        CompileObserver* observer = nullptr);

// The same, compiled confined (ScriptCompiler::confined).
Compiled compile_confined(const std::string& source);

// "B8 01 00 00 00 BASE 8B 83 ..." -> bytes. BASE stands for the five bytes of
// a call of the base routine placed at that position, given that the first
// byte lands at image offset `start`.
std::vector<uint8_t> parse_hex(const std::string& text, uint32_t start);
std::string to_hex(const uint8_t* bytes, size_t size);
std::string listing_of(const std::vector<uint8_t>& code, uint32_t start);

// Two compiles give the same result: success or the same error and line, and
// the same image bytes (but for bytes 0-3, the image's own data address) and
// tables.
void expect_same_results(const Compiled& expected, const Compiled& actual);

// Expected and actual code from image offset `start`.
::testing::AssertionResult same_bytes(const std::vector<uint8_t>& expected,
                                      const std::vector<uint8_t>& actual, uint32_t start);

}  // namespace compiler_test
