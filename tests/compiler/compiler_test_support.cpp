#include "compiler_test_support.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "compiler/listing.h"
#include "runtime/sandbox.h"

namespace compiler_test {

// Sets *callee_removes to true or leaves it alone, but does not set it to false: for wsprintfA the
// caller's own initial value stands, so it must come in as false. An unknown name gives 0.
uint32_t fake_system_lookup(const char* name, bool* callee_removes) {
    struct Row {
        const char* name;
        uint32_t address;
        bool removes;
    };
    static const Row rows[] = {
        {"lstrlen", 0x7C801000, true},    {"lstrcpy", 0x7C801010, true},
        {"lstrcmpi", 0x7C801020, true},   {"MessageBoxA", 0x7E401000, true},
        {"wsprintfA", 0x7E402000, false},
    };
    for (const Row& r : rows) {
        if (std::strcmp(r.name, name) == 0) {
            if (r.removes) *callee_removes = true;
            return r.address;
        }
    }
    return 0;
}

Compiled compile_on(ScriptCompiler& compiler, const std::string& source) {
    Compiled out;
    out.ok = compiler.compile(source.data(), static_cast<uint32_t>(source.size()));
    out.error = compiler.error_message();
    out.line = compiler.error_line();
    if (out.ok) {
        uint32_t data_pointer;
        std::memcpy(&data_pointer, compiler.image, 4);
        const uint32_t code_size =
            data_pointer - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(compiler.image));
        out.code.assign(compiler.image, compiler.image + code_size);
        out.data.assign(compiler.image + code_size, compiler.image + compiler.image_size);
        const uintptr_t base = reinterpret_cast<uintptr_t>(compiler.image);
        for (const char** u = compiler.undefined_names; *u; ++u) out.undefined.push_back(*u);
        for (const SymbolEntry* e = compiler.data_symbols; e->name; ++e) {
            out.data_names.push_back(e->name);
            out.data_offsets.push_back(static_cast<uint32_t>(e->address - base));
        }
        for (const SymbolEntry* e = compiler.code_symbols; e->name; ++e) {
            out.code_names.push_back(e->name);
            out.code_offsets.push_back(static_cast<uint32_t>(e->address - base));
        }
        // The data reaches the region when it is made, before the first call.
        if (compiler.sandbox != nullptr && sandbox_open(compiler.sandbox)) {
            const uint8_t* data = compiler.sandbox->base + kSandboxDataOffset;
            out.sandbox_data.assign(data, data + compiler.sandbox->data_size);
        }
    }
    return out;
}

Compiled compile_confined(const std::string& source) {
    ScriptCompiler compiler;
    compiler.prepare(test_support::fake_builtins(), 65536);
    compiler.system_lookup = &fake_system_lookup;
    compiler.confined = true;
    Compiled out = compile_on(compiler, source);
    compiler.release();
    return out;
}

Compiled compile_script(const std::string& source, uint32_t area_size, CompileObserver* observer) {
    ScriptCompiler compiler;
    compiler.prepare(test_support::fake_builtins(), area_size);
    compiler.system_lookup = &fake_system_lookup;
    compiler.observer = observer;
    Compiled out = compile_on(compiler, source);
    compiler.release();
    return out;
}

// Words are split at white space and read as hex; std::stoul throws on a word that does not start
// as a number, and a value above FF keeps its low byte.
std::vector<uint8_t> parse_hex(const std::string& text, uint32_t start) {
    std::vector<uint8_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "BASE") {
            const uint32_t at = start + static_cast<uint32_t>(bytes.size());
            // A near call counts from the byte after its five, and the base routine stands at
            // image offset 4. With start 14 and five bytes before it, BASE lands at 19, so rel is
            // 4 - 24 = -20, giving E8 EC FF FF FF.
            const uint32_t rel = 4 - (at + 5);
            bytes.push_back(0xE8);
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(rel >> (8 * i)));
        } else {
            bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return bytes;
}

std::string to_hex(const uint8_t* bytes, size_t size) {
    std::string s;
    // Room for a space, two digits and the terminator.
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

std::string listing_of(const std::vector<uint8_t>& code, uint32_t start) {
    // The listing wants image offsets: put the bytes where they stand.
    std::vector<uint8_t> image(start, 0);
    image.insert(image.end(), code.begin(), code.end());
    const uint32_t end = static_cast<uint32_t>(image.size());
    // The first call has no buffer and just measures; the second writes into one with a byte more
    // for the terminator, which the resize then drops.
    const size_t need = format_listing(image.data(), start, end, nullptr, 0);
    std::string text(need + 1, '\0');
    format_listing(image.data(), start, end, &text[0], text.size());
    text.resize(need);
    return text;
}

void expect_same_results(const Compiled& expected, const Compiled& actual) {
    // The ASSERTs return from this helper alone; the calling test goes on.
    ASSERT_EQ(expected.ok, actual.ok) << expected.error << " / " << actual.error;
    EXPECT_EQ(expected.error, actual.error);
    EXPECT_EQ(expected.line, actual.line);
    if (!expected.ok) return;
    ASSERT_EQ(expected.code.size(), actual.code.size());
    // Bytes 0-3 are skipped on both sides because they hold an address that depends on where each
    // image lies. Passing 4 as the start keeps the reported offsets true to the image.
    EXPECT_TRUE(same_bytes(std::vector<uint8_t>(expected.code.begin() + 4, expected.code.end()),
                           std::vector<uint8_t>(actual.code.begin() + 4, actual.code.end()), 4));
    EXPECT_EQ(expected.data, actual.data);
    EXPECT_EQ(expected.undefined, actual.undefined);
    EXPECT_EQ(expected.data_names, actual.data_names);
    EXPECT_EQ(expected.data_offsets, actual.data_offsets);
    EXPECT_EQ(expected.code_names, actual.code_names);
    EXPECT_EQ(expected.code_offsets, actual.code_offsets);
}

::testing::AssertionResult same_bytes(const std::vector<uint8_t>& expected,
                                      const std::vector<uint8_t>& actual, uint32_t start) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // If one side is the beginning of the other, this stops at the shorter length, which is then
    // reported as the first difference.
    size_t first = 0;
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first])
        ++first;
    char where[96];
    std::snprintf(where, sizeof where, "first difference at image offset 0x%zx (byte %zu)\n",
                  first + start, first);
    // The marker is set under the differing byte: the label takes 10 columns and each byte 3, so
    // for byte 2 it follows 16 spaces.
    return ::testing::AssertionFailure()
           << where << "expected: " << to_hex(expected.data(), expected.size()) << "\n"
           << "actual:   " << to_hex(actual.data(), actual.size()) << "\n"
           << std::string(10 + 3 * first, ' ') << "^^\n"
           << "expected listing:\n"
           << listing_of(expected, start) << "actual listing:\n"
           << listing_of(actual, start);
}

}  // namespace compiler_test
