// The temporary areas of one compile and their fixed heads.

#include "compiler/work_areas.h"

#include <cstring>

#include "compiler/emitter.h"
#include "compiler/errors.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "runtime/heap.h"

namespace {
constexpr uint32_t kMaxAreaSize = 16u << 20;
}  // namespace

bool start_state(CompilerState& s, ScriptCompiler* owner, const char* source, uint32_t length) {
    std::memset(&s, 0, sizeof s);
    s.owner = owner;
    s.observer = owner->observer;
    s.area_size = owner->area_size;
    s.reader.source = reinterpret_cast<const uint8_t*>(source);
    s.reader.pos = s.reader.source;
    s.reader.end = s.reader.source + length;
    s.reader.where = s.reader.source;
    if (source == nullptr && length != 0) {
        s.reader.source = s.reader.pos = s.reader.end = nullptr;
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
    s.names.pool = static_cast<uint8_t*>(heap_alloc_zeroed(s.area_size));
    s.data.bytes = static_cast<uint8_t*>(heap_alloc_zeroed(s.area_size));
    s.code.bytes = static_cast<uint8_t*>(heap_alloc_zeroed(s.area_size));
    s.names.slots = static_cast<uint8_t*>(heap_alloc_zeroed(s.area_size));
    s.names.slot_limit = (s.area_size - 264) / 8;

    // Index: one kind byte per slot, the first-use offsets, then the word
    // hash with room for every word that can have a slot (each takes at least
    // two pool bytes).
    uint32_t hash_entries = 16;
    while (hash_entries < s.names.slot_limit + 2) hash_entries *= 2;
    const size_t info_bytes = (s.names.slot_limit + 4) & ~size_t{3};
    const size_t use_bytes = sizeof(uint32_t) * (size_t{s.names.slot_limit} + 1);
    uint8_t* index = static_cast<uint8_t*>(
        heap_alloc_zeroed(info_bytes + use_bytes + sizeof(uint32_t) * size_t{hash_entries}));
    s.names.info = index;
    if (!s.names.pool || !s.data.bytes || !s.code.bytes || !s.names.slots || !index) {
        fail(s, nullptr, "out of memory for the compiler's work areas");
        return false;
    }
    s.names.first_undeclared_use = reinterpret_cast<uint32_t*>(index + info_bytes);
    s.names.hash = reinterpret_cast<uint32_t*>(index + info_bytes + use_bytes);
    s.names.hash_mask = hash_entries - 1;

    std::memcpy(s.names.pool, kKeywordList, sizeof kKeywordList);
    s.names.pool_end = kKeywordListLength;
    for (uint32_t i = 0, word = 0; i <= kKeywordListLength; ++i) {
        if (i == kKeywordListLength || kKeywordList[i] == ' ') {
            if (i > 0) hash_word(s, word, i - word - 1);
            word = i;
        }
    }

    const uint32_t data_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.data.bytes));
    write_u32(s, 0, data_address);
    std::memcpy(s.code.bytes + kBaseRoutineOffset, kBaseRoutine, sizeof kBaseRoutine);
    s.code.pos = kCodeStart;
    return true;
}

void finish_state(CompilerState& s) {
    heap_free(s.names.pool);
    heap_free(s.data.bytes);
    heap_free(s.code.bytes);
    heap_free(s.names.slots);
    heap_free(s.names.info);
    s.names.pool = s.data.bytes = s.code.bytes = s.names.slots = s.names.info = nullptr;
    s.names.hash = nullptr;
    s.names.first_undeclared_use = nullptr;
}
