// brix dump SCRIPT: the symbol tables with image offsets, then the image: the
// head and each function (in image order) as a listing of instructions, the
// data part as hex.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "compiler/listing.h"
#include "runtime/sandbox.h"
#include "script_file.h"

namespace {

constexpr uint32_t kHeadSize = 14;  // data pointer and base routine
constexpr uint32_t kBytesPerLine = 16;

uint32_t offset_in_image(const ScriptCompiler& compiler, uintptr_t address) {
    return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(compiler.image));
}

void print_hex(const ScriptCompiler& compiler, uint32_t begin, uint32_t end) {
    for (uint32_t line = begin; line < end; line += kBytesPerLine) {
        std::printf("  %08x ", static_cast<unsigned>(line));
        for (uint32_t i = line; i < end && i < line + kBytesPerLine; ++i) {
            std::printf(" %02x", compiler.image[i]);
        }
        std::printf("\n");
    }
}

// One line per instruction: offset, bytes, mnemonic.
void print_listing(const ScriptCompiler& compiler, uint32_t begin, uint32_t end) {
    size_t needed = format_listing(compiler.image, begin, end, nullptr, 0);
    std::vector<char> text(needed + 1);
    format_listing(compiler.image, begin, end, text.data(), text.size());
    const char* line = text.data();
    while (*line != '\0') {
        const char* next = std::strchr(line, '\n');
        size_t length = next != nullptr ? static_cast<size_t>(next - line) : std::strlen(line);
        std::printf("  %.*s\n", static_cast<int>(length), line);
        line += length + (next != nullptr ? 1 : 0);
    }
}

void print_table(const char* title, const ScriptCompiler& compiler, const SymbolEntry* table) {
    std::printf("%s\n", title);
    int count = 0;
    for (const SymbolEntry* entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        std::printf("  %08x  %s\n",
                    static_cast<unsigned>(offset_in_image(compiler, entry->address)), entry->name);
        ++count;
    }
    if (count == 0) std::printf("  (none)\n");
}

}  // namespace

int cmd_dump(int argc, char** argv) {
    const bool as_mod = argc == 2 && std::strcmp(argv[0], "--mod") == 0;
    if (argc != (as_mod ? 2 : 1) || std::strncmp(argv[argc - 1], "--", 2) == 0) {
        std::fputs("usage: brix dump [--mod] SCRIPT\n", stderr);
        return kExitUsage;
    }
    const char* path = argv[argc - 1];
    ScriptCompiler compiler;
    CheckedScript script(&compiler);
    if (as_mod) script.set_confinement(CheckedScript::Confinement::kMod);
    const CompileOutcome outcome = script.load(path);
    // Warnings and a compile error go to standard error; undefined names are
    // part of the dump.
    if (outcome != CompileOutcome::kUnreadable) script.report(stderr, 0);
    if (outcome != CompileOutcome::kCompiled) {
        compiler.release();
        return outcome == CompileOutcome::kUnreadable ? kExitUsage : kExitScriptProblem;
    }

    uint32_t data_pointer;
    std::memcpy(&data_pointer, compiler.image, sizeof data_pointer);
    uint32_t code_end = offset_in_image(compiler, data_pointer);
    uint32_t image_end = compiler.image_size;
    std::printf("%s: image %u bytes: code %u, data %u\n\n", path, static_cast<unsigned>(image_end),
                static_cast<unsigned>(code_end), static_cast<unsigned>(image_end - code_end));

    print_table("code symbols", compiler, compiler.code_symbols);
    print_table("data symbols", compiler, compiler.data_symbols);
    if (compiler.undefined_names != nullptr && compiler.undefined_names[0] != nullptr) {
        std::printf("undefined names\n");
        for (const char** name = compiler.undefined_names; *name != nullptr; ++name) {
            std::printf("  %s\n", *name);
        }
    }

    // Bytes 0 to 3 hold an absolute address, different at every run; the
    // offset it stands for is what a reader can compare.
    const bool confined = compiler.confined;
    if (confined)
        std::printf(
            "\nconfined: globals and literals at sandbox offset %08x, the entry bitmap "
            "after the code\n",
            static_cast<unsigned>(kSandboxDataOffset));
    std::printf("\nhead %08x-%08x: %s\n", 0u, static_cast<unsigned>(kHeadSize),
                confined ? "code end, traps" : "data pointer, base routine");
    std::printf("  %08x  %s: image + %08x\n", 0u, confined ? "code end" : "data pointer",
                static_cast<unsigned>(code_end));
    print_listing(compiler, 4, std::min(kHeadSize, code_end));

    // The table lists functions by first appearance in the source; the image
    // holds them in definition order.
    std::vector<const SymbolEntry*> functions;
    for (const SymbolEntry* entry = compiler.code_symbols;
         entry != nullptr && entry->name != nullptr; ++entry) {
        functions.push_back(entry);
    }
    std::sort(functions.begin(), functions.end(),
              [](const SymbolEntry* a, const SymbolEntry* b) { return a->address < b->address; });
    for (size_t i = 0; i < functions.size(); ++i) {
        uint32_t begin = offset_in_image(compiler, functions[i]->address);
        uint32_t end = i + 1 < functions.size()
                           ? offset_in_image(compiler, functions[i + 1]->address)
                           : code_end;
        std::printf("\nfunction %s %08x-%08x\n", functions[i]->name, static_cast<unsigned>(begin),
                    static_cast<unsigned>(end));
        print_listing(compiler, begin, end);
    }

    std::printf("\n%s %08x-%08x\n", confined ? "entries" : "data", static_cast<unsigned>(code_end),
                static_cast<unsigned>(image_end));
    print_hex(compiler, code_end, image_end);
    compiler.release();
    return kExitOk;
}
