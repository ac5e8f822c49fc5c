// The rewrite cache: entries in a chained hash table and in a list from the
// most to the least recently served, under one reader/writer lock taken
// exclusively (a look-up moves its entry to the front).
#include "intercept/rewrite_cache.h"

#include <cstring>

#include "compiler/script_compiler.h"
#include "intercept/intercept.h"
#include "intercept/script_bridge.h"
#include "runtime/heap.h"

namespace {

constexpr uint32_t kDefaultBound = 16u << 20;
constexpr uint32_t kBuckets = 4096;  // a power of two

struct Entry {
    Entry* next_in_bucket;
    Entry* newer;
    Entry* older;
    uint32_t hash;
    uint64_t size;
    FILETIME written;
    // The choices (RewriteKey::links words), then the opened path, its
    // terminator, the host's path, its terminator.
    uintptr_t* choices;
    uint32_t links;
    char* names;
    SharedContent* content;
};

SRWLOCK g_lock = SRWLOCK_INIT;
Entry** g_buckets = nullptr;  // kBuckets chains, made with the first entry
Entry* g_newest = nullptr;
Entry* g_oldest = nullptr;
uint32_t g_bytes = 0;  // content bytes the cache holds
uint32_t g_bound = kDefaultBound;

uint32_t hash_bytes(uint32_t h, const void* data, size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < length; ++i) h = (h ^ p[i]) * 16777619u;  // FNV-1a
    return h;
}

uint32_t hash_of(const RewriteKey& key) {
    const uint32_t words[] = {static_cast<uint32_t>(key.size), key.written.dwLowDateTime};
    uint32_t h = hash_bytes(2166136261u, words, sizeof words);
    h = hash_bytes(h, key.choices, key.links * sizeof(uintptr_t));
    h = hash_bytes(h, key.opened, strlen(key.opened) + 1);
    return hash_bytes(h, key.path, strlen(key.path));
}

bool same_key(const Entry& e, uint32_t hash, const RewriteKey& key) {
    if (e.hash != hash || e.size != key.size || e.links != key.links ||
        memcmp(e.choices, key.choices, key.links * sizeof(uintptr_t)) != 0 ||
        e.written.dwLowDateTime != key.written.dwLowDateTime ||
        e.written.dwHighDateTime != key.written.dwHighDateTime) {
        return false;
    }
    const size_t opened_bytes = strlen(key.opened) + 1;
    return memcmp(e.names, key.opened, opened_bytes) == 0 &&
           strcmp(e.names + opened_bytes, key.path) == 0;
}

// Under the lock.
Entry* find_entry(uint32_t hash, const RewriteKey& key) {
    if (g_buckets == nullptr) return nullptr;
    for (Entry* e = g_buckets[hash & (kBuckets - 1)]; e != nullptr; e = e->next_in_bucket) {
        if (same_key(*e, hash, key)) return e;
    }
    return nullptr;
}

// Under the lock: out of the recency list.
void unlink(Entry* e) {
    (e->newer != nullptr ? e->newer->older : g_newest) = e->older;
    (e->older != nullptr ? e->older->newer : g_oldest) = e->newer;
}

// Under the lock: at the front of the recency list.
void make_newest(Entry* e) {
    e->newer = nullptr;
    e->older = g_newest;
    (g_newest != nullptr ? g_newest->newer : g_oldest) = e;
    g_newest = e;
}

// Under the lock: out of its bucket and the list; its bytes no longer held.
void take_out(Entry* e) {
    for (Entry** link = &g_buckets[e->hash & (kBuckets - 1)]; *link != nullptr;
         link = &(*link)->next_in_bucket) {
        if (*link == e) {
            *link = e->next_in_bucket;
            break;
        }
    }
    unlink(e);
    g_bytes -= e->content->size;
}

// Outside the lock: the cache's reference goes, and the entry with it.
void let_go(Entry* e) {
    drop_content(e->content);
    heap_free(e->choices);
    heap_free(e);
}

// Under the lock: the least recently served entries taken out until the
// content fits the bound; chained through next_in_bucket for let_go.
Entry* evict_to_bound() {
    Entry* evicted = nullptr;
    while (g_bytes > g_bound && g_oldest != nullptr) {
        Entry* e = g_oldest;
        take_out(e);
        e->next_in_bucket = evicted;
        evicted = e;
    }
    return evicted;
}

void let_go_all(Entry* chain) {
    while (chain != nullptr) {
        Entry* next = chain->next_in_bucket;
        let_go(chain);
        chain = next;
    }
}

}  // namespace

void keep_content(SharedContent* content) {
    InterlockedIncrement(&content->references);
}

void drop_content(SharedContent* content) {
    if (InterlockedDecrement(&content->references) != 0) return;
    release_content(content->buffer, content->maker);
    heap_free(content);
}

bool describe_rewrite(HANDLE file, const char* opened_as, const uintptr_t* choices, uint32_t links,
                      const char* path, RewriteKey* key) {
    const DWORD length = GetFullPathNameA(opened_as, MAX_PATH, key->opened, nullptr);
    if (length == 0 || length >= MAX_PATH) return false;
    // Two queries of the open handle; the one that also names the volume
    // costs a hundred times more under Wine.
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    key->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    key->written.dwLowDateTime = basic.LastWriteTime.LowPart;
    key->written.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
    key->choices = choices;
    key->links = links;
    key->path = path;
    return true;
}

bool rewrites_cacheable(const ChainLink* links, const ChainStep* steps, int count) {
    // A script switched off by a fault rewrites nothing more, from the cache
    // neither.
    if (script_switched_off()) return false;
    for (int i = 0; i < count; ++i) {
        if (steps[i].outcome != ServeOutcome::kOnlyAsked) continue;
        const ScriptCompiler* script = links[i].call.compiler;
        if (script == nullptr || script->data_symbols == nullptr ||
            script->data_symbols[0].name != nullptr) {
            return false;
        }
    }
    return true;
}

SharedContent* find_rewrite(const RewriteKey& key) {
    const uint32_t hash = hash_of(key);
    AcquireSRWLockExclusive(&g_lock);
    Entry* e = find_entry(hash, key);
    if (e != nullptr) {
        unlink(e);
        make_newest(e);
        keep_content(e->content);
    }
    ReleaseSRWLockExclusive(&g_lock);
    return e != nullptr ? e->content : nullptr;
}

SharedContent* keep_rewrite(const RewriteKey& key, uint8_t* buffer, uint32_t size, uint32_t maker,
                            uint32_t bytes_read, uint32_t markers_read) {
    SharedContent* content = static_cast<SharedContent*>(heap_alloc(sizeof(SharedContent)));
    if (content == nullptr) return nullptr;
    *content = SharedContent{buffer, size, maker, 1, bytes_read, markers_read};

    const size_t choice_bytes = key.links * sizeof(uintptr_t);
    const size_t opened_bytes = strlen(key.opened) + 1;
    const size_t path_bytes = strlen(key.path) + 1;
    Entry* entry = static_cast<Entry*>(heap_alloc(sizeof(Entry)));
    uintptr_t* choices =
        entry != nullptr
            ? static_cast<uintptr_t*>(heap_alloc(choice_bytes + opened_bytes + path_bytes))
            : nullptr;
    if (choices == nullptr) {
        heap_free(entry);
        return content;  // served, not cached
    }
    memcpy(choices, key.choices, choice_bytes);
    char* names = reinterpret_cast<char*>(choices) + choice_bytes;
    memcpy(names, key.opened, opened_bytes);
    memcpy(names + opened_bytes, key.path, path_bytes);
    *entry = Entry{nullptr,     nullptr, nullptr,   hash_of(key), key.size,
                   key.written, choices, key.links, names,        content};

    Entry* evicted = nullptr;
    bool kept = false;
    AcquireSRWLockExclusive(&g_lock);
    if (g_buckets == nullptr) {
        g_buckets = static_cast<Entry**>(heap_alloc_zeroed(kBuckets * sizeof(Entry*)));
    }
    // A content larger than the bound is never kept; nor is a second copy of
    // one that another thread kept meanwhile.
    if (g_buckets != nullptr && size <= g_bound && find_entry(entry->hash, key) == nullptr) {
        Entry** bucket = &g_buckets[entry->hash & (kBuckets - 1)];
        entry->next_in_bucket = *bucket;
        *bucket = entry;
        make_newest(entry);
        g_bytes += size;
        keep_content(content);
        kept = true;
        evicted = evict_to_bound();
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (!kept) {
        heap_free(choices);
        heap_free(entry);
    }
    let_go_all(evicted);
    return content;
}

void forget_rewrites() {
    AcquireSRWLockExclusive(&g_lock);
    Entry* all = nullptr;
    for (Entry* e = g_oldest; e != nullptr; e = e->newer) {
        e->next_in_bucket = all;
        all = e;
    }
    heap_free(g_buckets);
    g_buckets = nullptr;
    g_newest = nullptr;
    g_oldest = nullptr;
    g_bytes = 0;
    ReleaseSRWLockExclusive(&g_lock);
    let_go_all(all);
}

uint32_t set_rewrite_cache_bound(uint32_t bytes) {
    AcquireSRWLockExclusive(&g_lock);
    const uint32_t previous = g_bound;
    g_bound = bytes;
    Entry* evicted = evict_to_bound();
    ReleaseSRWLockExclusive(&g_lock);
    let_go_all(evicted);
    return previous;
}
