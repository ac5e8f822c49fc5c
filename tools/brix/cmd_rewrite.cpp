// brix rewrite [--script SCRIPT] [--show] HOSTPATH [FILE]: serves FILE the way
// the module serves it when the host opens HOSTPATH. IsModTextFile(HOSTPATH)
// chooses the modify function; FILE (HOSTPATH when not given) is read whole,
// followed by 10 zero bytes, and handed to it; the bytes from the buffer it
// gives up to the stored end go to standard output. A file the script does not
// claim, or for which the modify function gives no buffer, is served as read.
//
// --show prints a view for a terminal instead: one line naming the modify
// function chosen (or saying that the file is served unchanged), then the
// served text converted from Shift-JIS to UTF-8, each marker shown as "␣".
//
// Without --script the script is the default one (see script_file.h).

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "compiler/script_compiler.h"
#include "runtime/builtins.h"
#include "script_crash.h"
#include "script_file.h"

namespace {

// The module promises the modify function this many zero bytes after the content.
constexpr uint32_t kContentSlack = 10;
// Files beyond this are not read whole (the script's buffer is twice the size).
constexpr long kLargestFile = 256L * 1024 * 1024;

const char kUsage[] =
    "usage: brix rewrite [--script SCRIPT] [--show] HOSTPATH [FILE]\n"
    "  serves FILE (default: HOSTPATH) as the module does when the host opens\n"
    "  HOSTPATH; --show prints a readable view with markers shown as \xE2\x90\xA3;\n"
    "  the options may also follow the paths\n";

uint32_t address_of(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The content in a zero-filled block with kContentSlack zero bytes after it,
// as the module reads a file before it hands it to the script.
char* read_for_script(const char* path, uint32_t* size) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    char* block = nullptr;
    if (length >= 0 && length <= kLargestFile && std::fseek(file, 0, SEEK_SET) == 0) {
        block = static_cast<char*>(rt_malloc(static_cast<uint32_t>(length) + kContentSlack));
        if (block != nullptr && length > 0 &&
            std::fread(block, 1, static_cast<size_t>(length), file) !=
                static_cast<size_t>(length)) {
            rt_free(block);
            block = nullptr;
        }
    }
    std::fclose(file);
    *size = static_cast<uint32_t>(length);
    return block;
}

// The name of the script function at `address`, or null.
const char* function_name(const ScriptCompiler& compiler, uintptr_t address) {
    for (const SymbolEntry* entry = compiler.code_symbols;
         entry != nullptr && entry->name != nullptr; ++entry) {
        if (entry->address == address) return entry->name;
    }
    return nullptr;
}

void append_utf8(std::string* out, const char* cp932, size_t length) {
    if (length == 0) return;
    int wide = MultiByteToWideChar(932, 0, cp932, static_cast<int>(length), nullptr, 0);
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(932, 0, cp932, static_cast<int>(length), w.data(), wide);
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    size_t at = out->size();
    out->resize(at + static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &(*out)[at], n, nullptr, nullptr);
}

bool is_lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Shift-JIS to UTF-8 with each marker (0x20 0xFF where a character starts) as
// "␣"; walks by characters as the host's text filter does. Gives the count.
size_t show_text(const char* text, size_t size, std::string* out) {
    size_t markers = 0;
    size_t run = 0;  // start of the text not yet converted
    size_t i = 0;
    while (i < size) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == ' ' && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0xFF) {
            append_utf8(out, text + run, i - run);
            *out += "\xE2\x90\xA3";  // U+2423 OPEN BOX
            ++markers;
            i += 2;
            run = i;
        } else {
            i += is_lead(b) && i + 1 < size ? 2 : 1;
        }
    }
    append_utf8(out, text + run, size - run);
    return markers;
}

bool write_all(const char* bytes, size_t size) {
    return size == 0 || std::fwrite(bytes, 1, size, stdout) == size;
}

}  // namespace

int cmd_rewrite(int argc, char** argv) {
    // Options may stand anywhere, before or after the paths, as users type
    // them; "--" ends the options (for a path that begins with "--").
    const char* script_path = nullptr;
    bool show = false;
    const char* paths[2] = {nullptr, nullptr};
    int path_count = 0;
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        const bool is_option = !options_ended && arg[0] == '-' && arg[1] == '-';
        if (is_option && arg[2] == '\0') {
            options_ended = true;
        } else if (is_option && std::strcmp(arg, "--show") == 0) {
            show = true;
        } else if (is_option && std::strcmp(arg, "--script") == 0 && i + 1 < argc &&
                   script_path == nullptr) {
            script_path = argv[++i];
        } else if (is_option || path_count == 2) {
            std::fputs(kUsage, stderr);
            return kExitUsage;
        } else {
            paths[path_count++] = arg;
        }
    }
    if (path_count == 0) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const char* host_path = paths[0];
    const char* file_path = path_count == 2 ? paths[1] : host_path;

    ScriptCompiler compiler;
    const char* script_name = nullptr;
    const int status = compile_serving_script(script_path, &compiler, &script_name);
    if (status != kExitOk) {
        compiler.release();
        return status;
    }
    const uintptr_t choose = compiler.find_symbol("IsModTextFile");
    const uintptr_t destroy = compiler.find_symbol("Destroy");

    uint32_t size = 0;
    char* content = read_for_script(file_path, &size);
    if (content == nullptr) {
        std::fprintf(stderr, "brix: cannot read '%s'\n", file_path);
        compiler.release();
        return kExitUsage;
    }

    ScriptCrashGuard guard(script_name, compiler.image, compiler.image_size);
    // The host's path as given, in a buffer of its own like the host's argument.
    std::string path(host_path);
    const uintptr_t modify = call_compiled(&compiler, choose, address_of(path.c_str()));
    const char* modify_name = modify != 0 ? function_name(compiler, modify) : nullptr;
    std::string verdict;
    const char* served = content;
    size_t served_size = size;
    uint32_t buffer = 0;
    if (modify == 0) {
        verdict = "IsModTextFile gives 0: the file is served unchanged";
    } else if (modify_name == nullptr) {
        // The module would jump there; brix does not.
        std::fprintf(stderr,
                     "%s: IsModTextFile gives 0x%08lx, which is no function of the script\n",
                     script_name, static_cast<unsigned long>(modify));
        rt_free(content);
        compiler.release();
        return kExitScriptProblem;
    } else {
        uint32_t end = 0;
        buffer = call_compiled(&compiler, modify, address_of(content), size, address_of(&end),
                               address_of(path.c_str()));
        if (buffer == 0 || end < buffer) {
            verdict = std::string(modify_name) + " gives no buffer: the file is served unchanged";
            if (buffer != 0) call_compiled(&compiler, destroy, buffer);
            buffer = 0;
        } else {
            verdict = std::string("rewritten by ") + modify_name;
            served = reinterpret_cast<const char*>(static_cast<uintptr_t>(buffer));
            served_size = end - buffer;
        }
    }

    bool written;
    if (show) {
        std::string view;
        size_t markers = show_text(served, served_size, &view);
        std::printf("%s: %s (%lu %s read, %lu served, %lu %s shown as \xE2\x90\xA3)\n", host_path,
                    verdict.c_str(), static_cast<unsigned long>(size), size == 1 ? "byte" : "bytes",
                    static_cast<unsigned long>(served_size), static_cast<unsigned long>(markers),
                    markers == 1 ? "marker" : "markers");
        written = write_all(view.data(), view.size());
        if (!view.empty() && view.back() != '\n')
            written = written && std::fputc('\n', stdout) != EOF;
    } else {
        written = write_all(served, served_size);
    }
    if (buffer != 0) call_compiled(&compiler, destroy, buffer);
    rt_free(content);
    compiler.release();
    if (!written || std::fflush(stdout) != 0) {
        std::fputs("brix: cannot write the output\n", stderr);
        return kExitUsage;
    }
    return kExitOk;
}
