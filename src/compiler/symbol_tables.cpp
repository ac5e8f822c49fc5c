// The three tables built after a compile: undefined names, globals and
// functions, in the order in which the names first appear in the source.

#include "compiler/symbol_tables.h"

#include <cstring>

namespace {

enum class Listed { kNone, kUndefined, kData, kCode };

// A name is undefined when nothing gave it a value, or when calls wait for a
// definition that never came (also when the name was declared as a variable
// meanwhile). "char" is only ever a cast's type name.
Listed classify(CompilerState& s, uint32_t p) {
    if (has_waiting_calls(s, p)) return Listed::kUndefined;
    const SlotKind kind = slot_kind(s, p);
    if (kind == kSlotUnknown) {
        if (!(slot_flags(s, p) & kSlotUsedUndeclared) && slot_name_length(s, p) == 4 &&
            std::memcmp(slot_name(s, p), "char", 4) == 0)
            return Listed::kNone;
        return Listed::kUndefined;
    }
    if (kind == kSlotGlobal) return Listed::kData;
    if (kind == kSlotFunction) return Listed::kCode;
    return Listed::kNone;
}

}  // namespace

uint32_t collect_symbols(CompilerState& s, uint8_t* block, SymbolCounts& counts,
                         const uint8_t* image) {
    ScriptCompiler& owner = *s.owner;
    const char** undefined = nullptr;
    SymbolEntry* data = nullptr;
    SymbolEntry* code = nullptr;
    char* strings = nullptr;
    if (block) {
        undefined = reinterpret_cast<const char**>(block);
        data = reinterpret_cast<SymbolEntry*>(block + sizeof(const char*) * (counts.undefined + 1));
        code = data + counts.data + 1;
        strings = reinterpret_cast<char*>(block + counts.arrays_size);
        undefined[counts.undefined] = nullptr;
        data[counts.data] = SymbolEntry{nullptr, 0};
        code[counts.code] = SymbolEntry{nullptr, 0};
    }
    uint32_t n_undefined = 0, n_data = 0, n_code = 0, string_bytes = 0;
    const uint8_t* data_part = image ? image + s.code.pos : nullptr;

    // Every slot the lexer handed out, in pool order: the order of first
    // appearance (a name first seen inside a macro body sits there).
    for (uint32_t k = 0; k < s.names.words; ++k) {
        const uint32_t p = s.names.word_list[k].word - 1;
        if (p < kKeywordListLength || !(slot_flags(s, p) & kSlotIsName)) continue;
        const Listed listed = classify(s, p);
        if (listed == Listed::kNone) continue;
        const uint32_t length = static_cast<uint32_t>(slot_name_length(s, p));
        if (block) {
            std::memcpy(strings, slot_name(s, p), length);
            strings[length] = 0;
            const uint32_t value = static_cast<uint32_t>(slot_value(s, p));
            switch (listed) {
                case Listed::kUndefined:
                    undefined[n_undefined] = strings;
                    break;
                case Listed::kData:
                    data[n_data] =
                        SymbolEntry{strings, reinterpret_cast<uintptr_t>(data_part + value)};
                    break;
                default:
                    code[n_code] = SymbolEntry{strings, reinterpret_cast<uintptr_t>(image + value)};
                    break;
            }
            strings += length + 1;
        }
        string_bytes += length + 1;
        if (listed == Listed::kUndefined) ++n_undefined;
        if (listed == Listed::kData) ++n_data;
        if (listed == Listed::kCode) ++n_code;
    }
    if (block) {
        owner.undefined_names = undefined;
        owner.data_symbols = data;
        owner.code_symbols = code;
        return 0;
    }
    counts.undefined = n_undefined;
    counts.data = n_data;
    counts.code = n_code;
    counts.arrays_size = static_cast<uint32_t>(sizeof(const char*) * (n_undefined + 1) +
                                               sizeof(SymbolEntry) * (n_data + 1 + n_code + 1));
    return counts.arrays_size + string_bytes;
}
