// The virtual file table. The arrays grow and shrink by one element per change,
// so they never hold spare entries whose buffers could be mistaken for live.
#include "intercept/file_table.h"

#include <cstring>

#include "intercept/intercept.h"
#include "intercept/script_bridge.h"
#include "runtime/heap.h"

VirtualFileTable* g_file_table = nullptr;

namespace {

template <typename T>
T* resize_array(T* block, int32_t elements) {
    return static_cast<T*>(heap_resize(block, static_cast<size_t>(elements) * sizeof(T)));
}

}  // namespace

int32_t VirtualFileTable::find_key(uintptr_t key) const {
    for (int32_t i = 0; i < count; ++i) {
        if (keys[i] == key) return i;
    }
    return -1;
}

bool VirtualFileTable::add(uintptr_t key, const VirtualFile& value) {
    uintptr_t* grown_keys = resize_array(keys, count + 1);
    if (grown_keys == nullptr) return false;
    keys = grown_keys;
    VirtualFile* grown_values = resize_array(values, count + 1);
    if (grown_values == nullptr) return false;
    values = grown_values;
    keys[count] = key;
    values[count] = value;
    ++count;
    return true;
}

bool VirtualFileTable::remove_at(int32_t index) {
    if (index < 0 || index >= count) return false;
    release_content(values[index].buffer);
    const int32_t later = count - index - 1;
    if (later > 0) {
        memmove(keys + index, keys + index + 1, later * sizeof *keys);
        memmove(values + index, values + index + 1, later * sizeof *values);
    }
    // A shrink to 0 elements frees the block and gives null; a failed shrink
    // keeps the old, larger block.
    uintptr_t* shrunk_keys = resize_array(keys, count - 1);
    if (shrunk_keys != nullptr || count == 1) keys = shrunk_keys;
    VirtualFile* shrunk_values = resize_array(values, count - 1);
    if (shrunk_values != nullptr || count == 1) values = shrunk_values;
    --count;
    return true;
}

void VirtualFileTable::remove_all() {
    if (keys != nullptr) {
        for (int32_t i = 0; i < count; ++i) release_content(values[i].buffer);
        heap_free(keys);
        keys = nullptr;
    }
    if (values != nullptr) {
        heap_free(values);
        values = nullptr;
    }
    count = 0;
}

bool create_file_table() {
    g_file_table = static_cast<VirtualFileTable*>(heap_alloc(sizeof(VirtualFileTable)));
    if (g_file_table == nullptr) return false;
    g_file_table->keys = nullptr;
    g_file_table->values = nullptr;
    g_file_table->count = 0;
    return true;
}

bool destroy_file_table() {
    if (g_file_table != nullptr) {
        g_file_table->remove_all();
        heap_free(g_file_table);
    }
    g_file_table = nullptr;
    return true;
}
