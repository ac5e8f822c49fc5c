/*
 * Reads a script, compiles it with a ScriptAnalysis as observer and prints the findings in source
 * order. load and load_text both fill source_ and end in compile, which leaves compiled_ and
 * analysis_ for report. So report may be called only after a load that got as far as compiling.
 * findings_status turns the counts into an exit status, and compile_serving_script runs the whole
 * path with both checks on. system_functions supplies the Windows names used for suggestions.
 */
#include "script_file.h"

#include <windows.h>

#include <algorithm>

#include "commands.h"
#include "intercept/script_contract.h"
#include "say.h"

namespace {

// resources/default.brx; default_script.inc is generated from it.
const unsigned char kDefaultScript[] = {
#include "default_script.inc"
    0};
const char kDefaultScriptName[] = "(default script)";

// Far beyond any script the areas can hold, and small enough for 32-bit sizes.
constexpr long kLargestScript = 64L * 1024 * 1024;

// Finds the size by seeking to the end, and checks it before the buffer is resized; a failed ftell
// gives -1 and is refused by the same test. A short read counts as failure, so false can leave
// bytes partly filled.
bool read_whole_file(const char* path, std::vector<char>* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && size <= kLargestScript && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(static_cast<size_t>(size));
        // An empty file is a success. It skips fread, because data() of an empty vector may be
        // null.
        ok = size == 0 || std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    }
    std::fclose(file);
    return ok;
}

// The names a loaded library exports, from its export directory.
void add_exports(const char* library, std::vector<SystemFunction>* out) {
    // A library that had to be loaded is not freed here, so the addresses collected from it stay
    // valid.
    HMODULE module = GetModuleHandleA(library);
    if (module == nullptr) module = LoadLibraryA(library);
    if (module == nullptr) return;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A zero address means that the library has no export directory. The addresses in these
    // headers are offsets from the module's base, hence the additions to base.
    if (entry.VirtualAddress == 0) return;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const char* name = reinterpret_cast<const char*>(base + names[i]);
        // GetProcAddress also resolves forwarded exports, for which the library's own table holds
        // only the name of a function in another library. Functions exported by number alone are
        // not in this list.
        FARPROC address = GetProcAddress(module, name);
        out->push_back(SystemFunction{name, reinterpret_cast<uintptr_t>(address)});
    }
}

std::vector<std::string> system_names() {
    std::vector<std::string> names;
    for (const SystemFunction& f : system_functions()) names.push_back(f.name);
    return names;
}

}  // namespace

// The list is built on the first call and kept, so the returned reference stays valid. If neither
// library gave a name, the next call tries again.
const std::vector<SystemFunction>& system_functions() {
    static std::vector<SystemFunction> functions;
    if (functions.empty()) {
        add_exports("kernel32.dll", &functions);
        add_exports("user32.dll", &functions);
    }
    return functions;
}

// The compiler is borrowed and must outlive this object. Preparing it here means that the
// release() at the start of compile() meets a prepared compiler.
CheckedScript::CheckedScript(ScriptCompiler* compiler) : compiler_(compiler) {
    compiler_->prepare(kBuiltinTable, kScriptAreaSize);
}

CompileOutcome CheckedScript::load(const char* path) {
    name_ = path;
    if (!read_whole_file(path, &source_)) {
        say(stderr, "brix: cannot read '%s'\n", path);
        return CompileOutcome::kUnreadable;
    }
    return compile(static_cast<uint32_t>(source_.size()));
}

CompileOutcome CheckedScript::load_text(const char* name, const char* text, uint32_t length) {
    name_ = name;
    // The text is copied because the analysis keeps pointers into source_ after this call returns.
    source_.assign(text, text + length);
    return compile(length);
}

CompileOutcome CheckedScript::compile(uint32_t length) {
    // An empty vector may have no storage; the compiler still wants a pointer.
    source_.reserve(1);
    const bool first_confined = confinement_ != Confinement::kPlain;
    // At most two attempts. kPlain compiles once, unconfined. kBeside tries confined first, and
    // again as plain code if that fails or leaves a name undefined. Any other setting that starts
    // confined keeps the confined result, good or bad.
    for (bool confined : {first_confined, false}) {
        // Each attempt starts from a released compiler and a new analysis, so that symbols and
        // warnings of a rejected confined attempt do not show up in the second.
        compiler_->release();
        compiler_->prepare(kBuiltinTable, kScriptAreaSize);
        compiler_->confined = confined;
        analysis_.reset(new ScriptAnalysis(source_.data(), length));
        compiler_->observer = analysis_.get();
        compiled_ = compiler_->compile(source_.data(), length);
        // The compiler must not keep a pointer to an analysis that the next attempt or load will
        // destroy.
        compiler_->observer = nullptr;
        // The script beside the module is confined only when it compiles so
        // with no name left undefined; otherwise it runs as plain code.
        const bool confined_whole = compiled_ && compiler_->undefined_names[0] == nullptr;
        if (!confined || confinement_ != Confinement::kBeside || confined_whole) break;
    }
    if (!compiled_) return CompileOutcome::kFailed;
    // The names are needed only to suggest one for a name that is undefined.
    const bool undefined = compiler_->undefined_names[0] != nullptr;
    // The chooser's name has to come first, since finish() checks the constant return value of the
    // first entry only.
    analysis_->finish(*compiler_, undefined ? system_names() : std::vector<std::string>(),
                      {kChooseEntryName, kDestroyEntryName});
    return CompileOutcome::kCompiled;
}

// Collects the findings as Line records, sorts them and only then prints, because they come from
// separate sources. A failed compile still shows the warnings gathered before the error, but no
// undefined names or missing entries. Those two are counted as problems only if `checks` asks for
// them.
CheckedScript::Findings CheckedScript::report(FILE* out, unsigned checks) {
    struct Line {
        int line;  // 0: about the script as a whole, printed last
        enum Kind { kWarning, kError, kUndefined, kMissingEntry } kind;
        std::string text;   // kUndefined, kMissingEntry: the name
        std::string other;  // kMissingEntry: the function named like it, or ""
    };
    Findings found = {0, 0};
    std::vector<Line> lines;
    const bool entries_required = compiled_ && (checks & kEntryPoints) != 0;
    const std::string missing_entry = ScriptAnalysis::kMissingEntryWarning;
    // rfind with position 0 tests whether the text begins with the prefix. Other script-wide
    // warnings pass through.
    for (const Warning& w : analysis_->warnings()) {
        // Where the entry points are required, their absence is a problem below.
        if (entries_required && w.text.rfind(missing_entry, 0) == 0) continue;
        lines.push_back(Line{w.line, Line::kWarning, w.text, ""});
        ++found.warnings;
    }
    if (!compiled_) {
        const char* message = compiler_->error_message();
        lines.push_back(
            Line{compiler_->error_line(), Line::kError,
                 message != nullptr && message[0] != '\0' ? message : "the script does not compile",
                 ""});
        ++found.problems;
    } else if (checks & kUndefinedNames) {
        for (const char** u = compiler_->undefined_names; *u != nullptr; ++u) {
            lines.push_back(Line{analysis_->first_use_line(*u), Line::kUndefined, *u, ""});
            ++found.problems;
        }
    }
    if (entries_required) {
        // In the module's words; a function named like the entry point is
        // named at its line.
        for (const ScriptAnalysis::MissingEntry& m : analysis_->missing_entries()) {
            lines.push_back(Line{m.line, Line::kMissingEntry, m.name, m.likeness});
            ++found.problems;
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.line != 0 && (b.line == 0 || a.line < b.line);
    });
    for (const Line& l : lines) {
        const char* text = l.text.c_str();
        if (l.kind == Line::kUndefined) {
            say(out, "%s:%d: undefined name '%s'%s\n", name(), l.line, text,
                analysis_->undefined_hint(l.text).c_str());
        } else if (l.kind == Line::kMissingEntry && l.other.empty()) {
            say(out, "%s: no function '%s' (the module calls it)\n", name(), text);
        } else if (l.kind == Line::kMissingEntry) {
            say(out, "%s:%d: no function '%s' (the module calls it); did you mean '%s'?\n", name(),
                l.line, text, l.other.c_str());
        } else if (l.line == 0 && l.kind == Line::kWarning) {
            say(out, "%s: warning: %s\n", name(), text);
        } else if (l.line == 0) {
            say(out, "%s: %s\n", name(), text);
        } else if (l.kind == Line::kWarning) {
            say(out, "%s:%d: warning: %s\n", name(), l.line, text);
        } else {
            say(out, "%s:%d: %s\n", name(), l.line, text);
        }
    }
    return found;
}

// Two warnings and no problem give kExitOk, or kExitScriptProblem when strict is set.
int findings_status(const CheckedScript::Findings& findings, bool strict) {
    return findings.problems > 0 || (strict && findings.warnings > 0) ? kExitScriptProblem
                                                                      : kExitOk;
}

// Prints without testing anything; whether the script was compiled confined is for the caller to
// know.
void say_confined(const CheckedScript& script) {
    say(stderr,
        "%s: confined: it calls only the builtins and the lstr functions, so the module runs it "
        "in a sandbox of its own\n",
        script.name());
}

// A null path selects the built-in script. Its length leaves out the final 0 that the array adds
// after the included bytes.
int compile_serving_script(CheckedScript* script, const char* path, bool strict) {
    const CompileOutcome outcome =
        path != nullptr
            ? script->load(path)
            : script->load_text(kDefaultScriptName, reinterpret_cast<const char*>(kDefaultScript),
                                static_cast<uint32_t>(sizeof kDefaultScript - 1));
    // load has already printed the reason, and an unreadable file gives report nothing to work on,
    // so this must return first.
    if (outcome == CompileOutcome::kUnreadable) return kExitUsage;
    // The module refuses a script with undefined names, and needs both entry points.
    const CheckedScript::Findings found =
        script->report(stderr, CheckedScript::kUndefinedNames | CheckedScript::kEntryPoints);
    return findings_status(found, strict);
}
