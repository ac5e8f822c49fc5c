#pragma once
// Byte strings shown as hex in test failures.

#include <cstdio>
#include <string>

inline std::string hex_bytes(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    if (!out.empty()) out.pop_back();
    return out;
}
