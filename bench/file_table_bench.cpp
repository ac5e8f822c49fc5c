// What the virtual file table and its locks cost one call, with 1, 1,000 and
// 20,000 rewritten files open: ReadFile, SetFilePointer and GetFileType on a
// plain (system) handle and on a virtual handle. And what the locks add to
// one open/read/close of a plain file on one thread: the same calls with the
// table and the script's lock in place against none at all, in interleaved
// rounds. Prints medians and ranges in nanoseconds per call; not a test.
// Usage: file_table_bench [rounds]   (default 15)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "compiler/script_compiler.h"
#include "intercept/file_table.h"
#include "intercept/intercept.h"
#include "runtime/builtins.h"

namespace {

// Claims nothing: every open stays plain, but the script is asked each time.
const char kChoosesNothing[] = R"(
Destroy(buf) { if (buf) free(buf); }
IsModTextFile(path) { return 0; }
)";

struct Figures {
    std::vector<double> samples;
    void add(double v) { samples.push_back(v); }
    double median() {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    }
    double low() { return *std::min_element(samples.begin(), samples.end()); }
    double high() { return *std::max_element(samples.begin(), samples.end()); }
};

template <typename Call>
double ns_per_call(int calls, Call call) {
    const double start = seconds_now();
    for (int i = 0; i < calls; ++i) call(i);
    return (seconds_now() - start) / calls * 1e9;
}

HANDLE open_plain(const std::string& path) {
    return vf_CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string plain_path =
        std::string(temp) + "vesk2_table_bench_" + std::to_string(GetCurrentProcessId()) + ".dat";
    {
        const HANDLE f =
            CreateFileA(plain_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, "0123456789abcdef", 16, &written, nullptr);
        CloseHandle(f);
    }
    ScriptCompiler script{};
    script.prepare(kBuiltinTable, 0x10000);
    if (!script.compile(kChoosesNothing, sizeof kChoosesNothing - 1)) return 1;
    g_script_compiler = &script;

    std::printf("file_table_bench: ns per call, median [min..max] of %d rounds\n", rounds);
    std::printf("%-34s %24s %24s %24s\n", "", "1 open", "1,000 open", "20,000 open");

    // 1. Calls with n virtual files open (blocks that nothing frees: the
    //    script's Destroy frees them at the end).
    const int counts[] = {1, 1000, 20000};
    struct Row {
        const char* name;
        Figures f[3];
    } rows[] = {{"ReadFile, plain handle", {}},       {"ReadFile, virtual handle", {}},
                {"SetFilePointer, plain handle", {}}, {"SetFilePointer, virtual handle", {}},
                {"GetFileType, plain handle", {}},    {"GetFileType, virtual handle", {}}};
    const HANDLE plain = CreateFileA(plain_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    for (int c = 0; c < 3; ++c) {
        create_file_table();
        std::vector<uintptr_t> keys;
        for (int i = 0; i < counts[c]; ++i) {
            uint8_t* buffer = static_cast<uint8_t*>(rt_malloc(16));
            uintptr_t key = 0;
            g_file_table->add(buffer, 16, &key);
            keys.push_back(key);
        }
        const HANDLE virt = reinterpret_cast<HANDLE>(keys[keys.size() / 2]);
        char byte[4];
        DWORD got = 0;
        for (int r = 0; r < rounds; ++r) {
            // Interleaved: every kind of call once per round.
            rows[0].f[c].add(ns_per_call(20000, [&](int) {
                SetFilePointer(plain, 0, nullptr, FILE_BEGIN);
                vf_ReadFile(plain, byte, 1, &got, nullptr);
            }));
            rows[1].f[c].add(ns_per_call(200000, [&](int) {
                vf_SetFilePointer(virt, 0, nullptr, FILE_BEGIN);
                vf_ReadFile(virt, byte, 1, &got, nullptr);
            }));
            rows[2].f[c].add(ns_per_call(
                20000, [&](int i) { vf_SetFilePointer(plain, i & 7, nullptr, FILE_BEGIN); }));
            rows[3].f[c].add(ns_per_call(
                200000, [&](int i) { vf_SetFilePointer(virt, i & 7, nullptr, FILE_BEGIN); }));
            rows[4].f[c].add(ns_per_call(20000, [&](int) { vf_GetFileType(plain); }));
            rows[5].f[c].add(ns_per_call(200000, [&](int) { vf_GetFileType(virt); }));
        }
        destroy_file_table();  // the script's Destroy frees the blocks
    }
    // The plain read rows include a SetFilePointer of the system's, the
    // virtual read rows one of the module's: both are one seek and one read.
    for (Row& row : rows) {
        std::printf("%-34s", row.name);
        for (Figures& f : row.f) {
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.0f [%.0f..%.0f]", f.median(), f.low(), f.high());
            std::printf(" %24s", cell);
        }
        std::printf("\n");
    }
    CloseHandle(plain);

    // 2. One open/read/close of a plain file on one thread: with the table
    //    (and its lock) and the script's lock in place, and with neither (the
    //    same calls then take no lock and search no table).
    Figures with_locks, without_locks;
    for (int r = 0; r < rounds; ++r) {
        for (int locked = 1; locked >= 0; --locked) {
            if (locked) create_file_table();
            const double ns = ns_per_call(2000, [&](int) {
                const HANDLE h = open_plain(plain_path);
                char buffer[16];
                DWORD got = 0;
                vf_ReadFile(h, buffer, sizeof buffer, &got, nullptr);
                vf_CloseHandle(h);
            });
            (locked ? with_locks : without_locks).add(ns);
            if (locked) destroy_file_table();
        }
    }
    const double a = with_locks.median(), b = without_locks.median();
    std::printf("\nopen+read+close of a plain file, one thread (us):\n");
    std::printf("  with the locks    %.2f [%.2f..%.2f]\n", a / 1000, with_locks.low() / 1000,
                with_locks.high() / 1000);
    std::printf("  without           %.2f [%.2f..%.2f]\n", b / 1000, without_locks.low() / 1000,
                without_locks.high() / 1000);
    std::printf("  ratio             %.3f\n", a / b);

    g_script_compiler = nullptr;
    script.release();
    DeleteFileA(plain_path.c_str());
    return 0;
}
