// The temporary areas of one compile and their fixed heads.

#include "compiler/work_areas.h"

#include <cstring>

#include "compiler/emitter.h"
#include "compiler/errors.h"
#include "compiler/name_table.h"
#include "compiler/opcodes.h"
#include "runtime/heap.h"

namespace {

constexpr uint32_t kMaxAreaSize = 16u << 20;

// What a compile takes first: a share of the source's length, at least these,
// at most the area. Scripts have taken up to about one byte of code, half a
// byte of data and an eighth of a byte of name pool per source byte, and a
// word every 64 bytes or more; a block that is not enough doubles. Taking
// enough at once keeps both the copies of growing and, since nothing is
// cleared, the pages a compile touches to the ones it uses.
constexpr uint32_t kLeastPoolBytes = 2048;
constexpr uint32_t kLeastDataBytes = 1024;
constexpr uint32_t kLeastCodeBytes = 16384;

uint32_t first_size(uint32_t kept, uint32_t share, uint32_t least) {
    const uint32_t wanted = share > least ? share : least;
    return kept > wanted ? kept : wanted;
}

using HashEntry = CompilerState::Names::HashEntry;

enum WorkBlock {
    kPoolBlock,
    kDataBlock,
    kCodeBlock,
    kSlotBlock,
    kInfoBlock,
    kUseBlock,
    kHashBlock
};

}  // namespace

// The owner's blocks of work areas, kept between its compiles. Each one is
// at least as large as the compile asks for; nothing of them is cleared: every
// byte a compile reads it wrote first.
struct WorkAreas {
    static_assert(kHashBlock + 1 == ScriptCompiler::kWorkBlocks, "a block for each");

    static uint8_t* at_least(ScriptCompiler& owner, int block, size_t bytes) {
        void*& held = owner.work_areas[block];
        if (held && owner.work_area_bytes[block] >= bytes) return static_cast<uint8_t*>(held);
        void* grown = heap_resize(held, bytes);
        if (!grown) return nullptr;
        held = grown;
        owner.work_area_bytes[block] = static_cast<uint32_t>(bytes);
        return static_cast<uint8_t*>(grown);
    }
    static uint32_t bytes(const ScriptCompiler& owner, int block) {
        return owner.work_areas[block] ? owner.work_area_bytes[block] : 0;
    }
    static void give_back(ScriptCompiler& owner) {
        for (int i = 0; i < ScriptCompiler::kWorkBlocks; ++i) {
            heap_free(owner.work_areas[i]);
            owner.work_areas[i] = nullptr;
            owner.work_area_bytes[i] = 0;
        }
    }
};

namespace {

// The capacity to grow to for `end` bytes: double, at least `end`, at most
// `limit`.
uint32_t grown_capacity(uint32_t limit, uint32_t capacity, uint32_t end) {
    uint32_t grown = capacity < limit / 2 ? 2 * capacity : limit;
    return grown < end ? end : grown;
}

bool out_of_memory(CompilerState& s) {
    fail(s, nullptr, "out of memory for the compiler's work areas");
    return false;
}

// The pool's capacity, and for its offsets (as far as they have slots) the
// slots, kind bytes and first-use offsets.
bool take_pool(CompilerState& s, uint32_t capacity) {
    const uint32_t offsets = capacity < s.names.slot_limit + 1 ? capacity : s.names.slot_limit + 1;
    const size_t indices = slot_index(offsets) + size_t{1};
    ScriptCompiler& owner = *s.owner;
    uint8_t* pool = WorkAreas::at_least(owner, kPoolBlock, capacity);
    uint8_t* slots = WorkAreas::at_least(owner, kSlotBlock, 8 * indices);
    uint8_t* info = WorkAreas::at_least(owner, kInfoBlock, indices);
    uint8_t* uses = WorkAreas::at_least(owner, kUseBlock, sizeof(uint32_t) * indices);
    if (!pool || !slots || !info || !uses) return out_of_memory(s);
    s.names.pool = pool;
    s.names.capacity = capacity;
    s.names.slots = slots;
    s.names.info = info;
    s.names.first_undeclared_use = reinterpret_cast<uint32_t*>(uses);
    return true;
}

bool take_area(CompilerState& s, CompilerState::Area& area, int block, uint32_t capacity) {
    uint8_t* bytes = WorkAreas::at_least(*s.owner, block, capacity);
    if (!bytes) return out_of_memory(s);
    area.bytes = bytes;
    area.capacity = capacity;
    return true;
}

uint32_t at_most_area(const CompilerState& s, uint32_t bytes) {
    return bytes < s.area_size ? bytes : s.area_size;
}

}  // namespace

void give_back_work_areas(ScriptCompiler& owner) {
    WorkAreas::give_back(owner);
}

bool grow_code(CompilerState& s, uint32_t end) {
    return take_area(s, s.code, kCodeBlock, grown_capacity(code_limit(s), s.code.capacity, end));
}

bool grow_data(CompilerState& s, uint32_t end) {
    return take_area(s, s.data, kDataBlock, grown_capacity(s.area_size, s.data.capacity, end));
}

bool grow_pool(CompilerState& s, uint32_t end) {
    return take_pool(s, grown_capacity(s.area_size, s.names.capacity, end));
}

bool take_hash(CompilerState& s, uint32_t entries) {
    // The table, then the list of words: at most half the entries, and the
    // one recorded before the table grows.
    const size_t table = sizeof(HashEntry) * size_t{entries};
    const size_t list = sizeof(HashEntry) * (size_t{entries} / 2 + 2);
    const size_t old_table = s.names.hash ? sizeof(HashEntry) * (s.names.hash_mask + size_t{1}) : 0;
    uint8_t* block = WorkAreas::at_least(*s.owner, kHashBlock, table + list);
    if (!block) return out_of_memory(s);
    // A list already kept moves behind the larger table.
    if (s.names.words != 0)
        std::memmove(block + table, block + old_table, sizeof(HashEntry) * s.names.words);
    s.names.hash = reinterpret_cast<HashEntry*>(block);
    s.names.word_list = reinterpret_cast<HashEntry*>(block + table);
    return true;
}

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
    // Each block as large as a previous compile left it, or its first size.
    s.names.slot_limit = (s.area_size - 264) / 8;
    s.names.hash_capacity = kFirstHashEntries;
    while (s.names.hash_capacity < s.names.slot_limit + 1) s.names.hash_capacity *= 2;
    uint32_t hash_entries = kFirstHashEntries;
    while (hash_entries < length / 32 && hash_entries < s.names.hash_capacity) hash_entries *= 2;
    const uint32_t pool =
        first_size(WorkAreas::bytes(*owner, kPoolBlock), length / 8, kLeastPoolBytes);
    const uint32_t data =
        first_size(WorkAreas::bytes(*owner, kDataBlock), length / 2, kLeastDataBytes);
    const uint32_t code = first_size(WorkAreas::bytes(*owner, kCodeBlock), length, kLeastCodeBytes);
    if (!take_pool(s, at_most_area(s, pool)) ||
        !take_area(s, s.data, kDataBlock, at_most_area(s, data)) ||
        !take_area(s, s.code, kCodeBlock, at_most_area(s, code)) || !take_hash(s, hash_entries))
        return false;
    start_names(s, hash_entries);

    const uint32_t data_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s.data.bytes));
    write_u32(s, 0, data_address);
    std::memcpy(s.code.bytes + kBaseRoutineOffset, kBaseRoutine, sizeof kBaseRoutine);
    s.code.pos = kCodeStart;
    return true;
}

void finish_state(CompilerState& s) {
    // The blocks stay with the owner for its next compile.
    s.names.pool = s.data.bytes = s.code.bytes = s.names.slots = s.names.info = nullptr;
    s.names.hash = nullptr;
    s.names.first_undeclared_use = nullptr;
}
