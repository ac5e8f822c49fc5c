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

const char* const kSentences[] = {
    // Shift-JIS, written as bytes so the source stays plain ASCII.
    // 我が軍は北の国境に兵を集めている。
    "\x89\xE4\x82\xAA\x8CR\x82\xCD\x96k\x82\xCC\x8D\x91\x8B\xAB\x82\xC9\x95\xBA\x82\xF0\x8FW\x82"
    "\xDF\x82\xC4\x82\xA2\x82\xE9\x81"
    "B",
    // 弓兵は城壁の上から攻撃すると、命中率+10%のボーナスを得る。
    "\x8B|"
    "\x95\xBA\x82\xCD\x8F\xE9\x95\xC7\x82\xCC\x8F\xE3\x82\xA9\x82\xE7\x8DU\x8C\x82\x82\xB7\x82\xE9"
    "\x82\xC6\x81"
    "A\x96\xBD\x92\x86\x97\xA6+10%\x82\xCC\x83{\x81[\x83i\x83X\x82\xF0\x93\xBE\x82\xE9\x81"
    "B",
    // 兵糧が尽きかけています。早急に補給を送ってください。
    "\x95\xBA\x97\xC6\x82\xAA\x90s\x82\xAB\x82\xA9\x82\xAF\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81"
    "B\x91\x81\x8B}"
    "\x82\xC9\x95\xE2\x8B\x8B\x82\xF0\x91\x97\x82\xC1\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81"
    "B",
    // The quick brown fox jumps over the lazy dog.
    "The quick brown fox jumps over the lazy dog.",
    // 「殿、敵の使者が%d人で和睦を求めております」
    "\x81u\x93"
    "a\x81"
    "A\x93G\x82\xCC\x8Eg\x8E\xD2\x82\xAA%d\x90l\x82\xC5\x98"
    "a\x96r\x82\xF0\x8B\x81\x82\xDF\x82\xC4\x82\xA8\x82\xE8\x82\xDC\x82\xB7\x81v",
    // この技術を研究すると、農地の収穫が15%増加します。
    "\x82\xB1\x82\xCC\x8BZ\x8Fp\x82\xF0\x8C\xA4\x8B\x86\x82\xB7\x82\xE9\x82\xC6\x81"
    "A\x94_\x92n\x82\xCC\x8E\xFB\x8An\x82\xAA"
    "15%\x91\x9D\x89\xC1\x82\xB5\x82\xDC\x82\xB7\x81"
    "B",
    // ｾｰﾌﾞしました。
    "\xBE\xB0\xCC\xDE\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B",
    // 敵の城門が破られた。\n全軍、突撃せよ！
    "\x93G\x82\xCC\x8F\xE9\x96\xE5\x82\xAA\x94j\x82\xE7\x82\xEA\x82\xBD\x81"
    "B\\n\x91S\x8CR\x81"
    "A\x93\xCB\x8C\x82\x82\xB9\x82\xE6\x81I",
};
constexpr size_t kSentenceCount = sizeof kSentences / sizeof kSentences[0];

std::string make_table() {
    std::string s;
    unsigned n = 0;
    while (s.size() < kTargetBytes) {
        if (n % 50 == 0) s += "# section " + std::to_string(n / 50) + "\r\n";
        s += "KEY_" + std::to_string(n) + ";" + kSentences[n % kSentenceCount] +
             kSentences[(n * 7 + 3) % kSentenceCount] + ";x\r\n";
        ++n;
    }
    return s;
}

std::string make_braces() {
    std::string s;
    unsigned n = 0;
    while (s.size() < kTargetBytes) {
        s += "# unit " + std::to_string(n) + "\r\nunit_" + std::to_string(n) +
             " = {\r\n\tname = \"" + kSentences[n % kSentenceCount] + "\"\r\n\tdesc = \"" +
             kSentences[(n + 1) % kSentenceCount] + kSentences[(n + 2) % kSentenceCount] +
             "\"\r\n\tcost = " + std::to_string(n % 300) + "\r\n\ttags = { \"" +
             kSentences[(n + 3) % kSentenceCount] + "\" infantry }\r\n}\r\n";
        ++n;
    }
    return s;
}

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

    const std::string table = make_table();
    const std::string braces = make_braces();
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
