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

// Five blocks: the name pool, the data, code and slot areas (area_size bytes
// each), and the index: a kind byte per slot, the first-use offsets and the
// word hash, with room for twice as many words as can have a slot (each takes
// at least two pool bytes), so it is never more than half full. Blocks of
// this size come from the heap's free lists where one big block would be
// mapped and unmapped around every compile. Nothing of them is cleared when
// they are taken: every byte a compile reads it wrote first.
struct IndexLayout {
    uint32_t slot_limit;  // highest pool offset whose slot fits in the slot area
    uint32_t hash_entries;
    size_t first_use, hash, size;  // offsets in the index block, and its size
};

IndexLayout index_layout(uint32_t area_size) {
    IndexLayout l{};
    l.slot_limit = (area_size - 264) / 8;
    l.hash_entries = kFirstHashEntries;
    while (l.hash_entries < l.slot_limit + 1) l.hash_entries *= 2;
    l.first_use = (l.slot_limit + 4) & ~size_t{3};
    l.hash = l.first_use + sizeof(uint32_t) * (size_t{l.slot_limit} + 1);
    l.size = l.hash + sizeof(CompilerState::Names::HashEntry) * size_t{l.hash_entries};
    return l;
}

}  // namespace

// The owner's blocks of work areas, kept between its compiles.
struct WorkAreas {
    static bool take(ScriptCompiler& owner, uint32_t area_size, size_t index_size) {
        if (owner.work_areas[0] && owner.work_area_size == area_size) return true;
        give_back(owner);
        for (int i = 0; i < ScriptCompiler::kWorkBlocks; ++i) {
            owner.work_areas[i] =
                heap_alloc(i < ScriptCompiler::kWorkBlocks - 1 ? area_size : index_size);
            if (!owner.work_areas[i]) {
                give_back(owner);
                return false;
            }
        }
        owner.work_area_size = area_size;
        return true;
    }
    static void give_back(ScriptCompiler& owner) {
        for (void*& block : owner.work_areas) {
            heap_free(block);
            block = nullptr;
        }
        owner.work_area_size = 0;
    }
    static uint8_t* block(ScriptCompiler& owner, int i) {
        return static_cast<uint8_t*>(owner.work_areas[i]);
    }
};

void give_back_work_areas(ScriptCompiler& owner) {
    WorkAreas::give_back(owner);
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
    const IndexLayout layout = index_layout(s.area_size);
    if (!WorkAreas::take(*owner, s.area_size, layout.size)) {
        fail(s, nullptr, "out of memory for the compiler's work areas");
        return false;
    }
    s.names.pool = WorkAreas::block(*owner, 0);
    s.data.bytes = WorkAreas::block(*owner, 1);
    s.code.bytes = WorkAreas::block(*owner, 2);
    s.names.slots = WorkAreas::block(*owner, 3);
    uint8_t* index = WorkAreas::block(*owner, 4);
    s.names.slot_limit = layout.slot_limit;
    s.names.info = index;
    s.names.first_undeclared_use = reinterpret_cast<uint32_t*>(index + layout.first_use);
    s.names.hash = reinterpret_cast<CompilerState::Names::HashEntry*>(index + layout.hash);
    s.names.hash_capacity = layout.hash_entries;
    start_names(s);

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
