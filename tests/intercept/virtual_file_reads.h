#pragma once
// In-process reads through the module's own file calls, as the host makes
// them: an open for reading and one read of at most 64 bytes.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "intercept/intercept.h"

inline HANDLE open_for_reading(const std::string& path) {
    return vf_CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline std::string read_first_bytes(HANDLE h) {
    char buffer[64];
    DWORD got = 0;
    EXPECT_TRUE(vf_ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    return std::string(buffer, got);
}
