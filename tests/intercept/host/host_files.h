#pragma once
// Writing a whole file with the system's own calls, for the host programs and
// the tests that lay out their game folders.

#include <windows.h>

#include <string>

inline bool write_file(const std::string& path, const std::string& content) {
    const HANDLE f =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok =
        WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == content.size();
}
