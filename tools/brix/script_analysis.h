#pragma once
// brix's judgement of a script, made beside the compile as its observer: the
// warnings (mistakes the compiler accepts but that give code other than the
// author meant), the line of each name's first use, and the line table that
// maps image offsets back to source lines. Nothing of it reaches the image.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compile_observer.h"
#include "compiler/line_table.h"
#include "compiler/script_compiler.h"

struct Warning {
    int line;  // 0: about the script as a whole
    std::string text;
};

class ScriptAnalysis final : public CompileObserver {
  public:
    ScriptAnalysis(const char* source, uint32_t length);
    ~ScriptAnalysis();

    // After a successful compile: the checks that need the whole script (the
    // entry points the module calls). `system_names` are the functions of
    // kernel32.dll and user32.dll, for "did you mean".
    // `entry_names` are the functions the module calls by name, the one that
    // chooses a modify function first.
    void finish(const ScriptCompiler& compiler, const std::vector<std::string>& system_names,
                const std::vector<std::string>& entry_names);

    // Every warning, in line order (the script-wide ones last).
    std::vector<Warning> warnings() const;
    // An entry point the script does not define, with the script's function
    // whose name is close to it and that function's line ("" and 0: none).
    struct MissingEntry {
        std::string name;
        std::string likeness;
        int line;
    };
    const std::vector<MissingEntry>& missing_entries() const { return missing_entries_; }
    // The warnings finish() gives for a missing entry point begin with this.
    static const char kMissingEntryWarning[];
    // What follows "undefined name 'NAME'": " (did you mean 'OTHER'?)" when a
    // known name is close, or what the language has instead of a C word; and
    // the line of the name's first use (0 when never seen).
    std::string undefined_hint(const std::string& name) const;
    int first_use_line(const std::string& name) const;

    // Source line of the code at `image_offset`, 0 when unknown (the
    // compiler's line table, which the module's log uses too).
    int line_at(uint32_t image_offset) const;
    int line_of(const uint8_t* where) const;

    // CompileObserver
    void token(const ObservedToken& token) override;
    void skipped(const char* expected) override;
    void string_literal(const uint8_t* raw, uint32_t length, const uint8_t* where) override;
    void character_constant(int32_t value, int32_t closing, const uint8_t* where) override;
    void declared(ObservedDeclaration what, const char* name, uint32_t length,
                  const uint8_t* where) override;
    void function_value(const char* name, uint32_t length, const uint8_t* where) override;

  private:
    struct Token {
        ObservedToken::Kind kind = ObservedToken::kEnd;
        std::string text;  // name, keyword, spelling, or the number as written
        const uint8_t* where = nullptr;
        bool from_macro = false;
        int line = 0;
        int32_t value = 0;  // kNumber
    };
    // A follow-on warning (a skipped token, a constant not closed) is left out
    // when its line has a warning already: it is most often the same mistake.
    void warn(int line, const std::string& text, bool follow_on = false);
    std::string number_text(const ObservedToken& token) const;
    void check_language();
    // `return NUMBER;` with a number other than 0, noted for its function: in
    // IsModTextFile the module takes the number for an address.
    void check_choice_constant();
    // The closest known name: among the script's functions, or all of its
    // names, and with `external` also among the builtins and system functions.
    std::string closest(const std::string& name, bool functions_only, bool external) const;

    const uint8_t* source_;
    const uint8_t* end_;
    std::vector<uint32_t> line_starts_;  // offset of every line's first byte

    std::vector<Warning> warnings_;
    std::set<int> lines_warned_;
    std::set<std::pair<int, std::string>> said_;

    Token older_, previous_, current_;  // the last three tokens, current_ the newest
    std::map<std::string, int> first_use_;
    std::set<std::string> called_;
    std::map<std::string, int> used_before_declared_;  // first line of each
    std::map<std::string, std::pair<ObservedDeclaration, int>> declared_;
    std::string function_;  // the function whose definition the tokens are in
    std::vector<MissingEntry> missing_entries_;
    std::map<std::string, std::pair<int, std::string>> constants_returned_;  // the first of each
    std::vector<std::string> system_names_;
    std::set<std::string> builtin_names_;
    LineTable lines_;  // told every token
};
