#pragma once
// A script for the tests: every file whose name ends in `suffix` (compared
// without case) is served between '[' and ']' by its modify function
// mod_Bracket, in a fresh block that its Destroy frees.

#include <string>

inline std::string bracketing_script(const std::string& suffix) {
    return R"(
Destroy(buf)
{
    if (buf) free(buf);
}

mod_Bracket(p, size, pje, path)
{
    int o;
    o = malloc(size + 2);
    if (!o) return 0;
    *(char*)o = 91;
    memcpy(o + 1, p, size);
    *(char*)(o + size + 1) = 93;
    if (pje) *(int*)pje = o + size + 2;
    return o;
}

IsModTextFile(path)
{
    int l;
    l = lstrlen(path);
    if (l > )" +
           std::to_string(suffix.size()) + R"( && !lstrcmpi(path + l - )" +
           std::to_string(suffix.size()) + R"(, ")" + suffix + R"(")) return &mod_Bracket;
    return 0;
}
)";
}
