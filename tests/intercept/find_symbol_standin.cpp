// TEMPORARY: find_symbol as the compiler will give it, until its library lands.
#include <cstring>

#include "compiler/script_compiler.h"

uintptr_t ScriptCompiler::find_symbol(const char* name) const {
    if (code_symbols == nullptr) return 0;
    for (const SymbolEntry* e = code_symbols; e->name != nullptr; ++e) {
        if (strcmp(e->name, name) == 0) return e->address;
    }
    return 0;
}
