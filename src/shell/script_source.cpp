/*
 * Reads a script file whole into one heap block and, once the caller has compiled it, turns the
 * compiler's state into a verdict with a line and a reason. The source must stay allocated until
 * the verdict is given, since finding a line can need another compile. The caller frees the block
 * with heap_free.
 */
#include "shell/script_source.h"

#include "compiler/script_compiler.h"
#include "intercept/script_lines.h"
#include "runtime/heap.h"

namespace {

// Far beyond what the compiler's areas can hold; keeps the read in one block.
constexpr DWORD kLargestScriptFile = 16u * 1024 * 1024;

}  // namespace

char* read_script_file(const char* path, DWORD* size, DWORD* error) {
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return nullptr;
    }
    DWORD high = 0;
    *size = GetFileSize(file, &high);
    char* source = nullptr;
    *error = ERROR_FILE_TOO_LARGE;
    // The block gets no terminator, so its users must go by *size. An empty file gives a one-byte
    // block and *size 0, not null.
    if (*size != INVALID_FILE_SIZE && high == 0 && *size <= kLargestScriptFile) {
        // One byte more, so that an empty file still gives a block.
        source = static_cast<char*>(heap_alloc(*size + 1));
        DWORD read = 0;
        *error = ERROR_NOT_ENOUGH_MEMORY;
        if (source != nullptr &&
            (!ReadFile(file, source, *size, &read, nullptr) || read != *size)) {
            *error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_HANDLE_EOF;
            heap_free(source);
            source = nullptr;
        }
    }
    CloseHandle(file);
    // *error counts only when null is returned: after a good read it still holds
    // ERROR_NOT_ENOUGH_MEMORY, set before the read.
    return source;
}

bool judge_compiled_script(ScriptCompiler* compiler, bool compiled, const char* source,
                           uint32_t size, const char* const* entries, int count,
                           ScriptProblem* problem) {
    problem->line = 0;
    problem->text[0] = '\0';
    problem->warning_line = 0;
    problem->warning[0] = '\0';
    if (compiled && compiler->undefined_names[0] != nullptr) {
        // The name is copied first: the second compile replaces the tables.
        char name[kScriptTextSize];
        lstrcpynA(name, compiler->undefined_names[0], kScriptTextSize);
        wsprintfA(problem->text, "undefined name '%s'", name);
        problem->line = first_use_line(compiler, source, size, name);
        return false;
    }
    if (!compiled) {
        problem->line = compiler->error_line();
        lstrcpynA(problem->text, compiler->error_message(), kScriptTextSize);
        problem->warning_line = skip_warning_before(compiler, source, size, problem->line,
                                                    problem->warning, kScriptTextSize);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // A missing function has no place in the source, so the line stays 0 and callers word
        // their message without one.
        if (compiler->find_symbol(entries[i]) == 0) {
            wsprintfA(problem->text, "no function '%s' (the module calls it)", entries[i]);
            return false;
        }
    }
    return true;
}
