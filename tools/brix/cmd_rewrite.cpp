// brix rewrite [--script SCRIPT] [--show] [--strict] [--timeout SECONDS]
// HOSTPATH [FILE]: serves FILE the way the module serves it when the host
// opens HOSTPATH, through the module's own serve step (serve_step.h):
// IsModTextFile(HOSTPATH) chooses the modify function, FILE (HOSTPATH when
// not given) is read whole with the slack after it and handed to it, and the
// bytes from the content it gives up to the stored end go to standard output.
// A file the script does not claim, or for which the modify function gives no
// content, is served as read. The script's calls are watched (script_runner.h).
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
#include "intercept/serve_step.h"
#include "runtime/shift_jis.h"
#include "say.h"
#include "script_file.h"
#include "script_runner.h"

namespace {

const char kUsage[] =
    "usage: brix rewrite [--script SCRIPT] [--show] [--strict] [--timeout SECONDS]\n"
    "                    HOSTPATH [FILE]\n"
    "  serves FILE (default: HOSTPATH) as the module does when the host opens\n"
    "  HOSTPATH; --show prints a readable view with markers shown as \xE2\x90\xA3;\n"
    "  the options may also follow the paths\n";

bool read_file(const char* path, std::string* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->append(chunk, got);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// The serve step and its release, each run watched as one job.
struct Serving {
    ScriptCall call;
    HANDLE file;
    const char* host_path;
    Served served;
};

void serve(void* context) {
    Serving& s = *static_cast<Serving*>(context);
    s.served = serve_file(s.call, s.file, s.host_path, true);
}

void release(void* context) {
    Serving& s = *static_cast<Serving*>(context);
    finish_serve(s.call, &s.served, false);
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
            i += is_lead_byte(b) && i + 1 < size ? 2 : 1;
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
    bool strict = false;
    unsigned timeout = kDefaultTimeoutSeconds;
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
        } else if (is_option && std::strcmp(arg, "--strict") == 0) {
            strict = true;
        } else if (is_option && std::strcmp(arg, "--timeout") == 0 && i + 1 < argc) {
            if (!parse_timeout(argv[++i], &timeout)) {
                say(stderr, "brix: '%s' is not a number of seconds (0 to 86400)\n", argv[i]);
                return kExitUsage;
            }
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
    CheckedScript script(&compiler);
    const int status = compile_serving_script(&script, script_path, strict);
    if (status != kExitOk) {
        compiler.release();
        return status;
    }
    const char* script_name = script.name();

    std::string as_read;
    HANDLE file = CreateFileA(file_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || !read_file(file_path, &as_read)) {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        say(stderr, "brix: cannot read '%s'\n", file_path);
        compiler.release();
        return kExitUsage;
    }

    // The host's path as given, in a buffer of its own like the host's argument.
    std::string path(host_path);
    Serving serving = {{nullptr, nullptr, &compiler}, file, path.c_str(), {}};
    run_watched(script, timeout, serve, &serving);
    CloseHandle(file);
    const Served& served = serving.served;
    const char* modify_name = script_function_holding(compiler, served.modify);

    std::string verdict;
    const char* bytes = as_read.data();
    size_t size = as_read.size();
    switch (served.outcome) {
        case ServeOutcome::kRewritten:
            verdict = std::string("rewritten by ") + modify_name;
            bytes = reinterpret_cast<const char*>(served.content);
            size = served.content_size;
            break;
        case ServeOutcome::kNoContent:
            verdict = std::string(modify_name) + " gives no buffer: the file is served unchanged";
            break;
        case ServeOutcome::kNotAFunction:
            // The module does not jump there; brix says so.
            say(stderr, "%s: IsModTextFile gives 0x%08lx, which is no function of the script\n",
                script_name, static_cast<unsigned long>(served.modify));
            compiler.release();
            return kExitScriptProblem;
        case ServeOutcome::kUnreadable:
        case ServeOutcome::kNoMemory:
            say(stderr, "brix: cannot read '%s'\n", file_path);
            run_watched(script, timeout, release, &serving);
            compiler.release();
            return kExitUsage;
        default:
            verdict = "IsModTextFile gives 0: the file is served unchanged";
            break;
    }
    const size_t read_size = served.read != nullptr ? served.read_size : as_read.size();

    bool written;
    if (show) {
        std::string view;
        size_t markers = show_text(bytes, size, &view);
        std::printf("%s: %s (%lu %s read, %lu served, %lu %s shown as \xE2\x90\xA3)\n", host_path,
                    verdict.c_str(), static_cast<unsigned long>(read_size),
                    read_size == 1 ? "byte" : "bytes", static_cast<unsigned long>(size),
                    static_cast<unsigned long>(markers), markers == 1 ? "marker" : "markers");
        written = write_all(view.data(), view.size());
        if (!view.empty() && view.back() != '\n')
            written = written && std::fputc('\n', stdout) != EOF;
    } else {
        written = write_all(bytes, size);
    }
    run_watched(script, timeout, release, &serving);
    compiler.release();
    if (!written || std::fflush(stdout) != 0) {
        say(stderr, "brix: cannot write the output\n");
        return kExitUsage;
    }
    return kExitOk;
}
