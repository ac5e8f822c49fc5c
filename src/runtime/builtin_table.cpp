#include "runtime/builtins.h"

// The address casts are link-time constants, so the table is static data with
// no run-time initialisation: code that runs before main may read it.
#define VESK2_ROUTINE(f) reinterpret_cast<uintptr_t>(&f)

// The order is fixed: scripts and the compiler's lookup see it as it stands.
// calloc is bound to malloc's routine itself (one argument; a second is ignored).
const BuiltinEntry kBuiltinTable[15] = {
    {"malloc", VESK2_ROUTINE(rt_malloc)},
    {"calloc", VESK2_ROUTINE(rt_malloc)},
    {"free", VESK2_ROUTINE(rt_free)},
    {"strstr", VESK2_ROUTINE(rt_strstr)},
    {"stristr", VESK2_ROUTINE(rt_stristr)},
    {"jstrnchr", VESK2_ROUTINE(rt_jstrnchr)},
    {"iskanji1", VESK2_ROUTINE(rt_iskanji1)},
    {"strncmp", VESK2_ROUTINE(rt_strncmp)},
    {"strnicmp", VESK2_ROUTINE(rt_strnicmp)},
    {"isspace", VESK2_ROUTINE(rt_isspace)},
    {"isalpha", VESK2_ROUTINE(rt_isalpha)},
    {"isalnum", VESK2_ROUTINE(rt_isalnum)},
    {"jstrncspn", VESK2_ROUTINE(rt_jstrncspn)},
    {"memcpy", VESK2_ROUTINE(rt_memcpy)},
    {nullptr, 0},
};

#undef VESK2_ROUTINE
