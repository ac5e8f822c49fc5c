// Time per compile and source bytes per second for (a) the default rewrite
// script, a real script of about 300 lines, and (b) a generated script that
// nearly fills the code area, the data area and the symbol area. Prints
// figures; not a test. The compile runs at the host's start-up under the
// loader lock, so these are the figures that matter there.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"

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

struct Figures {
    double microseconds;
    uint32_t code, data;
};

Figures measure(const std::string& source, int runs) {
    static BuiltinEntry builtins[15];
    for (int i = 0; i < 14; ++i)
        builtins[i] = BuiltinEntry{kBuiltinTable[i].name, 0x00401000u + 0x10u * i};
    std::vector<double> times;
    Figures out{0, 0, 0};
    for (int r = 0; r < runs; ++r) {
        ScriptCompiler c;
        c.prepare(builtins, 65536);
        // No system lookup: the libraries' own look-up time is not the compiler's.
        c.system_lookup = [](const char*, bool*) -> uint32_t { return 0; };
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = c.compile(source.data(), static_cast<uint32_t>(source.size()));
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            std::printf("compile failed: %s (line %d)\n", c.error_message(), c.error_line());
            return out;
        }
        uint32_t data_pointer;
        std::memcpy(&data_pointer, c.image, 4);
        out.code = data_pointer - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.image));
        out.data = c.image_size - out.code;
        c.release();
        times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    out.microseconds = times[times.size() / 2];
    return out;
}

void report(const char* what, const std::string& source, int runs) {
    const Figures f = measure(source, runs);
    if (f.microseconds <= 0) return;
    int lines = 0;
    for (char ch : source) lines += ch == '\n';
    std::printf("%-34s %7zu bytes %5d lines  code %5u  data %5u   %9.1f us/compile  %7.1f MB/s\n",
                what, source.size(), lines, f.code, f.data, f.microseconds,
                source.size() / f.microseconds);
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : VESK2_DEFAULT_SCRIPT;
    const std::string script = read_file(path);
    if (script.empty()) {
        std::fprintf(stderr, "compile_bench: cannot read %s\n", path);
        return 1;
    }
    std::printf("median of the runs; areas of 65536 bytes\n");
    report("(a) default rewrite script", script, 400);
    report("(b) script nearly filling areas", filling_script(), 50);
    return 0;
}
