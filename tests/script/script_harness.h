#pragma once
// The shipped script, compiled from resources/default.brx by the module's own
// compiler, and the calls into it exactly as the module makes them: through
// find_symbol and call_compiled, with the file content in a block followed by
// zero bytes.

#include <cstdint>
#include <string>

#include "compiler/script_compiler.h"

class DefaultScript {
  public:
    // Compiled once per test program; the compile's outcome is in problem().
    static DefaultScript& instance();

    // Empty when the script compiled with no undefined names.
    const std::string& problem() const { return problem_; }
    const ScriptCompiler& compiler() const { return compiler_; }
    // Address of a script function; 0 when there is none.
    uintptr_t function(const char* name) const { return compiler_.find_symbol(name); }

    uint32_t call(uintptr_t function, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0,
                  uint32_t d = 0);

  private:
    DefaultScript();
    ScriptCompiler compiler_;
    std::string problem_;
};

// What a modify function made of a file.
struct Served {
    bool made = false;        // a buffer came back
    bool end_inside = false;  // the stored end lies in the buffer's first 2 * size + 1 bytes
    bool terminated = false;  // the byte at the stored end is zero
    std::string text;         // from the buffer to the stored end
};

// Runs `modify` (mod_CSV2, mod_Text, ...) on `content` as the module does: the
// content in a zero-filled block with 10 zero bytes after it; the result is
// handed back to Destroy. `input_slack` zero bytes follow the content.
Served serve(uintptr_t modify, const std::string& content, size_t input_slack = 10);

// ModifyJapText on `span`, followed in memory by `after` (the byte that ends a
// column or a string); gives what it wrote.
std::string mark_span(const std::string& span, char after = ';');

// Shift-JIS (code page 932) text from UTF-8, and back for messages; the
// marker shows as [M] in the readable form.
std::string sjis(const std::string& utf8);
std::string readable(const std::string& cp932);
