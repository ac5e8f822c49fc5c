#pragma once
// Running the module in the intercept host (host/intercept_host.cpp) from a
// test: a game folder with the host, the module and the stand-in wrapped
// library, a plan, and the host's output read back.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "support/captured_process.h"
#include "temp_tree.h"

namespace host_test {

inline std::string bin_folder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

inline std::string read_file(const std::string& path) {
    std::string s;
    const HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got != 0) s.append(chunk, got);
    CloseHandle(f);
    return s;
}

// One read command's report.
struct Report {
    std::string open, error, type, size, handle, read, close, close2;
    std::string close_error;  // the last error after the close, set to 0xBAD before it
};

struct HostOutput {
    bool started = false;
    DWORD exit_code = 0;
    std::vector<std::string> lines;
    std::vector<Report> reads;
    std::map<std::string, std::string> values;  // "env NAME", "loaded NAME", "load", "unload"
};

inline std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find('\t', start);
        f.push_back(line.substr(start, end - start));
        if (end == std::string::npos) return f;
        start = end + 1;
    }
}

inline HostOutput run_host(const std::string& folder, const std::string& arguments,
                           const std::string& plan_file) {
    HostOutput out;
    SetEnvironmentVariableA("VESK2_HOST_PLAN", plan_file.c_str());
    std::string text;
    out.started =
        run_captured(folder + "\\intercept_host.exe", arguments, folder, &text, &out.exit_code);
    SetEnvironmentVariableA("VESK2_HOST_PLAN", nullptr);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.lines.push_back(line);
        start = end + 1;
    }
    for (const std::string& line : out.lines) {
        const std::vector<std::string> f = fields_of(line);
        if (f[0] == "open") {
            out.reads.push_back(Report{});
            out.reads.back().open = f[1];
            out.reads.back().error = f.size() > 2 ? f[2] : "";
        } else if (!out.reads.empty() && f.size() >= 2 &&
                   (f[0] == "type" || f[0] == "size" || f[0] == "handle" || f[0] == "read" ||
                    f[0] == "close" || f[0] == "close2" || f[0] == "closeerror")) {
            Report& r = out.reads.back();
            std::string* slot = f[0] == "type"     ? &r.type
                                : f[0] == "size"   ? &r.size
                                : f[0] == "handle" ? &r.handle
                                : f[0] == "read"   ? &r.read
                                : f[0] == "close"  ? &r.close
                                : f[0] == "close2" ? &r.close2
                                                   : &r.close_error;
            *slot = f[1] + (f.size() > 2 ? "\t" + f[2] : "");
        } else if ((f[0] == "env" || f[0] == "loaded") && f.size() == 3) {
            out.values[f[0] + " " + f[1]] = f[2];
        } else if (f.size() >= 2) {
            out.values[f[0]] = f[1];
        }
    }
    return out;
}

inline std::string joined_output(const HostOutput& out) {
    std::string s;
    for (const std::string& line : out.lines) s += line + "\n";
    return s;
}

// The log's lines, each without its CR LF (a last line without one is marked).
inline std::vector<std::string> log_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

inline std::string joined_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) s += line + "\n";
    return s;
}

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 932u);
        const std::string bin = bin_folder();
        tree.dir("game");
        for (const char* file : {"intercept_host.exe", "_vesk2.dll", "_vesk.org.dll"}) {
            ASSERT_TRUE(CopyFileA((bin + file).c_str(),
                                  tree.path(std::string("game\\") + file).c_str(), FALSE))
                << file;
        }
    }
    // Writes the plan, runs the host in the game folder with `arguments`.
    HostOutput run(const std::vector<std::string>& plan, const std::string& arguments) {
        std::string text;
        for (const std::string& line : plan) text += line + "\n";
        tree.file("plan.txt", text);
        return run_host(tree.path("game"), arguments, tree.path("plan.txt"));
    }
    // Puts `source` in the game folder's copy of the module as its script.
    bool embed_script(const std::string& source) {
        const std::string module = tree.path("game\\_vesk2.dll");
        const HANDLE update = BeginUpdateResourceA(module.c_str(), FALSE);
        return update != nullptr &&
               UpdateResourceA(
                   update, "BRIX_SOURCE", "ID_BRIX", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT),
                   const_cast<char*>(source.data()), static_cast<DWORD>(source.size())) &&
               EndUpdateResourceA(update, FALSE);
    }
    std::string out_file(int n) const { return tree.path("out" + std::to_string(n) + ".bin"); }
    std::string read_line(const std::string& path, int chunk, int n) const {
        return "read\t" + path + "\t" + std::to_string(chunk) + "\t" + out_file(n);
    }

    TempTree tree;
};

}  // namespace host_test
