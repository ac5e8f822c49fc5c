#pragma once
// The virtual file table: rewritten files served from memory under handle
// values of the module's own. Internal to the file interception.

#include <cstdint>

struct VirtualFile {
    uint8_t* buffer;    // made by the script's modify function, owned by the entry
    uint32_t size;      // content bytes
    uint32_t position;  // next byte to read; a seek may put it beyond `size`
};

// Both arrays hold exactly `count` elements (null when empty), in the order the
// entries were added. The one exception: an add that fails at its second
// resize leaves `keys` one element longer.
struct VirtualFileTable {
    uintptr_t* keys;
    VirtualFile* values;
    int32_t count;

    // Index of the first entry with `key`, or -1.
    int32_t find_key(uintptr_t key) const;
    // Appends at index `count`; false (entry not added) when memory runs out.
    bool add(uintptr_t key, const VirtualFile& value);
    // False for an index outside 0..count-1; otherwise hands the buffer to the
    // script's Destroy and closes the gap.
    bool remove_at(int32_t index);
    // Hands every buffer to Destroy, from index 0 upward, and empties the table.
    void remove_all();
};

// The process-wide table; null before create_file_table and after destroy_file_table.
extern VirtualFileTable* g_file_table;
