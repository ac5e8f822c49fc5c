#pragma once
// The name pool and its index. The pool holds the keyword list, then one
// entry per distinct identifier (" name") and per macro body
// (" body\n\x02"). A word's first occurrence in the pool is found through a
// hash from its text; the pool offset of the space before it gives the word's
// slot and kind byte. The hash starts small and doubles as words come; slots
// and kind bytes are cleared as the pool reaches them, so a compile touches
// only the memory its names need.

#include <cstdint>

#include "compiler/compiler_state.h"

// The hash of a word's text, one byte at a time (FNV-1a), so that the lexer
// can hash an identifier while it scans it.
constexpr uint32_t kWordHashStart = 2166136261u;
inline uint32_t word_hash_step(uint32_t hash, uint8_t byte) {
    return (hash ^ byte) * 16777619u;
}

// The hash has at least this many entries, a power of 2, and doubles while
// more than half of them are taken, up to hash_capacity (at least this many).
constexpr uint32_t kFirstHashEntries = 256;

// Sets up the pool with the keyword list and an empty index of its words with
// `hash_entries` entries (taken already).
void start_names(CompilerState& s, uint32_t hash_entries);
// Records the `length` bytes of pool text after the space at `offset` as a
// word whose first occurrence this is, unless the word is known already or
// can never be looked up (no identifier, or no slot for the offset). A word
// recorded gets a cleared slot.
void hash_word(CompilerState& s, uint32_t offset, uint32_t length);
// The same for an identifier whose text's hash is known.
void hash_word(CompilerState& s, uint32_t offset, uint32_t length, uint32_t hash);
// Names are short: a loop of their own beats a call into the C library.
inline bool same_text(const uint8_t* a, const uint8_t* b, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Where the search for a word of this hash starts in the index. The high bits
// are folded in: names alike in all but their last characters differ most
// there.
inline uint32_t first_probe(const CompilerState& s, uint32_t hash) {
    return (hash ^ hash >> 16) & s.names.hash_mask;
}

// The index's entry for the word `text` (`length` bytes that hash to `hash`):
// the one that holds it, or the empty one where it belongs. Inline, since the
// lexer asks for one with every name it reads.
inline CompilerState::Names::HashEntry* entry_for(const CompilerState& s, const uint8_t* text,
                                                  uint32_t length, uint32_t hash) {
    for (uint32_t i = first_probe(s, hash);; i = (i + 1) & s.names.hash_mask) {
        CompilerState::Names::HashEntry* entry = &s.names.hash[i];
        if (entry->word == 0) return entry;
        if (entry->hash != hash) continue;
        const uint8_t* word = s.names.pool + entry->word;  // the entry is offset + 1
        if (word[length] == ' ' && same_text(word, text, length)) return entry;
    }
}

// The identifier whose text stands after the space at `start` (the pool's
// end) and whose entry_for is `entry`, an empty one: it becomes the word at
// `start`, the pool extended over it. False when `start` has no slot.
bool intern_new_word(CompilerState& s, CompilerState::Names::HashEntry* entry, uint32_t start,
                     uint32_t length, uint32_t hash);
// The pool offset of the first occurrence of the identifier whose text stands
// after the space at `start` (the pool's end) and hashes to `hash`. A new one
// becomes the word at `start`, the pool extended over it; -1 when it is new
// and `start` has no slot.
inline int64_t intern_word(CompilerState& s, uint32_t start, uint32_t length, uint32_t hash) {
    CompilerState::Names::HashEntry* entry = entry_for(s, s.names.pool + start + 1, length, hash);
    if (entry->word != 0) return int64_t{entry->word} - 1;
    return intern_new_word(s, entry, start, length, hash) ? int64_t{start} : -1;
}
// Moves the pool's end forward to `end`, clearing the kind bytes of the
// offsets it passes.
void extend_pool(CompilerState& s, uint32_t end);
