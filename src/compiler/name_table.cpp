// The name pool's index: the word hash, the slots and the kind bytes.

#include "compiler/name_table.h"

#include <cstring>

#include "compiler/work_areas.h"

namespace {

bool is_identifier_byte(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Only identifiers are ever looked up, so only they are recorded.
bool is_identifier_text(const uint8_t* text, uint32_t length) {
    if (length == 0 || (text[0] >= '0' && text[0] <= '9')) return false;
    for (uint32_t i = 0; i < length; ++i)
        if (!is_identifier_byte(text[i])) return false;
    return true;
}

uint32_t hash_of(const uint8_t* text, uint32_t length) {
    uint32_t h = kWordHashStart;
    for (uint32_t i = 0; i < length; ++i) h = word_hash_step(h, text[i]);
    return h;
}

using HashEntry = CompilerState::Names::HashEntry;

void clear_slot(CompilerState& s, uint32_t p) {
    std::memset(&slot_value(s, p), 0, 8);
}

// An empty entry for a word known to be absent.
HashEntry* empty_entry_for(const CompilerState& s, uint32_t hash) {
    uint32_t i = first_probe(s, hash);
    while (s.names.hash[i].word != 0) i = (i + 1) & s.names.hash_mask;
    return &s.names.hash[i];
}

// Doubles the hash and enters every recorded word again from the list.
void grow_hash(CompilerState& s) {
    const uint32_t entries = 2 * (s.names.hash_mask + 1);
    if (!take_hash(s, entries)) return;
    s.names.hash_mask = entries - 1;
    for (uint32_t i = 0; i < entries; ++i) s.names.hash[i].word = 0;
    for (uint32_t k = 0; k < s.names.words; ++k)
        *empty_entry_for(s, s.names.word_list[k].hash) = s.names.word_list[k];
}

// Enters the word at `offset` into the empty entry where it belongs, and at
// the end of the list.
void record(CompilerState& s, HashEntry* entry, uint32_t offset, uint32_t hash) {
    *entry = HashEntry{offset + 1, hash};
    s.names.word_list[s.names.words] = *entry;
    clear_slot(s, offset);
    if (2 * ++s.names.words > s.names.hash_mask + 1 &&
        s.names.hash_mask + 1 < s.names.hash_capacity)
        grow_hash(s);
}

}  // namespace

void start_names(CompilerState& s, uint32_t hash_entries) {
    std::memcpy(s.names.pool, kKeywordList, sizeof kKeywordList);
    std::memset(s.names.info, 0, slot_index(kKeywordListLength) + 1);
    s.names.pool_end = kKeywordListLength;
    s.names.words = 0;
    s.names.hash_mask = hash_entries - 1;
    for (uint32_t i = 0; i < hash_entries; ++i) s.names.hash[i].word = 0;
    for (uint32_t i = 0, word = 0; i <= kKeywordListLength; ++i) {
        if (i == kKeywordListLength || kKeywordList[i] == ' ') {
            if (i > 0) hash_word(s, word, i - word - 1);
            word = i;
        }
    }
}

void hash_word(CompilerState& s, uint32_t offset, uint32_t length) {
    const uint8_t* text = s.names.pool + offset + 1;
    if (offset > s.names.slot_limit || !is_identifier_text(text, length)) return;
    hash_word(s, offset, length, hash_of(text, length));
}

void hash_word(CompilerState& s, uint32_t offset, uint32_t length, uint32_t hash) {
    HashEntry* entry = entry_for(s, s.names.pool + offset + 1, length, hash);
    if (entry->word == 0) record(s, entry, offset, hash);
}

bool intern_new_word(CompilerState& s, HashEntry* entry, uint32_t start, uint32_t length,
                     uint32_t hash) {
    if (start > s.names.slot_limit) return false;
    extend_pool(s, start + 1 + length);
    record(s, entry, start, hash);
    return true;
}

void extend_pool(CompilerState& s, uint32_t end) {
    // Kind bytes exist up to the last offset that has a slot.
    const uint32_t limit = s.names.slot_limit + 1;
    const uint32_t from = s.names.pool_end < limit ? s.names.pool_end : limit;
    const uint32_t to = end < limit ? end : limit;
    // The index of `from` may be shared with the byte before it: the last of
    // the pool's last entry, which is no word's space.
    if (to > from)
        for (uint32_t i = slot_index(from); i <= slot_index(to - 1); ++i) s.names.info[i] = 0;
    s.names.pool_end = end;
}
