// The overlay listings: one immutable Listing per (overlay, directory) that a
// request has reached, in a chained hash table keyed by the overlay's position
// and the directory's folded path relative to the overlay.
#include "intercept/overlay_index.h"

#include <atomic>
#include <cstring>
#include <cwchar>

#include "intercept/intercept.h"
#include "runtime/heap.h"

namespace {

// --- Names -------------------------------------------------------------------

using Upcase = WCHAR(WINAPI*)(WCHAR);

// The system's upper-case table, the one its case-insensitive ordinal
// comparison and its file names use; null where the system has none to give.
Upcase system_upcase() {
    static std::atomic<Upcase> upcase{nullptr};
    Upcase found = upcase.load(std::memory_order_acquire);
    if (found == nullptr) {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        void* routine = ntdll != nullptr
                            ? reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlUpcaseUnicodeChar"))
                            : nullptr;
        found = reinterpret_cast<Upcase>(routine);
        upcase.store(found, std::memory_order_release);
    }
    return found;
}

void fold(const wchar_t* from, wchar_t* to, size_t length, Upcase upcase) {
    for (size_t i = 0; i < length; ++i) to[i] = upcase(from[i]);
}

constexpr uint32_t kHashStart = 2166136261u;

// FNV-1a over the 16-bit units, continuing from `h`.
uint32_t hash_more(uint32_t h, const wchar_t* s, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        h = (h ^ (s[i] & 0xFF)) * 16777619u;
        h = (h ^ (s[i] >> 8)) * 16777619u;
    }
    return h;
}

uint32_t hash_of(const wchar_t* s, size_t length) {
    return hash_more(kHashStart, s, length);
}

// A directory's key in the table: its folded path's hash, told apart by overlay.
uint32_t listing_hash(uint32_t path_hash, int position) {
    return (path_hash ^ static_cast<uint32_t>(position)) * 0x9E3779B1u;
}

bool is_device_name(const wchar_t* folded, size_t length) {
    // The part before the first dot: NUL.txt is the device too.
    size_t stem = 0;
    while (stem < length && folded[stem] != L'.') ++stem;
    static const wchar_t* const kDevices[] = {L"CON", L"PRN",    L"AUX",
                                              L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kDevices) {
        if (wcslen(device) == stem && wmemcmp(device, folded, stem) == 0) return true;
    }
    const bool numbered = stem == 4 && folded[3] >= L'0' && folded[3] <= L'9';
    return numbered && (wmemcmp(folded, L"COM", 3) == 0 || wmemcmp(folded, L"LPT", 3) == 0);
}

// A component whose name the system opens as it is written.
bool is_plain_name(const wchar_t* spelled, const wchar_t* folded, size_t length) {
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = spelled[i];
        if (c < 0x20 || wcschr(L"<>:\"|?*~/", c) != nullptr) return false;
    }
    const wchar_t last = spelled[length - 1];
    return last != L'.' && last != L' ' && !is_device_name(folded, length);
}

// --- Listings ----------------------------------------------------------------

struct Entry {
    uint32_t hash;
    uint32_t offset;  // into `names`
    uint16_t length;
    bool is_directory;
};

enum class ListingState : uint8_t { kListed, kUnknown };

// One directory of one overlay. Never changed after it is published.
struct Listing {
    Listing* next;  // in its bucket
    uint32_t hash;
    int position;
    wchar_t* key;  // folded path relative to the overlay, no terminator
    uint32_t key_length;
    ListingState state;
    Entry* entries;
    uint32_t count;
    uint32_t* slots;  // open addressing: index + 1 into `entries`, 0 empty
    uint32_t slot_mask;
    wchar_t* names;  // folded names, back to back
};

void free_listing(Listing* listing) {
    heap_free(listing->key);
    heap_free(listing->entries);
    heap_free(listing->slots);
    heap_free(listing->names);
    heap_free(listing);
}

// The entry for a folded name, or null.
const Entry* find_entry(const Listing& listing, const wchar_t* name, size_t length, uint32_t h) {
    if (listing.count == 0) return nullptr;
    for (uint32_t i = h & listing.slot_mask;; i = (i + 1) & listing.slot_mask) {
        const uint32_t slot = listing.slots[i];
        if (slot == 0) return nullptr;
        const Entry& e = listing.entries[slot - 1];
        if (e.hash == h && e.length == length &&
            wmemcmp(listing.names + e.offset, name, length) == 0) {
            return &e;
        }
    }
}

// Grows a heap array to hold at least `needed` elements, doubling.
template <typename T>
bool reserve(T** array, uint32_t* capacity, uint32_t needed) {
    if (needed <= *capacity) return true;
    uint32_t grown = *capacity != 0 ? *capacity : 16;
    while (grown < needed) grown *= 2;
    T* block = static_cast<T*>(heap_resize(*array, size_t{grown} * sizeof(T)));
    if (block == nullptr) return false;
    *array = block;
    *capacity = grown;
    return true;
}

// Reads the directory `path` (wide, without the trailing "\*") into `listing`.
// False when it cannot be read for another reason than its absence.
bool read_directory(const wchar_t* path, size_t path_length, Listing* listing, Upcase upcase) {
    wchar_t pattern[MAX_PATH];
    if (path_length + 2 >= MAX_PATH) return false;
    wmemcpy(pattern, path, path_length);
    wmemcpy(pattern + path_length, L"\\*", 3);

    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Absent, or empty (a drive's root without entries): nothing to list.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    uint32_t entry_capacity = 0, name_capacity = 0, used = 0;
    bool complete = true;
    do {
        const size_t length = wcslen(found.cFileName);
        if ((length == 1 && found.cFileName[0] == L'.') ||
            (length == 2 && found.cFileName[0] == L'.' && found.cFileName[1] == L'.')) {
            continue;
        }
        if (!reserve(&listing->entries, &entry_capacity, listing->count + 1) ||
            !reserve(&listing->names, &name_capacity, used + static_cast<uint32_t>(length))) {
            complete = false;
            break;
        }
        fold(found.cFileName, listing->names + used, length, upcase);
        Entry& e = listing->entries[listing->count++];
        e.offset = used;
        e.length = static_cast<uint16_t>(length);
        e.hash = hash_of(listing->names + used, length);
        e.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        used += static_cast<uint32_t>(length);
    } while (FindNextFileW(search, &found));
    if (complete && GetLastError() != ERROR_NO_MORE_FILES) complete = false;
    FindClose(search);
    if (!complete || listing->count == 0) return complete;

    uint32_t slot_count = 1;
    while (slot_count < listing->count * 2) slot_count *= 2;
    listing->slots = static_cast<uint32_t*>(heap_alloc_zeroed(slot_count * sizeof(uint32_t)));
    if (listing->slots == nullptr) return false;
    listing->slot_mask = slot_count - 1;
    for (uint32_t n = 0; n < listing->count; ++n) {
        uint32_t i = listing->entries[n].hash & listing->slot_mask;
        while (listing->slots[i] != 0) i = (i + 1) & listing->slot_mask;
        listing->slots[i] = n + 1;
    }
    return true;
}

// A new, unpublished listing of the directory `key_length` characters into
// the request, below `directory`; null when even that cannot be allocated.
Listing* make_listing(int position, const char* directory, const ListingRequest& request,
                      uint32_t key_length, uint32_t hash, Upcase upcase) {
    Listing* listing = static_cast<Listing*>(heap_alloc_zeroed(sizeof(Listing)));
    if (listing == nullptr) return nullptr;
    listing->hash = hash;
    listing->position = position;
    listing->key_length = key_length;
    listing->state = ListingState::kUnknown;
    if (key_length != 0) {
        listing->key = static_cast<wchar_t*>(heap_alloc(key_length * sizeof(wchar_t)));
        if (listing->key == nullptr) {
            heap_free(listing);
            return nullptr;
        }
        wmemcpy(listing->key, request.folded, key_length);
    }

    const size_t directory_length = strnlen(directory, MAX_PATH);
    if (directory_length == 0 || directory_length >= MAX_PATH) return listing;
    wchar_t path[MAX_PATH];
    uint32_t length = static_cast<uint32_t>(
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, directory,
                            static_cast<int>(directory_length), path, MAX_PATH));
    if (length == 0) return listing;
    // "D:\Mods\" and "D:\" end with their separator already.
    if (path[length - 1] == L'\\') --length;
    if (key_length != 0) {
        if (length + 1 + key_length >= MAX_PATH) return listing;
        path[length++] = L'\\';
        wmemcpy(path + length, request.spelled, key_length);
        length += key_length;
    }
    if (read_directory(path, length, listing, upcase)) {
        listing->state = ListingState::kListed;
    } else {
        // Whatever was read is not the whole directory: keep none of it.
        heap_free(listing->entries);
        heap_free(listing->names);
        heap_free(listing->slots);
        listing->entries = nullptr;
        listing->names = nullptr;
        listing->slots = nullptr;
        listing->count = 0;
    }
    return listing;
}

// --- The table -----------------------------------------------------------------

SRWLOCK g_lock = SRWLOCK_INIT;
Listing** g_buckets = nullptr;  // g_bucket_count chains, a power of two
uint32_t g_bucket_count = 0;
uint32_t g_listing_count = 0;

// Under the lock (shared or exclusive).
Listing* find_listing(int position, const wchar_t* key, uint32_t key_length, uint32_t hash) {
    if (g_buckets == nullptr) return nullptr;
    for (Listing* l = g_buckets[hash & (g_bucket_count - 1)]; l != nullptr; l = l->next) {
        if (l->hash == hash && l->position == position && l->key_length == key_length &&
            (key_length == 0 || wmemcmp(l->key, key, key_length) == 0)) {
            return l;
        }
    }
    return nullptr;
}

// Under the exclusive lock. False when the table cannot take it.
bool publish(Listing* listing) {
    if (g_listing_count >= g_bucket_count) {
        const uint32_t grown = g_bucket_count != 0 ? g_bucket_count * 2 : 256;
        Listing** buckets = static_cast<Listing**>(heap_alloc_zeroed(grown * sizeof(Listing*)));
        if (buckets == nullptr && g_buckets == nullptr) return false;
        if (buckets != nullptr) {
            for (uint32_t b = 0; b < g_bucket_count; ++b) {
                for (Listing* l = g_buckets[b]; l != nullptr;) {
                    Listing* next = l->next;
                    l->next = buckets[l->hash & (grown - 1)];
                    buckets[l->hash & (grown - 1)] = l;
                    l = next;
                }
            }
            heap_free(g_buckets);
            g_buckets = buckets;
            g_bucket_count = grown;
        }
    }
    Listing** chain = &g_buckets[listing->hash & (g_bucket_count - 1)];
    listing->next = *chain;
    *chain = listing;
    ++g_listing_count;
    return true;
}

enum class Walk { kAbsent, kPresent, kUnknown, kMissingListing };

// Under the shared lock: the answer, or which listing is missing (its key
// length in *missing, its path's hash in *missing_hash).
Walk walk(int position, const ListingRequest& request, uint32_t* missing, uint32_t* missing_hash) {
    uint32_t key_length = 0;
    for (int c = 0; c < request.count; ++c) {
        const uint32_t hash = listing_hash(request.prefix_hashes[c], position);
        const Listing* listing = find_listing(position, request.folded, key_length, hash);
        if (listing == nullptr) {
            *missing = key_length;
            *missing_hash = request.prefix_hashes[c];
            return Walk::kMissingListing;
        }
        if (listing->state == ListingState::kUnknown) return Walk::kUnknown;
        const uint32_t start = key_length == 0 ? 0 : key_length + 1;
        const uint32_t end = request.ends[c];
        const Entry* entry =
            find_entry(*listing, request.folded + start, end - start, request.name_hashes[c]);
        if (entry == nullptr) return Walk::kAbsent;
        const bool last = c + 1 == request.count;
        if (!last && !entry->is_directory) return Walk::kAbsent;
        key_length = end;
    }
    return Walk::kPresent;
}

}  // namespace

bool judge_request(const char* relative, ListingRequest* request) {
    const Upcase upcase = system_upcase();
    if (upcase == nullptr) return false;
    wchar_t wide[MAX_PATH];
    const int converted =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, relative, -1, wide, MAX_PATH);
    if (converted <= 1) return false;
    const size_t length = static_cast<size_t>(converted - 1);
    if (wide[length - 1] == L'\\') return false;

    request->count = 0;
    size_t out = 0;  // characters in `spelled`
    for (size_t start = 0; start < length;) {
        size_t end = start;
        while (end < length && wide[end] != L'\\') ++end;
        const size_t n = end - start;
        const wchar_t* name = wide + start;
        start = end + 1;
        if (n == 0 || (n == 1 && name[0] == L'.')) continue;
        if (n == 2 && name[0] == L'.' && name[1] == L'.') {
            if (request->count == 0) return false;  // above the overlay directory
            --request->count;
            out = request->count == 0 ? 0 : request->ends[request->count - 1];
            continue;
        }
        const size_t at = out == 0 ? 0 : out + 1;
        if (at + n >= MAX_PATH) return false;
        if (out != 0) request->spelled[out] = request->folded[out] = L'\\';
        wmemcpy(request->spelled + at, name, n);
        fold(name, request->folded + at, n, upcase);
        if (!is_plain_name(request->spelled + at, request->folded + at, n)) return false;
        out = at + n;
        request->ends[request->count++] = static_cast<uint16_t>(out);
    }
    // The hashes once per request, not once per overlay.
    uint32_t prefix = kHashStart;
    for (int c = 0; c < request->count; ++c) {
        const uint32_t start = c == 0 ? 0 : request->ends[c - 1] + 1;
        request->prefix_hashes[c] = prefix;
        request->name_hashes[c] = hash_of(request->folded + start, request->ends[c] - start);
        // The separator before the next component belongs to its prefix.
        prefix = hash_more(prefix, request->folded + (c == 0 ? 0 : start - 1),
                           request->ends[c] - (c == 0 ? 0 : start - 1));
    }
    return request->count != 0;
}

Listed overlay_listing(int position, const char* directory, const ListingRequest& request) {
    const Upcase upcase = system_upcase();
    if (upcase == nullptr) return Listed::kUnknown;
    for (;;) {
        uint32_t missing = 0, missing_hash = 0;
        AcquireSRWLockShared(&g_lock);
        const Walk answer = walk(position, request, &missing, &missing_hash);
        ReleaseSRWLockShared(&g_lock);
        switch (answer) {
            case Walk::kAbsent:
                return Listed::kAbsent;
            case Walk::kPresent:
                return Listed::kPresent;
            case Walk::kUnknown:
                return Listed::kUnknown;
            case Walk::kMissingListing:
                break;
        }
        // List the directory outside the lock; another thread may publish the
        // same one meanwhile, and then this one is dropped.
        const uint32_t hash = listing_hash(missing_hash, position);
        Listing* made = make_listing(position, directory, request, missing, hash, upcase);
        if (made == nullptr) return Listed::kUnknown;
        AcquireSRWLockExclusive(&g_lock);
        const bool listed_meanwhile =
            find_listing(position, request.folded, missing, hash) != nullptr;
        const bool published = !listed_meanwhile && publish(made);
        ReleaseSRWLockExclusive(&g_lock);
        if (published) continue;
        free_listing(made);
        // No memory for the table itself: this request is judged without it.
        if (!listed_meanwhile) return Listed::kUnknown;
    }
}

void forget_overlay_listings() {
    AcquireSRWLockExclusive(&g_lock);
    for (uint32_t b = 0; b < g_bucket_count; ++b) {
        for (Listing* l = g_buckets[b]; l != nullptr;) {
            Listing* next = l->next;
            free_listing(l);
            l = next;
        }
    }
    heap_free(g_buckets);
    g_buckets = nullptr;
    g_bucket_count = 0;
    g_listing_count = 0;
    ReleaseSRWLockExclusive(&g_lock);
}
