/*
 * Builds an ordered list of image offsets with their source lines while tokens arrive, and answers
 * lookups in it by binary search. start() comes before the tokens and keeps only a pointer to the
 * source, which must stay readable while they are recorded. A token's line is found by scanning
 * that source, and an entry is added when the line changes. Lookups rely on code offsets that do
 * not decrease between tokens.
 */
#include "compiler/line_table.h"

#include "runtime/heap.h"

void LineTable::start(const char* source, uint32_t length) {
    clear();
    source_ = reinterpret_cast<const uint8_t*>(source);
    length_ = length;
    scanned_ = source_;
    scanned_line_ = 1;
    previous_line_ = 0;
}

void LineTable::clear() {
    heap_free(entries_);
    entries_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    failed_ = false;
}

int LineTable::line_at(uint32_t image_offset) const {
    // The last entry at or before the offset.
    uint32_t low = 0;
    uint32_t high = count_;
    // Ends with low as the number of entries at or before the offset: with entries at 4, 10 and
    // 20, offset 12 gives low = 2, so the entry at 10 answers.
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (entries_[middle].offset <= image_offset) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low == 0 ? 0 : entries_[low - 1].line;
}

CompileObserver* LineTable::observer() {
    return &recorder_;
}

void LineTable::Recorder::token(const ObservedToken& token) {
    table_->token(token);
}
void LineTable::Recorder::skipped(const char*) {}
void LineTable::Recorder::string_literal(const uint8_t*, uint32_t, const uint8_t*) {}
void LineTable::Recorder::character_constant(int32_t, int32_t, const uint8_t*) {}
void LineTable::Recorder::declared(ObservedDeclaration, const char*, uint32_t, const uint8_t*) {}
void LineTable::Recorder::function_value(const char*, uint32_t, const uint8_t*) {}

void LineTable::token(const ObservedToken& token) {
    if (failed_) return;
    const int line = line_of(token.where);
    // previous_line_ is 0 for the first token and after one outside the source; the token's own
    // line then stands in.
    const int owner = previous_line_ != 0 ? previous_line_ : line;
    previous_line_ = line;
    // Of several tokens read at one offset, the last one read is current.
    if (count_ != 0 && entries_[count_ - 1].offset == token.code_offset) {
        entries_[count_ - 1].line = owner;
        return;
    }
    if (count_ != 0 && entries_[count_ - 1].line == owner) return;
    if (count_ == capacity_ && !grow()) return;
    entries_[count_++] = {token.code_offset, owner};
}

// Lines counted from the last position asked for: tokens come in source
// order, except those of a macro body, which point after the macro's name.
int LineTable::line_of(const uint8_t* where) {
    if (source_ == nullptr || where < source_ || where > source_ + length_) return 0;
    if (where < scanned_) {
        scanned_ = source_;
        scanned_line_ = 1;
    }
    // A newline at `where` itself is not counted, so it belongs to the line it ends.
    for (; scanned_ < where; ++scanned_) {
        if (*scanned_ == '\n') ++scanned_line_;
    }
    return scanned_line_;
}

bool LineTable::grow() {
    const uint32_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
    void* grown = heap_resize(entries_, capacity * sizeof(Entry));
    if (grown == nullptr) {
        // The entries recorded so far go as well, and failed_ makes token() ignore the rest until
        // clear() or start().
        heap_free(entries_);
        entries_ = nullptr;
        count_ = 0;
        capacity_ = 0;
        failed_ = true;
        return false;
    }
    entries_ = static_cast<Entry*>(grown);
    capacity_ = capacity;
    return true;
}
