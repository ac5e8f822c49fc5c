#pragma once
// Running the module in a folder of its own: a temporary folder with copies of
// the host program, the module and a chosen stand-in, so that the wrapped
// library is looked up there (Windows searches the program's folder first).

#include <windows.h>

#include <string>
#include <vector>

// Folder of the running test program (the build's bin folder), ending in '\'.
std::string bin_folder();

// Text in code page 932 from UTF-8 source text.
std::string sjis(const char* utf8);
std::string hex_text(const std::string& bytes);  // "4142..." (no spaces)
std::string unhex_text(const std::string& hex);

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }  // ends in '\'
    // Copies `from` into the folder under `name`.
    bool copy(const std::string& from, const std::string& name);
    // Makes a subfolder (relative, one level per call) and writes a file.
    bool make_folder(const std::string& name);
    bool write(const std::string& name, const std::string& content);

  private:
    std::string path_;
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
};

struct HostRun {
    bool started = false;
    DWORD exit_code = 0;
    std::vector<std::string> lines;  // standard output, one entry per line
};

// Runs folder\program with `arguments` in `folder`, collecting its output;
// `environment` holds variables set for the child only.
HostRun run_in_folder(const std::string& folder, const std::string& program,
                      const std::string& arguments,
                      const std::vector<std::pair<std::string, std::string>>& environment = {});

// Replaces the string block of ids 96..111 (language 1041) of a module file:
// `strings` holds (id, text) pairs, the other ids of the block stay empty.
bool replace_string_block(const std::string& module_file,
                          const std::vector<std::pair<int, std::wstring>>& strings);
// Replaces (or adds) the script resource "ID_BRIX" of type "BRIX_SOURCE".
bool replace_script(const std::string& module_file, const std::string& source);
