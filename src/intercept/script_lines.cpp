#include "intercept/script_lines.h"

#include <windows.h>

#include "compiler/compile_observer.h"
#include "compiler/line_table.h"
#include "compiler/script_compiler.h"
#include "compiler/skip_warning.h"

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

LineTable g_lines;

// Waits for the first token that is `name`, and keeps its line.
class FirstUse final : public TokenObserver {
  public:
    FirstUse(const char* source, uint32_t length, const char* name)
        : source_(reinterpret_cast<const uint8_t*>(source)), length_(length), name_(name) {}
    int line() const { return line_; }

    void token(const ObservedToken& token) override {
        // A line_ of 0 means still searching; once it is set, later tokens are passed over.
        if (line_ != 0 || token.kind != ObservedToken::kName) return;
        // The count below walks from the start of the source up to the token, so a token from
        // outside that buffer is ignored.
        if (token.where < source_ || token.where > source_ + length_) return;
        for (uint32_t i = 0; i < token.name_length; ++i) {
            if (name_[i] != token.name[i]) return;
        }
        // The name must end where the token does: the token "ab" is no match for the name "abc".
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

// Counts lines up to each token, from the last one on (tokens come in order,
// but for a macro's).
class LineCounter {
  public:
    LineCounter(const char* source, uint32_t length)
        : source_(reinterpret_cast<const uint8_t*>(source)),
          end_(source_ + length),
          scanned_(source_) {}
    const uint8_t* end() const { return end_; }
    int line_of(const uint8_t* where) {
        if (where == nullptr || where < source_ || where > end_) return 0;
        if (where < scanned_) {
            scanned_ = source_;
            line_ = 1;
        }
        for (; scanned_ < where; ++scanned_) line_ += *scanned_ == '\n' ? 1 : 0;
        return line_;
    }

  private:
    const uint8_t* source_;
    const uint8_t* end_;
    const uint8_t* scanned_;
    int line_ = 1;
};

// Keeps the last skip warning before a line, worded as brix words it.
class SkipWatch final : public TokenObserver {
  public:
    SkipWatch(const char* source, uint32_t length, int before_line, char* out, uint32_t room)
        : lines_(source, length), before_line_(before_line), out_(out), room_(room) {
        if (room_ > 0) out_[0] = '\0';
    }
    int line() const { return found_line_; }

    void token(const ObservedToken& token) override {
        previous_line_ = current_line_;
        current_line_ = lines_.line_of(token.where);
        current_kind_ = token.kind;
        current_length_ = token_spelling(token, lines_.end(), current_, sizeof current_);
    }
    void skipped(const char* expected) override {
        const int line = previous_line_ != 0 ? previous_line_ : current_line_;
        if (line <= 0 || line >= before_line_) return;
        char text[kTextRoom];
        const SkippedToken found = {current_kind_, current_, current_length_};
        if (!word_skip_warning(expected, found, text, sizeof text)) return;
        lstrcpynA(out_, text, static_cast<int>(room_));
        found_line_ = line;
    }

  private:
    static constexpr uint32_t kTextRoom = 200;
    LineCounter lines_;
    int before_line_;
    char* out_;
    uint32_t room_;
    int found_line_ = 0;
    int previous_line_ = 0;
    int current_line_ = 0;
    ObservedToken::Kind current_kind_ = ObservedToken::kEnd;
    char current_[64] = {};
    uint32_t current_length_ = 0;
};

}  // namespace

int skip_warning_before(ScriptCompiler* compiler, const char* source, uint32_t length,
                        int before_line, char* out, uint32_t room) {
    SkipWatch watch(source, length, before_line, out, room);
    compiler->observer = &watch;
    compiler->compile(source, length);
    compiler->observer = nullptr;
    return watch.line();
}

void record_script_lines(ScriptCompiler* compiler, const char* source, uint32_t length) {
    g_lines.start(source, length);
    compiler->observer = g_lines.observer();
}

void stop_recording_script_lines(ScriptCompiler* compiler, bool keep) {
    compiler->observer = nullptr;
    // An incomplete table is dropped even when the caller asks to keep it.
    if (!keep || !g_lines.complete()) g_lines.clear();
}

int script_line_at(uint32_t image_offset) {
    return g_lines.line_at(image_offset);
}

void forget_script_lines() {
    g_lines.clear();
}

int first_use_line(ScriptCompiler* compiler, const char* source, uint32_t length,
                   const char* name) {
    FirstUse first(source, length, name);
    compiler->observer = &first;
    compiler->compile(source, length);
    // `first` lives on this stack frame, so the compiler must not keep pointing to it.
    compiler->observer = nullptr;
    return first.line();
}
