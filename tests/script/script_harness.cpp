#include "script/script_harness.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/script_compiler.h"
#include "runtime/builtins.h"
#include "runtime/heap.h"
#include "script/confined_twin.h"

namespace {

bool read_file(const char* path, std::vector<char>* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    std::fclose(file);
    return true;
}

std::string function_named(const ScriptCompiler& compiler, uintptr_t address) {
    for (const SymbolEntry* e = compiler.code_symbols; e != nullptr && e->name != nullptr; ++e)
        if (e->address == address) return e->name;
    return std::string();
}

// The cast keeps the low 32 bits, so the result is a usable address only for memory below 4 GB, as
// in a 32-bit process.
uint32_t address_of(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

DefaultScript& DefaultScript::instance() {
    static DefaultScript script;
    return script;
}

// A failure does not throw; its reason is left in problem_, which stays empty when the script
// compiled with every name defined. Tests check this before they call anything.
DefaultScript::DefaultScript() {
    compiler_.prepare(kBuiltinTable, 65536);
    // VESK2_SCRIPT_UNDER_TEST runs the same tests on another script, for
    // instance a changed copy, to see which rules a change breaks.
    const char* path = std::getenv("VESK2_SCRIPT_UNDER_TEST");
    // A variable that is set but empty counts as not set.
    if (path == nullptr || path[0] == '\0') path = VESK2_DEFAULT_SCRIPT;
    std::vector<char> source;
    if (!read_file(path, &source)) {
        problem_ = std::string("cannot read ") + path;
        return;
    }
    if (!compiler_.compile(source.data(), static_cast<uint32_t>(source.size()))) {
        problem_ =
            "line " + std::to_string(compiler_.error_line()) + ": " + compiler_.error_message();
        return;
    }
    // These names do not make compile fail, so they are gathered here, all of them in one message.
    for (const char** name = compiler_.undefined_names; name != nullptr && *name != nullptr;
         ++name) {
        problem_ += std::string("undefined name ") + *name + "; ";
    }
}

uint32_t DefaultScript::call(uintptr_t function, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return call_compiled(&compiler_, function, a, b, c, d);
}

Served serve(uintptr_t modify, const std::string& content, size_t input_slack) {
    DefaultScript& script = DefaultScript::instance();
    Served served;
    // Like the module: a zero-filled block, the content, zero bytes after it.
    char* input = static_cast<char*>(heap_alloc_zeroed(content.size() + input_slack));
    if (input == nullptr) return served;
    std::memcpy(input, content.data(), content.size());
    uint32_t end = 0xDEADBEEF;
    const char path[] = "config\\text.csv";
    uint32_t buffer = script.call(modify, address_of(input), static_cast<uint32_t>(content.size()),
                                  address_of(&end), address_of(path));
    heap_free(input);
    if (buffer == 0) return served;
    served.made = true;
    served.end_inside = end >= buffer && end - buffer <= 2 * content.size();
    if (served.end_inside) {
        const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(buffer));
        served.text.assign(text, end - buffer);
        served.terminated = text[end - buffer] == '\0';
    }
    script.call(script.function("Destroy"), buffer);
    // The same file served confined, as the module serves a mod's script,
    // gives the same bytes.
    if (input_slack == 10 && served.end_inside) {
        const std::string name = function_named(script.compiler(), modify);
        const ConfinedServed confined = serve_confined(name.c_str(), content);
        EXPECT_TRUE(confined.made) << name;
        EXPECT_EQ(confined.text, served.text) << "confined " << name << " serves other bytes";
    }
    return served;
}

std::string mark_span(const std::string& span, char after) {
    DefaultScript& script = DefaultScript::instance();
    // The byte after the span is there for a lead byte that ends it to take as its trail byte;
    // zero bytes follow.
    std::string input = span + after + std::string(4, '\0');
    // Room for any span: each byte gives at most two.
    std::vector<char> out(2 * span.size() + 16, '\x7E');
    uint32_t js = address_of(input.data());
    uint32_t end = script.call(script.function("ModifyJapText"), js,
                               js + static_cast<uint32_t>(span.size()), address_of(out.data()));
    uint32_t start = address_of(out.data());
    // The text returned here equals no expected result, so a bad end shows up as a failed
    // comparison instead of a read outside the vector.
    if (end < start || end > start + out.size()) return "<end outside the output>";
    return std::string(out.data(), end - start);
}

// Each conversion is called twice, first for the length and then for the data. Malformed UTF-8
// makes the first call return 0, and the result is then an empty string.
std::string sjis(const std::string& utf8) {
    if (utf8.empty()) return {};
    int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                   static_cast<int>(utf8.size()), nullptr, 0);
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), wide);
    int n = WideCharToMultiByte(932, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(932, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

std::string readable(const std::string& cp932) {
    // Markers first, so the conversion never sees the 0xFF.
    std::string text;
    // Going byte by byte is enough to find markers: a Shift-JIS trail byte is 0x40 or higher, so a
    // 0x20 is never half of a character.
    for (size_t i = 0; i < cp932.size(); ++i) {
        if (cp932[i] == ' ' && i + 1 < cp932.size() && cp932[i + 1] == '\xff') {
            text += "[M]";
            ++i;
        } else {
            text += cp932[i];
        }
    }
    // The conversion calls fail on a length of 0, so empty text returns early.
    if (text.empty()) return text;
    int wide = MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), w.data(), wide);
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}
