// brix dump SCRIPT: the symbol tables with image offsets, then the image as
// hex, one block for the head, one per function in image order, one for the
// data part.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "script_file.h"

namespace {

constexpr uint32_t kHeadSize = 14;  // data pointer and base routine
constexpr uint32_t kBytesPerLine = 16;

uint32_t offset_in_image(const ScriptCompiler& compiler, uintptr_t address) {
    return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(compiler.image));
}

void print_hex(const ScriptCompiler& compiler, uint32_t begin, uint32_t end) {
    for (uint32_t line = begin; line < end; line += kBytesPerLine) {
        std::printf("  %04x ", static_cast<unsigned>(line));
        for (uint32_t i = line; i < end && i < line + kBytesPerLine; ++i) {
            std::printf(" %02x", compiler.image[i]);
        }
        std::printf("\n");
    }
}

void print_table(const char* title, const ScriptCompiler& compiler, const SymbolEntry* table) {
    std::printf("%s\n", title);
    int count = 0;
    for (const SymbolEntry* entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        std::printf("  %04x  %s\n",
                    static_cast<unsigned>(offset_in_image(compiler, entry->address)), entry->name);
        ++count;
    }
    if (count == 0) std::printf("  (none)\n");
}

}  // namespace

int cmd_dump(int argc, char** argv) {
    if (argc != 1) {
        std::fputs("usage: brix dump SCRIPT\n", stderr);
        return kExitUsage;
    }
    const char* path = argv[0];
    ScriptCompiler compiler;
    CompileOutcome outcome = compile_script_file(path, &compiler, stderr);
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

    std::printf("\nhead %04x-%04x: data pointer, base routine\n", 0u,
                static_cast<unsigned>(kHeadSize));
    print_hex(compiler, 0, std::min(kHeadSize, code_end));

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
        std::printf("\nfunction %s %04x-%04x\n", functions[i]->name, static_cast<unsigned>(begin),
                    static_cast<unsigned>(end));
        print_hex(compiler, begin, end);
    }

    std::printf("\ndata %04x-%04x\n", static_cast<unsigned>(code_end),
                static_cast<unsigned>(image_end));
    print_hex(compiler, code_end, image_end);
    compiler.release();
    return kExitOk;
}
