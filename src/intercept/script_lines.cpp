#include "intercept/script_lines.h"

#include "compiler/compile_observer.h"
#include "compiler/script_compiler.h"
#include "runtime/heap.h"

namespace {

// An observer that only reads the tokens.
class TokenObserver : public CompileObserver {
  public:
    void skipped(const char*) override {}
    void string_literal(const uint8_t*, uint32_t, const uint8_t*) override {}
    void character_constant(int32_t, int32_t, const uint8_t*) override {}
    void declared(ObservedDeclaration, const char*, uint32_t, const uint8_t*) override {}
    void function_value(const char*, uint32_t, const uint8_t*) override {}

  protected:
    ~TokenObserver() = default;
};

struct LineEntry {
    uint32_t offset;  // image offset where the code of this entry begins
    int32_t line;
};

class LineRecorder final : public TokenObserver {
  public:
    void start(const char* source, uint32_t length) {
        drop();
        source_ = reinterpret_cast<const uint8_t*>(source);
        length_ = length;
        scanned_ = source_;
        scanned_line_ = 1;
        recording_ = true;
    }
    void stop(bool keep) {
        recording_ = false;
        if (!keep || failed_) drop();
    }
    void drop() {
        heap_free(entries_);
        entries_ = nullptr;
        count_ = 0;
        capacity_ = 0;
        failed_ = false;
    }
    int line_at(uint32_t offset) const {
        // The last entry at or before the offset.
        uint32_t low = 0;
        uint32_t high = count_;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            if (entries_[middle].offset <= offset) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low == 0 ? 0 : entries_[low - 1].line;
    }

    void token(const ObservedToken& token) override {
        if (!recording_ || failed_ || token.kind == ObservedToken::kEnd) return;
        const int line = line_of(token.where);
        if (line == 0) return;
        // Code emitted while a token is current starts at its code offset: of
        // several tokens at one offset, the last one read is current.
        if (count_ != 0 && entries_[count_ - 1].offset == token.code_offset) {
            entries_[count_ - 1].line = line;
            return;
        }
        if (count_ != 0 && entries_[count_ - 1].line == line) return;
        if (count_ == capacity_ && !grow()) return;
        entries_[count_++] = {token.code_offset, line};
    }

  private:
    // Lines counted from the last position asked for: tokens come in source
    // order, except those of a macro body, which point after the macro's name.
    int line_of(const uint8_t* where) {
        if (where < source_ || where > source_ + length_) return 0;
        if (where < scanned_) {
            scanned_ = source_;
            scanned_line_ = 1;
        }
        for (; scanned_ < where; ++scanned_) {
            if (*scanned_ == '\n') ++scanned_line_;
        }
        return scanned_line_;
    }
    bool grow() {
        const uint32_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
        void* grown = heap_resize(entries_, capacity * sizeof(LineEntry));
        if (grown == nullptr) {
            // A table with gaps would name wrong lines: none rather than wrong.
            failed_ = true;
            return false;
        }
        entries_ = static_cast<LineEntry*>(grown);
        capacity_ = capacity;
        return true;
    }

    const uint8_t* source_ = nullptr;
    uint32_t length_ = 0;
    const uint8_t* scanned_ = nullptr;
    int scanned_line_ = 1;
    bool recording_ = false;
    bool failed_ = false;
    LineEntry* entries_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

LineRecorder g_lines;

// Waits for the first token that is `name`, and keeps its line.
class FirstUse final : public TokenObserver {
  public:
    FirstUse(const char* source, uint32_t length, const char* name)
        : source_(reinterpret_cast<const uint8_t*>(source)), length_(length), name_(name) {}
    int line() const { return line_; }

    void token(const ObservedToken& token) override {
        if (line_ != 0 || token.kind != ObservedToken::kName) return;
        if (token.where < source_ || token.where > source_ + length_) return;
        for (uint32_t i = 0; i < token.name_length; ++i) {
            if (name_[i] != token.name[i]) return;
        }
        if (name_[token.name_length] != '\0') return;
        line_ = 1;
        for (const uint8_t* p = source_; p < token.where; ++p) line_ += *p == '\n' ? 1 : 0;
    }

  private:
    const uint8_t* source_;
    uint32_t length_;
    const char* name_;
    int line_ = 0;
};

}  // namespace

void record_script_lines(ScriptCompiler* compiler, const char* source, uint32_t length) {
    g_lines.start(source, length);
    compiler->observer = &g_lines;
}

void stop_recording_script_lines(ScriptCompiler* compiler, bool keep) {
    compiler->observer = nullptr;
    g_lines.stop(keep);
}

int script_line_at(uint32_t image_offset) {
    return g_lines.line_at(image_offset);
}

void forget_script_lines() {
    g_lines.drop();
}

int first_use_line(ScriptCompiler* compiler, const char* source, uint32_t length,
                   const char* name) {
    FirstUse first(source, length, name);
    compiler->observer = &first;
    compiler->compile(source, length);
    compiler->observer = nullptr;
    return first.line();
}
