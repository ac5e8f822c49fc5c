#pragma once
// Reading a script and compiling it exactly as the module does at start-up:
// the bytes as they stand in the file (Shift-JIS, no conversion), the builtin
// table, 65536-byte areas and the system libraries for other names; brix's
// analysis listens beside the compile and never changes its bytes.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "script_analysis.h"

enum class CompileOutcome {
    kUnreadable,  // "brix: cannot read 'PATH'" was printed on stderr
    kFailed,      // the compile failed: report() tells why
    kCompiled,    // an image and tables exist; undefined names may remain
};

// A script compiled with the analysis beside it. The caller owns `compiler`
// and releases it afterwards whatever the outcome.
class CheckedScript {
  public:
    // Prepares `compiler`, so that releasing it is safe whatever follows.
    explicit CheckedScript(ScriptCompiler* compiler);

    // How the next load compiles: as the module compiles its embedded script
    // (plain), a mod's script (always confined), or the script beside the
    // module (confined when it compiles so, else plain).
    enum class Confinement { kPlain, kMod, kBeside };
    void set_confinement(Confinement confinement) { confinement_ = confinement; }
    bool confined() const { return compiled_ && compiler_->confined; }
    // Compiles confined from now on, as the module compiles a mod's script.
    void confine() { confinement_ = Confinement::kMod; }

    CompileOutcome load(const char* path);
    // A script from memory (the default script, a module's resource); `name`
    // names it in messages.
    CompileOutcome load_text(const char* name, const char* text, uint32_t length);

    struct Findings {
        int problems;  // reasons the module (or the command) refuses the script
        int warnings;
    };
    enum Checks : unsigned {
        kUndefinedNames = 1,  // undefined names are problems (all but dump)
        kEntryPoints = 2,     // a missing IsModTextFile or Destroy is a problem
    };
    // Prints on `out`, in line order: "NAME:LINE: warning: ...", the compile
    // error ("NAME:LINE: message") or the undefined names ("NAME:LINE:
    // undefined name 'X' (did you mean 'Y'?)"), then what `checks` adds.
    Findings report(FILE* out, unsigned checks);

    const char* name() const { return name_.c_str(); }
    ScriptCompiler& compiler() const { return *compiler_; }
    const ScriptAnalysis& analysis() const { return *analysis_; }

  private:
    CompileOutcome compile(uint32_t length);

    ScriptCompiler* compiler_;
    std::string name_;
    std::vector<char> source_;
    std::unique_ptr<ScriptAnalysis> analysis_;
    bool compiled_ = false;
    Confinement confinement_ = Confinement::kPlain;
};

// What report() finds turned into an exit status: problems, or warnings under
// --strict, are kExitScriptProblem.
int findings_status(const CheckedScript::Findings& findings, bool strict);

// The script that serves files in brix as in the module: the file at `path`,
// or the default script (resources/default.brx, built into brix) when `path`
// is null. Compiled and checked as the module accepts it: no undefined names,
// IsModTextFile and Destroy defined; warnings count as problems when
// `strict`. Everything is printed on stderr; gives kExitOk, or the exit
// status for what was found.
int compile_serving_script(CheckedScript* script, const char* path, bool strict);

// Says on stderr that the script was compiled confined, as the module
// compiles a script beside it that uses no system function.
void say_confined(const CheckedScript& script);

// The exports of kernel32.dll and user32.dll, the names scripts may call.
struct SystemFunction {
    std::string name;
    uintptr_t address;
};
const std::vector<SystemFunction>& system_functions();
