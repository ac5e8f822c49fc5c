#pragma once
// Reads the export directory and the imported library names of a PE file from
// its bytes on disk (not the loaded image), so the test checks what was built.

#include <cstdint>
#include <string>
#include <vector>

struct PeExports {
    std::string name;  // the export directory's module name
    uint32_t ordinal_base = 0;
    std::vector<uint32_t> addresses;                      // RVA per ordinal from the base; 0: empty
    std::vector<std::pair<std::string, uint32_t>> names;  // name and its ordinal
};

struct PeFile {
    bool valid = false;
    std::string error;
    PeExports exports;
    std::vector<std::string> imported_libraries;
};

PeFile read_pe_file(const std::string& path);
