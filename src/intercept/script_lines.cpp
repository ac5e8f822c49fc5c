/*
 * Attaches one of two observers to the compiler: a line table that later turns image offsets into
 * source lines, or a token watcher that finds where a name first occurs. record_script_lines goes
 * before the compile and stop_recording_script_lines after it; script_line_at then reads what was
 * kept. first_use_line runs a compile of its own and leaves the table alone.
 */
#include "intercept/script_lines.h"

#include "compiler/compile_observer.h"
#include "compiler/line_table.h"
#include "compiler/script_compiler.h"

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

}  // namespace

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
