// Names a script uses without defining them: the builtin table first, then the
// system libraries (through the owner's seam when set).

#include "compiler/externals.h"

#include <cstring>

#include "compiler/errors.h"
#include "compiler/system_libraries.h"
#include "runtime/checked_builtins.h"

uint32_t resolve_external(CompilerState& s, uint32_t slot, bool* callee_removes,
                          const uint8_t* where) {
    // The name's text in the pool ends at a space; make it a C string for the
    // time of the look-up and put the space back afterwards.
    const uint32_t length = static_cast<uint32_t>(slot_name_length(s, slot));
    uint8_t* end = s.names.pool + slot + 1 + length;
    const uint8_t saved = *end;
    *end = 0;
    const char* name = slot_name(s, slot);

    uint32_t address = 0;
    bool found_builtin = false;
    // A confined script has its own table (the checked builtins) and no
    // system function.
    const bool confined = s.owner->confined;
    const BuiltinEntry* table = confined ? kConfinedBuiltinTable : s.owner->builtins;
    if (const BuiltinEntry* entry = table) {
        for (; entry->name != nullptr; ++entry) {
            if (std::strcmp(entry->name, name) == 0) {
                // Only the low 32 bits: generated code is i386; on other
                // systems the tables hold stand-in values.
                address = static_cast<uint32_t>(entry->routine);
                found_builtin = true;
                break;
            }
        }
    }
    if (!found_builtin) {
        bool removes = false;
        SystemLookup lookup =
            s.owner->system_lookup ? s.owner->system_lookup : &lookup_system_function;
        address = lookup(name, &removes);
        if (address != 0 && confined) {
            fail(s, where,
                 "'%s' is not available to a confined script (only the builtins and the lstr "
                 "functions are)",
                 name);
            address = 0;
        } else if (address != 0 && removes) {
            *callee_removes = true;
        }
    }
    *end = saved;
    return address;
}
