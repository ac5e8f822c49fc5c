// Throughput of the shipped rewrite script on a generated text table and a
// generated brace file of several megabytes each: the script as our compiler
// makes it (called through call_compiled, as the module calls it), and the
// same source built by the C compiler at -O0 and at -O2 (script_prelude.h),
// every build calling the same builtins. Prints MB/s and the ratios.
//
// usage: script_bench [SCRIPT]   (default: the repository's resources/default.brx)

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "compiler/script_compiler.h"
#include "runtime/builtins.h"
#include "sample_text.h"

extern "C" {
// The C builds of the script (script_prelude.h names them).
int o0_mod_CSV2(int p, int size, int pje, int path);
int o0_mod_Text(int p, int size, int pje, int path);
int o0_Destroy(int buf);
int o2_mod_CSV2(int p, int size, int pje, int path);
int o2_mod_Text(int p, int size, int pje, int path);
int o2_Destroy(int buf);
}

namespace {

constexpr size_t kTargetBytes = 6u << 20;
constexpr int kRounds = 9;

bool read_file(const char* path, std::vector<char>* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

int as_int(const void* p) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(p));
}

// One way of running a modify function and giving its buffer back.
struct Build {
    const char* name;
    int (*table)(int, int, int, int);
    int (*braces)(int, int, int, int);
    int (*destroy)(int);
};

ScriptCompiler g_compiler;
uintptr_t g_ours_table, g_ours_braces, g_ours_destroy;

int ours_table(int p, int size, int pje, int path) {
    return static_cast<int>(call_compiled(&g_compiler, g_ours_table, p, size, pje, path));
}
int ours_braces(int p, int size, int pje, int path) {
    return static_cast<int>(call_compiled(&g_compiler, g_ours_braces, p, size, pje, path));
}
int ours_destroy(int buf) {
    return static_cast<int>(call_compiled(&g_compiler, g_ours_destroy, buf));
}

// One run, in MB/s; the served text goes to `out`.
double measure(int (*modify)(int, int, int, int), int (*destroy)(int), const std::string& content,
               std::string* out) {
    // The module's block: the content and 10 zero bytes.
    char* input = static_cast<char*>(rt_malloc(static_cast<uint32_t>(content.size() + 10)));
    std::memcpy(input, content.data(), content.size());
    int end = 0;
    double start = seconds_now();
    int buffer = modify(as_int(input), static_cast<int>(content.size()), as_int(&end), as_int("x"));
    double took = seconds_now() - start;
    rt_free(input);
    if (buffer == 0) {
        std::fprintf(stderr, "script_bench: no buffer\n");
        return 0;
    }
    out->assign(reinterpret_cast<const char*>(static_cast<uintptr_t>(buffer)),
                static_cast<size_t>(end - buffer));
    destroy(buffer);
    return static_cast<double>(content.size()) / (1024.0 * 1024.0) / took;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VESK2_DEFAULT_SCRIPT;
    std::vector<char> source;
    if (!read_file(path, &source)) {
        std::fprintf(stderr, "script_bench: cannot read '%s'\n", path);
        return 2;
    }
    g_compiler.prepare(kBuiltinTable, 65536);
    if (!g_compiler.compile(source.data(), static_cast<uint32_t>(source.size())) ||
        g_compiler.undefined_names[0] != nullptr) {
        std::fprintf(stderr, "script_bench: '%s' does not compile cleanly\n", path);
        return 1;
    }
    g_ours_table = g_compiler.find_symbol("mod_CSV2");
    g_ours_braces = g_compiler.find_symbol("mod_Text");
    g_ours_destroy = g_compiler.find_symbol("Destroy");

    const std::string table = sample_text::table(kTargetBytes);
    const std::string braces = sample_text::braces(kTargetBytes);
    const Build builds[] = {
        {"our compiler", ours_table, ours_braces, ours_destroy},
        {"C compiler -O0", o0_mod_CSV2, o0_mod_Text, o0_Destroy},
        {"C compiler -O2", o2_mod_CSV2, o2_mod_Text, o2_Destroy},
    };
    // Rounds interleave the builds, so a busy machine slows all of them alike;
    // each figure is the best of its rounds.
    double table_rate[3] = {}, braces_rate[3] = {};
    std::string table_out[3], braces_out[3];
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < 3; ++i) {
            table_rate[i] = std::max(
                table_rate[i], measure(builds[i].table, builds[i].destroy, table, &table_out[i]));
            braces_rate[i] = std::max(braces_rate[i], measure(builds[i].braces, builds[i].destroy,
                                                              braces, &braces_out[i]));
        }
    }

    std::printf(
        "rewrite throughput, best of %d interleaved runs (text table %.1f MB, brace file %.1f "
        "MB)\n\n",
        kRounds, table.size() / (1024.0 * 1024.0), braces.size() / (1024.0 * 1024.0));
    std::printf("%-16s %14s %14s\n", "build", "mod_CSV2 MB/s", "mod_Text MB/s");
    for (int i = 0; i < 3; ++i)
        std::printf("%-16s %14.1f %14.1f\n", builds[i].name, table_rate[i], braces_rate[i]);
    std::printf("\nratio of our compiler to -O0   %6.2f %14.2f\n", table_rate[0] / table_rate[1],
                braces_rate[0] / braces_rate[1]);
    std::printf("ratio of our compiler to -O2   %6.2f %14.2f\n", table_rate[0] / table_rate[2],
                braces_rate[0] / braces_rate[2]);

    // The three builds must serve the same bytes, or the figures compare nothing.
    bool same = table_out[0] == table_out[1] && table_out[0] == table_out[2] &&
                braces_out[0] == braces_out[1] && braces_out[0] == braces_out[2];
    std::printf("\nserved bytes identical across builds: %s (%zu and %zu bytes served)\n",
                same ? "yes" : "NO", table_out[0].size(), braces_out[0].size());
    g_compiler.release();
    return same ? 0 : 1;
}
