#pragma once
// The virtual file table: rewritten files served from memory under handle
// values of the module's own. Internal to the file interception.
//
// Safe from any number of threads at once. Every member takes the table's own
// lock (a critical section) for one table operation and never holds it while
// the script runs or while bytes are copied. No pointer into the table's
// storage outlives the lock: a read takes a reference on its file, copies
// outside the lock and gives the reference back, and a file's content goes to
// the script's Destroy when its last reference goes after the close.
//
// Look-ups cost the same however many files are open: the handle values are
// kept in an open-addressing hash table that is never more than half full.

#include <windows.h>

#include <cstdint>

struct SharedContent;

// One open virtual handle. Only the table touches it, under its lock.
struct VirtualFile {
    uintptr_t key;
    uint8_t* buffer;  // made by the script's modify function
    uint32_t size;    // content bytes
    // The content's owners when the rewrite cache shares it (the handle holds
    // one reference), else null and the handle alone owns `buffer`.
    SharedContent* shared;
    uint32_t maker;     // the script whose Destroy takes `buffer` (script_bridge.h)
    uint64_t position;  // next byte to read; a seek may put it beyond `size`, and past 4 GB
    // One for the table while the handle is open, one for every read that is
    // copying from the buffer.
    uint32_t references;
    VirtualFile* previous;  // in the order of adding
    VirtualFile* next;
};

enum class VirtualRead {
    kNotVirtual,  // the handle is not a key: the system's ReadFile serves it
    kDone,        // *delivered bytes copied (0 at or beyond the end)
    kNoAccess,    // the `wanted` bytes at `out` are not all writable: nothing moved
    kEndOfFile,   // a read at an offset at or past the end: the position is the offset
};

enum class VirtualSeek {
    kNotVirtual,  // the handle is not a key
    kMoved,       // *position is the new position
    kNegative,    // the new position would be below 0: nothing moved
    kBadMethod,   // not FILE_BEGIN, FILE_CURRENT or FILE_END: nothing moved
};

class VirtualFileTable {
  public:
    // The lock and an empty table; false when memory runs out (nothing to undo).
    bool open();
    // Hands every open file to Destroy, in the order the files were added, and
    // gives back the table's storage and its lock.
    void close();

    // Registers `size` bytes at `buffer`, made by the script `maker`
    // (script_bridge.h; 0 the module's own), under the buffer's address, or
    // the next higher value that is not yet a key; false (nothing registered)
    // when memory runs out.
    bool add(uint8_t* buffer, uint32_t size, uintptr_t* key, uint32_t maker = 0);
    // The same for a content the rewrite cache shares: the table takes over
    // the caller's reference, which goes when the handle is closed.
    bool add_shared(SharedContent* content, uintptr_t* key);
    bool contains(uintptr_t key);
    // Copies up to `wanted` bytes from the position on (from *offset when
    // `offset` is not null, as a read with an OVERLAPPED does) and moves the
    // position past them. As the system's ReadFile, the whole `wanted` bytes
    // at `out` must be writable, even when fewer are due; and a read at an
    // offset with bytes wanted at or past the end is kEndOfFile. Two reads of
    // one handle at once each get bytes of their own.
    VirtualRead read(uintptr_t key, void* out, uint32_t wanted, const uint64_t* offset,
                     uint32_t* delivered);
    VirtualRead read(uintptr_t key, void* out, uint32_t wanted, uint32_t* delivered) {
        return read(key, out, wanted, nullptr, delivered);
    }
    // Moves by a 64-bit distance from the start, the position or the end, as
    // the system's SetFilePointerEx: unlimited by the size, never below 0.
    VirtualSeek seek(uintptr_t key, int64_t distance, DWORD method, uint64_t* position);
    // Takes the key out of the table; its content goes to Destroy now, or when
    // the last read still copying from it ends. False when it is not a key.
    bool remove(uintptr_t key);
    uint32_t count();

  private:
    struct Slot {
        uintptr_t key;
        VirtualFile* file;  // null: the slot is free
    };

    bool add_file(uint8_t* buffer, uint32_t size, SharedContent* shared, uint32_t maker,
                  uintptr_t* key);
    Slot* find_slot(uintptr_t key) const;
    bool place(VirtualFile* file);
    void take_out(Slot* slot);
    bool resize_slots(uint32_t capacity);
    bool drop_reference(VirtualFile* file);

    CRITICAL_SECTION lock_;
    Slot* slots_;
    uint32_t capacity_;  // a power of two
    uint32_t count_;
    VirtualFile* first_;  // the open files in the order they were added
    VirtualFile* last_;
};

// The process-wide table; null before create_file_table and after destroy_file_table.
extern VirtualFileTable* g_file_table;
