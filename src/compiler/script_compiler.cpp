// The compiler object: its areas, the compile driver, the image and the
// diagnostics of a failed compile.

#include "compiler/script_compiler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compiler/compiler_state.h"
#include "compiler/executable_memory.h"
#include "compiler/opcodes.h"
#include "runtime/heap.h"

void fail(CompilerState& s, const uint8_t* where, const char* format, ...) {
    if (s.failed) return;
    s.failed = true;
    s.error_where = where;
    va_list args;
    va_start(args, format);
    std::vsnprintf(s.error_text, sizeof s.error_text, format, args);
    va_end(args);
    s.token = kTokEnd;
    s.token_level = 0;
}

int line_of(const CompilerState& s, const uint8_t* where) {
    if (where == nullptr || s.source == nullptr) return 0;
    if (where > s.source_end) where = s.source_end;
    int line = 1;
    for (const uint8_t* p = s.source; p < where; ++p)
        if (*p == '\n') ++line;
    return line;
}

namespace {
constexpr uint32_t kMaxAreaSize = 16u << 20;
}  // namespace

bool start_state(CompilerState& s, ScriptCompiler* owner, const char* source, uint32_t length) {
    std::memset(&s, 0, sizeof s);
    s.owner = owner;
    s.area_size = owner->area_size;
    s.source = reinterpret_cast<const uint8_t*>(source);
    s.source_pos = s.source;
    s.source_end = s.source + length;
    s.current_where = s.source;
    if (source == nullptr && length != 0) {
        s.source = s.source_pos = s.source_end = nullptr;
        fail(s, nullptr, "no source text");
        return false;
    }
    // Names need slots beyond the keyword list: 264 + 8 * 48 bytes at least.
    if (s.area_size < 1024) {
        fail(s, nullptr, "area size %u is too small (at least 1024 bytes)", s.area_size);
        return false;
    }
    // Offsets are 32-bit and sums of two of them must not wrap.
    if (s.area_size > kMaxAreaSize) {
        fail(s, nullptr, "area size %u is too large (at most %u bytes)", s.area_size, kMaxAreaSize);
        return false;
    }
    // Globals take 4 bytes and a literal's end is rounded up to the next
    // multiple of 4; both stay inside an area only when its size is one.
    if (s.area_size % 4 != 0) {
        fail(s, nullptr, "area size %u is not a multiple of 4", s.area_size);
        return false;
    }
    s.name_pool = static_cast<uint8_t*>(heap_alloc_zeroed(s.area_size));
    s.data_area = static_cast<uint8_t*>(heap_alloc_zeroed(s.area_size));
    s.code_area = static_cast<uint8_t*>(heap_alloc_zeroed(s.area_size));
    s.slot_area = static_cast<uint8_t*>(heap_alloc_zeroed(s.area_size));
    s.slot_limit = (s.area_size - 264) / 8;

    // Index: one kind byte per slot, the first-use offsets, then the word
    // hash with room for every word that can have a slot (each takes at least
    // two pool bytes).
    uint32_t hash_entries = 16;
    while (hash_entries < s.slot_limit + 2) hash_entries *= 2;
    const size_t info_bytes = (s.slot_limit + 4) & ~size_t{3};
    const size_t use_bytes = sizeof(uint32_t) * (size_t{s.slot_limit} + 1);
    uint8_t* index = static_cast<uint8_t*>(
        heap_alloc_zeroed(info_bytes + use_bytes + sizeof(uint32_t) * size_t{hash_entries}));
    s.slot_info = index;
    if (!s.name_pool || !s.data_area || !s.code_area || !s.slot_area || !index) {
        fail(s, nullptr, "out of memory for the compiler's work areas");
        return false;
    }
    s.first_undeclared_use = reinterpret_cast<uint32_t*>(index + info_bytes);
    s.word_hash = reinterpret_cast<uint32_t*>(index + info_bytes + use_bytes);
    s.word_hash_mask = hash_entries - 1;

    std::memcpy(s.name_pool, kKeywordList, sizeof kKeywordList);
    s.pool_end = kKeywordListLength;
    for (uint32_t i = 0, word = 0; i <= kKeywordListLength; ++i) {
        if (i == kKeywordListLength || kKeywordList[i] == ' ') {
            if (i > 0) hash_word(s, word, i - word - 1);
            word = i;
        }
    }

    const uint32_t data_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.data_area));
    write_u32(s, 0, data_address);
    std::memcpy(s.code_area + kBaseRoutineOffset, kBaseRoutine, sizeof kBaseRoutine);
    s.code_pos = kCodeStart;
    return true;
}

void finish_state(CompilerState& s) {
    heap_free(s.name_pool);
    heap_free(s.data_area);
    heap_free(s.code_area);
    heap_free(s.slot_area);
    heap_free(s.slot_info);
    s.name_pool = s.data_area = s.code_area = s.slot_area = s.slot_info = nullptr;
    s.word_hash = nullptr;
    s.first_undeclared_use = nullptr;
}

void ScriptCompiler::prepare(const BuiltinEntry* builtin_table, uint32_t areas) {
    undefined_names = nullptr;
    data_symbols = nullptr;
    code_symbols = nullptr;
    image = nullptr;
    symbol_block = nullptr;
    image_size = 0;
    image_old_protect = 0;
    area_size = areas;
    builtins = builtin_table;
    system_lookup = nullptr;
    error_text[0] = 0;
    error_at_line = 0;
}

bool ScriptCompiler::alloc_image(uint32_t size) {
    uint8_t* block = static_cast<uint8_t*>(heap_alloc_zeroed(size));
    if (!block) return false;
    uint32_t old_protect = 0;
    if (!make_executable(block, size, &old_protect)) {
        heap_free(block);
        return false;
    }
    image = block;
    image_size = size;
    image_old_protect = old_protect;
    return true;
}

void ScriptCompiler::release() {
    if (image) {
        restore_protection(image, image_size, image_old_protect);
        heap_free(image);
        image = nullptr;
    }
    if (symbol_block) {
        heap_free(symbol_block);
        symbol_block = nullptr;
    }
    undefined_names = nullptr;
    data_symbols = nullptr;
    code_symbols = nullptr;
}

bool ScriptCompiler::compile(const char* source, uint32_t length) {
    release();
    error_text[0] = 0;
    error_at_line = 0;

    CompilerState* state = static_cast<CompilerState*>(heap_alloc_zeroed(sizeof(CompilerState)));
    if (!state) {
        std::snprintf(error_text, sizeof error_text, "out of memory for the compiler's state");
        return false;
    }
    CompilerState& s = *state;
    bool ok = start_state(s, this, source, length);
    if (ok) {
        read_char(s);
        next_token(s);
        parse_definitions(s, false);
        ok = !s.failed;
    }

    SymbolCounts counts = {};
    uint32_t block_size = 0;
    if (ok) {
        block_size = collect_symbols(s, nullptr, counts, nullptr);
        const uint32_t code_size = s.code_pos;
        if (!alloc_image(code_size + s.data_pos)) {
            fail(s, nullptr, "out of memory for the script image (%u bytes)",
                 code_size + s.data_pos);
            ok = false;
        } else {
            std::memcpy(image, s.code_area, code_size);
            std::memcpy(image + code_size, s.data_area, s.data_pos);
            const uint32_t data_address =
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image + code_size));
            std::memcpy(image, &data_address, 4);
        }
    }
    if (ok) {
        symbol_block = heap_alloc_zeroed(block_size);
        if (!symbol_block) {
            fail(s, nullptr, "out of memory for the symbol tables (%u bytes)", block_size);
            ok = false;
        } else {
            collect_symbols(s, static_cast<uint8_t*>(symbol_block), counts, image);
        }
    }
    if (!ok) {
        std::snprintf(error_text, sizeof error_text, "%s", s.error_text);
        error_at_line = s.error_where ? line_of(s, s.error_where) : 0;
        release();
    }
    finish_state(s);
    heap_free(state);
    return ok;
}

uintptr_t ScriptCompiler::find_symbol(const char* name) const {
    if (!code_symbols || !name) return 0;
    for (const SymbolEntry* e = code_symbols; e->name; ++e)
        if (std::strcmp(e->name, name) == 0) return e->address;
    return 0;
}
