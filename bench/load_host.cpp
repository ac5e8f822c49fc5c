// The game side of load_bench: a host that imports the five file functions
// from KERNEL32 by name, loads either the module or the wrapped library alone,
// and then loads its data the way games do: every file opened, read whole and
// closed, the optional files that do not exist asked for, then every file
// again. Every command-line argument is an overlay folder for the module, so
// what to do comes from the environment:
//   VESK2_LOAD_LIST   the file list: "f PATH" for a file, "m PATH" for an
//                     optional file that exists nowhere (paths relative to the
//                     game folder, which is the current directory)
//   VESK2_LOAD_WITH   "module" (load _vesk2.dll) or "none" (load _vesk.org.dll)
// Like a game, which has its window before it loads its data, the host has
// USER32 loaded before the timing starts: under Wine loading it costs 35-40 ms,
// which the module (it imports USER32 and SHLWAPI) would otherwise be charged
// for a library that every game already holds.
// It prints one line: "times START PASS1 PASS2 MISSES BYTES" in seconds (the
// load of the library, the first pass with its misses, the second pass, the
// misses asked for once more on their own) and the bytes of the first pass.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "intercept/host/host_file_calls.h"

namespace {

struct Plan {
    std::vector<std::string> files, misses;
};

bool read_plan(const char* path, Plan* plan) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (s.size() < 3) continue;
        (s[0] == 'f' ? plan->files : plan->misses).push_back(s.substr(2));
    }
    std::fclose(f);
    return true;
}

// Opens, reads whole and closes every file; the bytes read.
uint64_t load_files(const std::vector<std::string>& files, std::vector<char>* buffer) {
    uint64_t total = 0;
    for (const std::string& path : files) {
        const HANDLE h = host_open(path.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) {
            std::printf("missing %s\n", path.c_str());
            continue;
        }
        const DWORD size = host_seek(h, 0, FILE_END);
        host_seek(h, 0, FILE_BEGIN);
        if (buffer->size() < size + 1) buffer->resize(size + 1);
        DWORD got = 0;
        host_read(h, buffer->data(), size, &got);
        total += got;
        host_close(h);
    }
    return total;
}

void ask_misses(const std::vector<std::string>& misses) {
    for (const std::string& path : misses) {
        const HANDLE h = host_open(path.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h != INVALID_HANDLE_VALUE) host_close(h);
    }
}

}  // namespace

int main() {
    char list[MAX_PATH], with[16];
    if (!GetEnvironmentVariableA("VESK2_LOAD_LIST", list, MAX_PATH) ||
        !GetEnvironmentVariableA("VESK2_LOAD_WITH", with, sizeof with)) {
        std::printf("no plan\n");
        return 2;
    }
    Plan plan;
    if (!read_plan(list, &plan)) {
        std::printf("cannot read %s\n", list);
        return 2;
    }
    std::vector<char> buffer(1 << 20);
    if (LoadLibraryA("user32.dll") == nullptr) {
        std::printf("user32.dll failed %lu\n", GetLastError());
        return 3;
    }

    const double t0 = seconds_now();
    const HMODULE library =
        LoadLibraryA(std::string(with) == "module" ? "_vesk2.dll" : "_vesk.org.dll");
    if (library == nullptr) {
        std::printf("load failed %lu\n", GetLastError());
        return 3;
    }
    const double t1 = seconds_now();
    const uint64_t bytes = load_files(plan.files, &buffer);
    ask_misses(plan.misses);
    const double t2 = seconds_now();
    load_files(plan.files, &buffer);
    const double t3 = seconds_now();
    ask_misses(plan.misses);
    const double t4 = seconds_now();
    std::printf("times %.6f %.6f %.6f %.6f %llu\n", t1 - t0, t2 - t1, t3 - t2, t4 - t3,
                static_cast<unsigned long long>(bytes));
    std::fflush(stdout);
    // The game ends with the module still loaded, as a game does.
    return 0;
}
