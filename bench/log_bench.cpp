// What the opt-in log costs an open: open+close of a plain file (not rewritten,
// no overlay folders) through the system, through the module with the log off
// (its one flag test) and with the log on (one line per open), in interleaved
// rounds; medians and ranges in microseconds per open, and their ratios.
// Usage: log_bench [rounds] [opens per round]   (default 15 and 400)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "compiler/script_compiler.h"
#include "intercept/activity_log.h"
#include "intercept/host/host_files.h"
#include "intercept/intercept.h"

namespace {

// Selects nothing: every open is a plain one.
const char kNoRewrite[] =
    "IsModTextFile(path) { return 0; }\r\n"
    "Destroy(buf) { if (buf) free(buf); }\r\n";

using OpenFn = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using CloseFn = BOOL(WINAPI*)(HANDLE);

// Microseconds per open and close.
double open_cost(OpenFn open, CloseFn close, const char* path, int opens) {
    const double start = seconds_now();
    for (int i = 0; i < opens; ++i) {
        const HANDLE h = open(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) std::printf("  open failed!\n");
        close(h);
    }
    return (seconds_now() - start) / opens * 1e6;
}

struct Figures {
    std::vector<double> samples;
    double median() {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    }
    double low() const { return *std::min_element(samples.begin(), samples.end()); }
    double high() const { return *std::max_element(samples.begin(), samples.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int opens = argc > 2 ? std::atoi(argv[2]) : 400;

    char root[MAX_PATH];
    wsprintfA(root, "C:\\vesk2-log-bench-%lu", GetCurrentProcessId());
    const std::string game = root;
    CreateDirectoryA(game.c_str(), nullptr);
    const std::string file = game + "\\small.dat";
    const std::string log = game + "\\_vesk2.log";
    write_file(file, "small file");
    write_file(log, "");

    lstrcpyA(g_base_directory, game.c_str());
    create_file_table();
    ScriptCompiler script{};
    script.prepare(kBuiltinTable, 0x10000);
    if (!script.compile(kNoRewrite, sizeof kNoRewrite - 1)) return 1;
    g_script_compiler = &script;
    if (!start_log()) {
        std::printf("log_bench: cannot open %s\n", log.c_str());
        return 1;
    }

    Figures system, off, on;
    open_cost(&CreateFileA, &CloseHandle, file.c_str(), opens);  // warm up
    for (int r = 0; r < rounds; ++r) {
        system.samples.push_back(open_cost(&CreateFileA, &CloseHandle, file.c_str(), opens));
        g_log_enabled = false;
        off.samples.push_back(open_cost(&vf_CreateFileA, &vf_CloseHandle, file.c_str(), opens));
        g_log_enabled = true;
        on.samples.push_back(open_cost(&vf_CreateFileA, &vf_CloseHandle, file.c_str(), opens));
    }
    std::printf("log_bench: %d rounds of %d opens of a plain file, us per open+close\n", rounds,
                opens);
    const double s = system.median(), f = off.median(), n = on.median();
    std::printf("  CreateFileA              %7.1f  (%.1f-%.1f)\n", s, system.low(), system.high());
    std::printf("  vf_CreateFileA, log off  %7.1f  (%.1f-%.1f)  %.2fx the system\n", f, off.low(),
                off.high(), f / s);
    std::printf("  vf_CreateFileA, log on   %7.1f  (%.1f-%.1f)  %.2fx the system, %.2fx log off\n",
                n, on.low(), on.high(), n / s, n / f);

    stop_log();
    destroy_file_table();
    g_script_compiler = nullptr;
    script.release();
    DeleteFileA(file.c_str());
    DeleteFileA(log.c_str());
    RemoveDirectoryA(game.c_str());
    return 0;
}
