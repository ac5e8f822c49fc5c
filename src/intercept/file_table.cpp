// The virtual file table: a hash of the handle values onto files kept in
// blocks of their own, so a file stays where it is while the slots are rehashed
// and while a read copies from it outside the lock.
#include "intercept/file_table.h"

#include <cstring>

#include "intercept/intercept.h"
#include "intercept/memory_access.h"
#include "intercept/rewrite_cache.h"
#include "intercept/script_bridge.h"
#include "runtime/heap.h"

VirtualFileTable* g_file_table = nullptr;

namespace {

constexpr uint32_t kSmallestCapacity = 16;

// Handle values are heap addresses (8-aligned) and, rarely, such an address
// plus a few. Fibonacci hashing takes the top bits of the product, which
// depend on every bit of the key, low ones included.
uint32_t slot_of(uintptr_t key, uint32_t capacity) {
    const int bits = __builtin_ctz(capacity);
    return (static_cast<uint32_t>(key) * 0x9E3779B1u) >> (32 - bits);
}

class Locked {
  public:
    explicit Locked(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
    ~Locked() { LeaveCriticalSection(lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    CRITICAL_SECTION* lock_;
};

void give_back(VirtualFile* file) {
    if (file->shared != nullptr) {
        drop_content(file->shared);
    } else {
        release_content(file->buffer, file->maker);
    }
    heap_free(file);
}

bool writable(void* out, uint32_t size) {
    return pages_allow(reinterpret_cast<uintptr_t>(out), size, kWritablePages);
}

}  // namespace

bool VirtualFileTable::open() {
    slots_ = static_cast<Slot*>(heap_alloc_zeroed(kSmallestCapacity * sizeof(Slot)));
    if (slots_ == nullptr) return false;
    capacity_ = kSmallestCapacity;
    count_ = 0;
    first_ = nullptr;
    last_ = nullptr;
    // The spin saves a sleep when another thread holds the lock for a look-up.
    InitializeCriticalSectionAndSpinCount(&lock_, 4000);
    return true;
}

void VirtualFileTable::close() {
    VirtualFile* files;
    {
        Locked locked(&lock_);
        files = first_;
        first_ = nullptr;
        last_ = nullptr;
        count_ = 0;
        memset(slots_, 0, capacity_ * sizeof(Slot));
    }
    for (VirtualFile* file = files; file != nullptr;) {
        VirtualFile* next = file->next;
        if (drop_reference(file)) give_back(file);
        file = next;
    }
    heap_free(slots_);
    slots_ = nullptr;
    DeleteCriticalSection(&lock_);
}

// The slot holding `key`, or the free slot where the probe for it ends.
VirtualFileTable::Slot* VirtualFileTable::find_slot(uintptr_t key) const {
    for (uint32_t i = slot_of(key, capacity_);; i = (i + 1) & (capacity_ - 1)) {
        Slot* slot = &slots_[i];
        if (slot->file == nullptr || slot->key == key) return slot;
    }
}

bool VirtualFileTable::resize_slots(uint32_t capacity) {
    Slot* grown = static_cast<Slot*>(heap_alloc_zeroed(capacity * sizeof(Slot)));
    if (grown == nullptr) return false;
    Slot* old = slots_;
    const uint32_t old_capacity = capacity_;
    slots_ = grown;
    capacity_ = capacity;
    for (uint32_t i = 0; i < old_capacity; ++i) {
        if (old[i].file != nullptr) *find_slot(old[i].key) = old[i];
    }
    heap_free(old);
    return true;
}

// Enters a file whose key is not in the table; false when the slots would be
// more than half full and cannot grow.
bool VirtualFileTable::place(VirtualFile* file) {
    if ((count_ + 1) * 2 > capacity_ && !resize_slots(capacity_ * 2)) return false;
    *find_slot(file->key) = Slot{file->key, file};
    ++count_;
    file->previous = last_;
    file->next = nullptr;
    (last_ != nullptr ? last_->next : first_) = file;
    last_ = file;
    return true;
}

// Frees the slot by moving later members of its probe run back (no tombstones,
// so a look-up never walks past a removed key), and unlinks the file.
void VirtualFileTable::take_out(Slot* slot) {
    VirtualFile* file = slot->file;
    (file->previous != nullptr ? file->previous->next : first_) = file->next;
    (file->next != nullptr ? file->next->previous : last_) = file->previous;
    const uint32_t mask = capacity_ - 1;
    uint32_t hole = static_cast<uint32_t>(slot - slots_);
    for (uint32_t i = (hole + 1) & mask; slots_[i].file != nullptr; i = (i + 1) & mask) {
        const uint32_t home = slot_of(slots_[i].key, capacity_);
        // The entry may fill the hole when its home does not lie in (hole, i].
        const bool home_after_hole = ((i - home) & mask) < ((i - hole) & mask);
        if (home_after_hole) continue;
        slots_[hole] = slots_[i];
        hole = i;
    }
    slots_[hole] = Slot{0, nullptr};
    --count_;
    // A table that held many files gives the room back once most are closed;
    // if the heap refuses, the larger block simply stays.
    if (capacity_ > kSmallestCapacity && count_ * 8 < capacity_) resize_slots(capacity_ / 2);
}

// True when the reference was the last: the caller then gives the file back,
// outside the lock.
bool VirtualFileTable::drop_reference(VirtualFile* file) {
    return InterlockedDecrement(reinterpret_cast<volatile LONG*>(&file->references)) == 0;
}

bool VirtualFileTable::add_shared(SharedContent* content, uintptr_t* key) {
    return add_file(content->buffer, content->size, content, content->maker, key);
}

bool VirtualFileTable::add(uint8_t* buffer, uint32_t size, uintptr_t* key, uint32_t maker) {
    return add_file(buffer, size, nullptr, maker, key);
}

bool VirtualFileTable::add_file(uint8_t* buffer, uint32_t size, SharedContent* shared,
                                uint32_t maker, uintptr_t* key) {
    VirtualFile* file = static_cast<VirtualFile*>(heap_alloc(sizeof(VirtualFile)));
    if (file == nullptr) return false;
    *file = VirtualFile{0, buffer, size, shared, maker, 0, 1, nullptr, nullptr};
    Locked locked(&lock_);
    uintptr_t value = reinterpret_cast<uintptr_t>(buffer);
    while (find_slot(value)->file != nullptr) ++value;
    file->key = value;
    if (!place(file)) {
        heap_free(file);
        return false;
    }
    *key = value;
    return true;
}

bool VirtualFileTable::contains(uintptr_t key) {
    Locked locked(&lock_);
    return find_slot(key)->file != nullptr;
}

VirtualRead VirtualFileTable::read(uintptr_t key, void* out, uint32_t wanted,
                                   const uint64_t* offset, uint32_t* delivered) {
    VirtualFile* file;
    uint64_t start;
    uint32_t count;
    {
        Locked locked(&lock_);
        file = find_slot(key)->file;
        if (file == nullptr) return VirtualRead::kNotVirtual;
        if (wanted != 0 && !writable(out, wanted)) return VirtualRead::kNoAccess;
        start = offset != nullptr ? *offset : file->position;
        const uint64_t remaining = start < file->size ? file->size - start : 0;
        count = wanted < remaining ? wanted : static_cast<uint32_t>(remaining);
        file->position = start + count;
        *delivered = count;
        if (offset != nullptr && wanted != 0 && count == 0) return VirtualRead::kEndOfFile;
        if (count == 0) return VirtualRead::kDone;
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&file->references));
    }
    memcpy(out, file->buffer + start, count);
    bool last;
    {
        Locked locked(&lock_);
        last = drop_reference(file);
    }
    if (last) give_back(file);
    return VirtualRead::kDone;
}

VirtualSeek VirtualFileTable::seek(uintptr_t key, int64_t distance, DWORD method,
                                   uint64_t* position) {
    Locked locked(&lock_);
    VirtualFile* file = find_slot(key)->file;
    if (file == nullptr) return VirtualSeek::kNotVirtual;
    uint64_t from;
    switch (method) {
        case FILE_BEGIN:
            from = 0;
            break;
        case FILE_CURRENT:
            from = file->position;
            break;
        case FILE_END:
            from = file->size;
            break;
        default:
            return VirtualSeek::kBadMethod;
    }
    // Added as the system adds it, wrapping: a sum past the largest position
    // is a negative one.
    const uint64_t moved = from + static_cast<uint64_t>(distance);
    if (static_cast<int64_t>(moved) < 0) return VirtualSeek::kNegative;
    file->position = moved;
    *position = moved;
    return VirtualSeek::kMoved;
}

bool VirtualFileTable::remove(uintptr_t key) {
    VirtualFile* file;
    bool last;
    {
        Locked locked(&lock_);
        Slot* slot = find_slot(key);
        file = slot->file;
        if (file == nullptr) return false;
        take_out(slot);
        last = drop_reference(file);
    }
    if (last) give_back(file);
    return true;
}

uint32_t VirtualFileTable::count() {
    Locked locked(&lock_);
    return count_;
}

bool create_file_table() {
    g_file_table = static_cast<VirtualFileTable*>(heap_alloc(sizeof(VirtualFileTable)));
    if (g_file_table == nullptr) return false;
    if (!g_file_table->open()) {
        heap_free(g_file_table);
        g_file_table = nullptr;
        return false;
    }
    open_script_calls();
    return true;
}

bool destroy_file_table() {
    VirtualFileTable* table = g_file_table;
    g_file_table = nullptr;
    if (table != nullptr) {
        table->close();
        heap_free(table);
        // Cached contents need the script's Destroy, and its calls, too.
        forget_rewrites();
        close_script_calls();
    }
    return true;
}
