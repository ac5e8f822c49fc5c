/*
 * Fills a 14-row table on first use and finds addresses by name; the null name in the last row
 * ends the search.
 */
#include "support/fake_builtins.h"

#include <cstring>

namespace test_support {

const BuiltinEntry* fake_builtins() {
    static BuiltinEntry table[15];
    // A null first name means not filled yet; row 2, for example, gets 0x00401020.
    if (table[0].name == nullptr) {
        for (int i = 0; i < 14; ++i)
            table[i] = BuiltinEntry{kBuiltinTable[i].name, 0x00401000u + 0x10u * i};
        table[1].routine = table[0].routine;  // calloc is malloc
        table[14] = BuiltinEntry{nullptr, 0};
    }
    return table;
}

uint32_t fake_builtin_address(const char* name) {
    for (const BuiltinEntry* e = fake_builtins(); e->name; ++e)
        if (std::strcmp(e->name, name) == 0) return static_cast<uint32_t>(e->routine);
    return 0;
}

}  // namespace test_support
