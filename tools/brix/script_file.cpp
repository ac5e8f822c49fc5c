#include "script_file.h"

#include <vector>

#include "commands.h"

namespace {

// resources/default.brx; default_script.inc is generated from it.
const unsigned char kDefaultScript[] = {
#include "default_script.inc"
    0};
const char kDefaultScriptName[] = "(default script)";

constexpr uint32_t kAreaSize = 65536;  // the module's area size
// Far beyond any script the areas can hold, and small enough for 32-bit sizes.
constexpr long kLargestScript = 64L * 1024 * 1024;

bool read_whole_file(const char* path, std::vector<char>* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && size <= kLargestScript && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes->resize(static_cast<size_t>(size));
        ok = size == 0 || std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    }
    std::fclose(file);
    return ok;
}

}  // namespace

CompileOutcome compile_script_file(const char* path, ScriptCompiler* compiler, FILE* diagnostics) {
    compiler->prepare(kBuiltinTable, kAreaSize);
    std::vector<char> source;
    if (!read_whole_file(path, &source)) {
        std::fprintf(stderr, "brix: cannot read '%s'\n", path);
        return CompileOutcome::kUnreadable;
    }
    // An empty vector may have no storage; the compiler still wants a pointer.
    static const char kNothing[1] = {0};
    const char* text = source.empty() ? kNothing : source.data();
    if (!compiler->compile(text, static_cast<uint32_t>(source.size()))) {
        const char* message = compiler->error_message();
        std::fprintf(
            diagnostics, "%s:%d: %s\n", path, compiler->error_line(),
            message != nullptr && message[0] != '\0' ? message : "the script does not compile");
        return CompileOutcome::kFailed;
    }
    return CompileOutcome::kCompiled;
}

int report_undefined_names(const char* path, const ScriptCompiler& compiler, FILE* out) {
    int count = 0;
    for (const char** name = compiler.undefined_names; name != nullptr && *name != nullptr;
         ++name) {
        std::fprintf(out, "%s: undefined name '%s'\n", path, *name);
        ++count;
    }
    return count;
}

int compile_serving_script(const char* path, ScriptCompiler* compiler, const char** name) {
    *name = path != nullptr ? path : kDefaultScriptName;
    if (path != nullptr) {
        CompileOutcome outcome = compile_script_file(path, compiler, stderr);
        if (outcome != CompileOutcome::kCompiled) {
            return outcome == CompileOutcome::kUnreadable ? kExitUsage : kExitScriptProblem;
        }
    } else {
        compiler->prepare(kBuiltinTable, kAreaSize);
        if (!compiler->compile(reinterpret_cast<const char*>(kDefaultScript),
                               static_cast<uint32_t>(sizeof kDefaultScript - 1))) {
            std::fprintf(stderr, "%s:%d: %s\n", *name, compiler->error_line(),
                         compiler->error_message());
            return kExitScriptProblem;
        }
    }
    // The module refuses a script with undefined names, and needs both entry points.
    const uintptr_t choose = compiler->find_symbol("IsModTextFile");
    const uintptr_t destroy = compiler->find_symbol("Destroy");
    if (report_undefined_names(*name, *compiler, stderr) > 0) return kExitScriptProblem;
    if (choose == 0 || destroy == 0) {
        std::fprintf(stderr, "%s: no function '%s'\n", *name,
                     choose == 0 ? "IsModTextFile" : "Destroy");
        return kExitScriptProblem;
    }
    return kExitOk;
}
