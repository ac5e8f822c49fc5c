/*
 * Sets up and runs a host program in a temporary folder, and patches the resources of a module
 * file. TempFolder notes the path of what it creates and deletes it again in its destructor, so
 * the object must outlive the run. run_in_folder joins folder and program without a separator,
 * which is why the folder paths here end in '\'. The two replace functions share update_resource,
 * which either commits a change or discards it.
 */
#include "shell/child_host.h"

#include <cstdio>

#include "support/captured_process.h"

// Cuts the program's path after its last separator, so "C:\b\t.exe" gives "C:\b\".
std::string bin_folder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

// Goes through UTF-16. The length -1 makes both counts include the terminating zero, hence n - 1:
// one kana gives w = 2 and n = 3, so 2 bytes come back. Text that doesn't fit in `wide` gives an
// empty string.
std::string sjis(const char* utf8) {
    wchar_t wide[1024];
    const int w = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 1024);
    char narrow[2048];
    const int n = WideCharToMultiByte(932, 0, wide, w, narrow, sizeof narrow, nullptr, nullptr);
    return n > 0 ? std::string(narrow, n - 1) : std::string();
}

std::string hex_text(const std::string& bytes) {
    std::string out;
    char two[3];
    // Unsigned, so that bytes from 80 hex up print as two digits and aren't sign-extended.
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out;
}

// Reads the digits in pairs and ignores an odd one at the end; a pair such as "zz" makes std::stoi
// throw.
std::string unhex_text(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

TempFolder::TempFolder() {
    static int counter = 0;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[MAX_PATH];
    // The process id and the counter keep folders apart between test programs and within one.
    // GetTempPathA's result already ends in '\'.
    std::snprintf(name, sizeof name, "%svesk2_shell_%lu_%d\\", base, GetCurrentProcessId(),
                  ++counter);
    path_ = name;
    CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    for (const std::string& file : files_) DeleteFileA(file.c_str());
    // RemoveDirectoryA takes only empty folders, so files go first and then the folders in
    // reverse, a subfolder before its parent.
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
        RemoveDirectoryA(folder->c_str());
    }
    RemoveDirectoryA(path_.c_str());
}

bool TempFolder::make_folder(const std::string& name) {
    const std::string folder = path_ + name;
    folders_.push_back(folder);
    return CreateDirectoryA(folder.c_str(), nullptr) != 0;
}

bool TempFolder::write(const std::string& name, const std::string& content) {
    const std::string file = path_ + name;
    files_.push_back(file);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    // fclose stands first so that it runs even after a short write; its own failure, such as a
    // failed flush, counts too.
    return std::fclose(out) == 0 && written;
}

bool TempFolder::copy(const std::string& from, const std::string& name) {
    const std::string to = path_ + name;
    files_.push_back(to);
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

HostRun run_in_folder(const std::string& folder, const std::string& program,
                      const std::string& arguments,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
    HostRun run;
    // Set in this process for the child to inherit, and deleted again after the run.
    for (const auto& variable : environment) {
        SetEnvironmentVariableA(variable.first.c_str(), variable.second.c_str());
    }
    std::string output;
    run.started = run_captured(folder + program, arguments, folder, &output, &run.exit_code,
                               ChildErrors::kWithOutput);
    for (const auto& variable : environment)
        SetEnvironmentVariableA(variable.first.c_str(), nullptr);
    // Empty lines are kept, but a newline at the end of the output adds no extra entry.
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run.lines.push_back(line);
        start = end + 1;
    }
    return run;
}

namespace {
constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);  // 1041

bool update_resource(const std::string& module_file, LPCSTR type, LPCSTR name, const void* data,
                     DWORD size) {
    HANDLE update = BeginUpdateResourceA(module_file.c_str(), FALSE);
    if (update == nullptr) return false;
    if (!UpdateResourceA(update, type, name, kJapanese, const_cast<void*>(data), size)) {
        // TRUE discards the pending change, so the file stays as it was.
        EndUpdateResourceA(update, TRUE);
        return false;
    }
    return EndUpdateResourceA(update, FALSE) != 0;
}
}  // namespace

bool replace_string_block(const std::string& module_file,
                          const std::vector<std::pair<int, std::wstring>>& strings) {
    // A string block holds 16 counted UTF-16 strings; ids 96..111 are block 7.
    std::vector<WORD> block;
    for (int id = 96; id < 112; ++id) {
        std::wstring text;
        for (const auto& entry : strings) {
            // The last pair wins when an id is given twice; an id without a pair is stored as
            // length 0.
            if (entry.first == id) text = entry.second;
        }
        block.push_back(static_cast<WORD>(text.size()));
        block.insert(block.end(), text.begin(), text.end());
    }
    return update_resource(module_file, RT_STRING, MAKEINTRESOURCEA(7), block.data(),
                           static_cast<DWORD>(block.size() * sizeof(WORD)));
}

bool replace_script(const std::string& module_file, const std::string& source) {
    return update_resource(module_file, "BRIX_SOURCE", "ID_BRIX", source.data(),
                           static_cast<DWORD>(source.size()));
}
