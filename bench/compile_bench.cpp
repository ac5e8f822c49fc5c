// Time per compile and source bytes per second of one or more builds of the
// compiler, side by side in one run: every build is a library with the entry
// of compile_bench_entry.h, loaded into this process, and the builds take
// turns in every round, so the machine's noise falls on all of them alike.
// Prints figures; not a test. The compile runs at the host's start-up under
// the loader lock, so these are the figures that matter there.
//
//   compile_bench [--rounds N] [--text a|b|c] [--confined] [NAME=LIBRARY ...] [SCRIPT]
//
// --confined times confined compiles (as of a mod's script) in place of plain ones.
// Without libraries it loads the build beside it (compile_bench_compiler).
// compare_compile.sh builds an earlier revision next to this tree's and runs
// the two. The texts: (a) SCRIPT, by default the shipped script; (b) a
// generated script that nearly fills the code, data and symbol areas; (c)
// renamed copies of the functions of SCRIPT, about 63 KB.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "bench_clock.h"
#include "compile_bench_entry.h"

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 1500 globals and 100 functions (names close to the symbol area's 8 KB),
// statements until the code nears 64 KB, literals until the data nears 64 KB.
std::string filling_script() {
    auto name = [](char c, int i) {
        char b[8];
        std::snprintf(b, sizeof b, "%c%03x", c, i);
        return std::string(b);
    };
    std::string s = "#define STEP 1\r\n#define TEXT \"  \\xff\"\r\n";
    s += "int " + name('g', 0);
    for (int i = 1; i < 1500; ++i) s += ", " + name('g', i);
    s += ";\r\n";
    const int kFunctions = 100, kStatements = 14, kLiterals = 5;
    for (int f = 0; f < kFunctions; ++f) {
        s += name('f', f) + "(p, q)\r\n{\r\n    int n;\r\n";
        for (int k = 0; k < kStatements; ++k) {
            const int a = (f * 37 + k * 11) % 1500, b = (f * 13 + k * 7) % 1500;
            s += "    " + name('g', a) + " = " + name('g', b) + " + STEP;\r\n";
        }
        for (int k = 0; k < kLiterals; ++k)
            s += "    n = \"" + std::string(100, 'a' + k) + "\";\r\n";
        s += "    if (p && q) return " + name('f', f > 0 ? f - 1 : 0) + "(q, p);\r\n";
        s += "    return n;\r\n}\r\n";
    }
    return s;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The script's lines up to its first function once, then copies of the rest
// with every function name the script defines (a name at the start of a line
// followed by '(') renamed NAME_k in copy k: as many copies as bring the text
// nearest to 63 KB.
std::string renamed_copies(const std::string& script) {
    std::vector<std::string> functions;
    size_t first = std::string::npos;
    for (size_t at = 0; at < script.size();) {
        size_t end = at;
        while (end < script.size() && is_name_char(script[end])) ++end;
        if (end > at && end < script.size() && script[end] == '(') {
            functions.push_back(script.substr(at, end - at));
            if (first == std::string::npos) first = at;
        }
        const size_t newline = script.find('\n', at);
        if (newline == std::string::npos) break;
        at = newline + 1;
    }
    if (first == std::string::npos) return script;
    const std::string body = script.substr(first);
    std::string out = script.substr(0, first);
    const double wanted = (63000.0 - static_cast<double>(first)) / static_cast<double>(body.size());
    const int copies = std::max(1, static_cast<int>(wanted + 0.5));
    for (int k = 1; k <= copies; ++k) {
        const std::string suffix = "_" + std::to_string(k);
        for (size_t i = 0; i < body.size();) {
            if (!is_name_char(body[i]) || (i > 0 && is_name_char(body[i - 1]))) {
                out += body[i++];
                continue;
            }
            size_t end = i;
            while (end < body.size() && is_name_char(body[end])) ++end;
            const std::string word = body.substr(i, end - i);
            out += word;
            if (std::find(functions.begin(), functions.end(), word) != functions.end())
                out += suffix;
            i = end;
        }
    }
    return out;
}

struct Build {
    std::string name;
    CompileBenchRun run = nullptr;
};

bool load(const std::string& name, const std::string& path, Build* out) {
#if defined(_WIN32)
    HMODULE library = LoadLibraryA(path.c_str());
    void* entry =
        library ? reinterpret_cast<void*>(GetProcAddress(library, COMPILE_BENCH_ENTRY)) : nullptr;
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = library ? dlsym(library, COMPILE_BENCH_ENTRY) : nullptr;
#endif
    if (!entry) {
        std::fprintf(stderr, "compile_bench: cannot load %s from %s\n", COMPILE_BENCH_ENTRY,
                     path.c_str());
        return false;
    }
    out->name = name;
    out->run = reinterpret_cast<CompileBenchRun>(entry);
    return true;
}

std::string beside_this_program(const char* argv0, const char* file) {
    std::string path = argv0;
    const size_t slash = path.find_last_of("/\\");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + file;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Microseconds per compile of `count` compiles in a row.
double time_batch(const Build& b, const std::string& text, int mode, int count) {
    const double t0 = seconds_now();
    for (int i = 0; i < count; ++i)
        b.run(text.data(), static_cast<uint32_t>(text.size()), mode, nullptr);
    return (seconds_now() - t0) * 1e6 / count;
}

void measure(const char* what, const std::string& text, const std::vector<Build>& builds,
             int rounds, int confined) {
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    std::printf("\n%s: %zu bytes, %d lines\n", what, text.size(), lines);
    CompileBenchResult first{};
    bool same = true;
    for (size_t i = 0; i < builds.size(); ++i) {
        CompileBenchResult r{};
        if (!builds[i].run(text.data(), static_cast<uint32_t>(text.size()),
                           kCompileBenchFresh | confined, &r)) {
            std::printf("  %s: compile failed: %s (line %d)\n", builds[i].name.c_str(), r.error,
                        r.error_line);
            return;
        }
        if (i == 0) {
            first = r;
            std::printf("  code %u bytes, data %u bytes, image hash %08x\n", r.code_size,
                        r.data_size, r.image_hash);
        } else if (r.code_size != first.code_size || r.data_size != first.data_size ||
                   (!confined && r.image_hash != first.image_hash)) {
            std::printf("  %s: IMAGE DIFFERS: code %u, data %u, hash %08x\n",
                        builds[i].name.c_str(), r.code_size, r.data_size, r.image_hash);
            same = false;
        }
    }
    // Confined code calls the checked builtins of its own build, at addresses
    // that differ from build to build: only the sizes can be compared.
    if (builds.size() > 1 && same)
        std::printf(confined ? "  every build gives an image of the same sizes\n"
                             : "  every build gives the same image\n");

    for (int kept : {kCompileBenchFresh, kCompileBenchKept}) {
        const int mode = kept | confined;
        // Batches of about 10 ms of the first build.
        const double once = time_batch(builds[0], text, mode, 3);
        const int count = std::max(1, static_cast<int>(10000 / std::max(once, 1.0)));
        std::vector<std::vector<double>> times(builds.size());
        for (int r = 0; r < rounds; ++r)
            for (size_t k = 0; k < builds.size(); ++k) {
                const size_t i = (k + static_cast<size_t>(r)) % builds.size();
                times[i].push_back(time_batch(builds[i], text, mode, count));
            }
        std::printf("  %s compiler, %d rounds of %d %scompiles:\n",
                    kept == kCompileBenchFresh ? "a fresh" : "one kept", rounds, count,
                    confined ? "confined " : "");
        for (size_t i = 0; i < builds.size(); ++i) {
            const auto range = std::minmax_element(times[i].begin(), times[i].end());
            const double m = median(times[i]);
            std::printf("    %-10s %9.1f us/compile (%.1f-%.1f)  %7.1f MB/s",
                        builds[i].name.c_str(), m, *range.first, *range.second, text.size() / m);
            if (i > 0) {
                std::vector<double> ratios;
                for (int r = 0; r < rounds; ++r) ratios.push_back(times[0][r] / times[i][r]);
                const auto rr = std::minmax_element(ratios.begin(), ratios.end());
                std::printf("   %s/%s %.2fx (%.2f-%.2f)", builds[0].name.c_str(),
                            builds[i].name.c_str(), median(ratios), *rr.first, *rr.second);
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    int confined = 0;
    std::string only;  // one text, for a profile
    const char* script_path = VESK2_DEFAULT_SCRIPT;
    std::vector<Build> builds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--confined") {
            confined = kCompileBenchConfined;
        } else if (arg == "--text" && i + 1 < argc) {
            only = argv[++i];
        } else if (equals != std::string::npos && arg[0] != '-') {
            Build b;
            if (!load(arg.substr(0, equals), arg.substr(equals + 1), &b)) return 2;
            builds.push_back(b);
        } else {
            script_path = argv[i];
        }
    }
    if (builds.empty()) {
#if defined(_WIN32)
        const char* file = "compile_bench_compiler.dll";
#else
        const char* file = "compile_bench_compiler.so";
#endif
        Build b;
        if (!load("this", beside_this_program(argv[0], file), &b)) return 2;
        builds.push_back(b);
    }
    const std::string script = read_file(script_path);
    if (script.empty()) {
        std::fprintf(stderr, "compile_bench: cannot read %s\n", script_path);
        return 1;
    }
    std::printf("median per compile over the rounds (range); areas of 65536 bytes\n");
    if (only.empty() || only == "a") measure("(a) the script", script, builds, rounds, confined);
    if (only.empty() || only == "b")
        measure("(b) script nearly filling the areas", filling_script(), builds, rounds, confined);
    if (only.empty() || only == "c")
        measure("(c) renamed copies of the script's functions", renamed_copies(script), builds,
                rounds, confined);
    return 0;
}
