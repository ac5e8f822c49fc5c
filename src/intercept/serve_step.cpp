#include "intercept/serve_step.h"

#include <cstring>

#include "compiler/script_compiler.h"
#include "intercept/confined_serve.h"
#include "intercept/memory_access.h"
#include "runtime/builtins.h"

bool call_script(const ScriptCall& script, const char* entry, uintptr_t function,
                 const uint32_t* args, int count, uint32_t* result, ScriptFault* fault) {
    if (script.call != nullptr) {
        return script.call(script.context, entry, function, args, count, result, fault);
    }
    if (script.compiler->confined) {
        *result = call_confined(script.compiler, function, args, count);
    } else {
        *result = count == 1 ? call_compiled(script.compiler, function, args[0])
                             : call_compiled(script.compiler, function, args[0], args[1], args[2],
                                             args[3]);
    }
    return true;
}

Served faulted_step(Served served, const char* entry) {
    served.outcome = ServeOutcome::kFaulted;
    served.faulted_entry = entry;
    served.content = nullptr;
    served.content_size = 0;
    return served;
}

namespace {

// Script arguments are 32-bit words; narrowing a pointer loses nothing on i386.
uint32_t word_of(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Only the exact start of a listed function counts, not an address inside one. The list ends at a
// null name.
bool is_script_function(const ScriptCompiler& compiler, uintptr_t address) {
    for (const SymbolEntry* e = compiler.code_symbols; e != nullptr && e->name != nullptr; ++e) {
        if (e->address == address) return true;
    }
    return false;
}

// A block for `size` content bytes and the slack, or null.
uint8_t* content_block(uint32_t size) {
    if (size > UINT32_MAX - kScriptContentSlack) return nullptr;
    return static_cast<uint8_t*>(rt_malloc(size + kScriptContentSlack));
}

// The whole file from its start in a zero-filled block with the slack after
// it. Only `size` bytes are asked for, so the zero bytes after the content
// stay zero even if the file has grown since its size was taken.
ServeOutcome read_whole(HANDLE file, Served* served) {
    const DWORD size = SetFilePointer(file, 0, nullptr, FILE_END);
    if (size == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        return ServeOutcome::kUnreadable;  // not seekable, or 4 GB and more
    }
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    uint8_t* block = content_block(size);
    if (block == nullptr) return ServeOutcome::kNoMemory;
    DWORD read = 0;
    if (!ReadFile(file, block, size, &read, nullptr)) {
        rt_free(block);
        return ServeOutcome::kUnreadable;
    }
    served->block = block;
    served->read = block;
    served->read_size = read;
    return ServeOutcome::kRewritten;
}

Served modify_block(const ScriptCall& script, const char* host_path, Served served);

bool readable(uintptr_t start, uintptr_t size) {
    return pages_allow(start, size, kReadablePages);
}

}  // namespace

Served serve_file(const ScriptCall& script, HANDLE file, const char* host_path, bool rewrite) {
    Served served = {};
    served.outcome = ServeOutcome::kNotChosen;
    if (script.compiler == nullptr) return served;
    const uintptr_t choose = script.compiler->find_symbol(kChooseEntryName);
    if (choose == 0) return served;

    const uint32_t path_argument = word_of(host_path);
    uint32_t modify = 0;
    const bool returned = script.compiler->confined
                              ? choose_confined(script, host_path, &modify, &served.fault)
                              : call_script(script, kChooseEntryName, choose, &path_argument, 1,
                                            &modify, &served.fault);
    if (!returned) return faulted_step(served, kChooseEntryName);
    served.modify = modify;
    if (modify == 0) return served;
    if (!is_script_function(*script.compiler, modify)) {
        served.outcome = ServeOutcome::kNotAFunction;
        return served;
    }
    served.outcome = ServeOutcome::kOnlyAsked;
    if (!rewrite) return served;
    return rewrite_chosen(script, file, host_path, served);
}

Served rewrite_chosen(const ScriptCall& script, HANDLE file, const char* host_path, Served served) {
    if (served.outcome != ServeOutcome::kOnlyAsked) return served;
    served.outcome = read_whole(file, &served);
    if (served.outcome != ServeOutcome::kRewritten) return served;
    return modify_block(script, host_path, served);
}

Served rewrite_given(const ScriptCall& script, const uint8_t* input, uint32_t size,
                     const char* host_path, Served served) {
    if (served.outcome != ServeOutcome::kOnlyAsked) return served;
    if (script.compiler->confined) {
        // The confined step copies the bytes into the sandbox itself; a
        // module block in between would only be a second copy. The input is
        // the caller's, so the result does not name it.
        served.read = input;
        served.read_size = size;
        served.outcome = ServeOutcome::kRewritten;
        served = modify_confined(script, host_path, served);
        served.read = nullptr;
        return served;
    }
    uint8_t* block = content_block(size);
    if (block == nullptr) {
        served.outcome = ServeOutcome::kNoMemory;
        return served;
    }
    if (size != 0) memcpy(block, input, size);
    served.block = block;
    served.read = block;
    served.read_size = size;
    served.outcome = ServeOutcome::kRewritten;
    return modify_block(script, host_path, served);
}

namespace {

// Steps 4 and 5 on the block in `served`, whose outcome is kRewritten.
Served modify_block(const ScriptCall& script, const char* host_path, Served served) {
    if (script.compiler->confined) return modify_confined(script, host_path, served);
    const uint32_t path_argument = word_of(host_path);
    uintptr_t end = 0;
    const uint32_t args[4] = {word_of(served.block), served.read_size, word_of(&end),
                              path_argument};
    uint32_t start = 0;
    if (!call_script(script, kModifyEntryLabel, served.modify, args, 4, &start, &served.fault)) {
        return faulted_step(served, kModifyEntryLabel);
    }
    if (start == 0) {
        served.outcome = ServeOutcome::kNoContent;
        return served;
    }
    const uintptr_t block = reinterpret_cast<uintptr_t>(served.block);
    const uintptr_t block_end = block + served.read_size + kScriptContentSlack;
    const bool starts_inside = start >= block && start <= block_end;
    if (starts_inside && end >= start && end <= block_end) {
        const uint32_t size = static_cast<uint32_t>(end - start);
        if (start != block) {
            memmove(served.block, reinterpret_cast<const uint8_t*>(start), size);
            served.module_frees = true;
        }
        served.content = served.block;
        served.content_size = size;
        return served;
    }
    const bool overlaps = starts_inside || (start < block && end > block);
    const uintptr_t size = end - start;
    if (!overlaps && end >= start && readable(start, size != 0 ? size : 1)) {
        served.content = reinterpret_cast<uint8_t*>(start);
        served.content_size = static_cast<uint32_t>(size);
        return served;
    }
    served.outcome = ServeOutcome::kNoContent;
    // Only a start outside the block that can be read may be a block of the
    // script's: Destroy is given nothing else.
    if (overlaps || !readable(start, 1)) return served;
    // Refused, but still the script's to free.
    if (!destroy_content(script, reinterpret_cast<uint8_t*>(start), &served.fault)) {
        return faulted_step(served, kDestroyEntryName);
    }
    return served;
}

}  // namespace

bool finish_serve(const ScriptCall& script, Served* served, bool keep_content) {
    uint8_t* content = served->content;
    // The content may be the block itself: then it belongs to whoever holds
    // the content, and only Destroy frees it, unless the module does.
    if (served->block != nullptr && served->block != content) rt_free(served->block);
    served->block = nullptr;
    served->read = nullptr;
    served->content = nullptr;
    if (keep_content || content == nullptr) return true;
    if (served->module_frees) {
        rt_free(content);
        return true;
    }
    if (destroy_content(script, content, &served->fault)) return true;
    served->faulted_entry = kDestroyEntryName;
    return false;
}

bool destroy_content(const ScriptCall& script, uint8_t* content, ScriptFault* fault) {
    if (content == nullptr || script.compiler == nullptr) return true;
    if (script.compiler->confined) {
        // A confined script's content outside the step is the step's copy.
        rt_free(content);
        return true;
    }
    const uintptr_t destroy = script.compiler->find_symbol(kDestroyEntryName);
    if (destroy == 0) return true;
    const uint32_t argument = word_of(content);
    uint32_t ignored = 0;
    return call_script(script, kDestroyEntryName, destroy, &argument, 1, &ignored, fault);
}

const char* script_function_holding(const ScriptCompiler& compiler, uintptr_t address) {
    const uintptr_t image = reinterpret_cast<uintptr_t>(compiler.image);
    // The subtraction is unsigned: an address below the image wraps to a huge offset and is
    // rejected by the same comparison.
    if (image == 0 || address - image >= compiler.image_size) return nullptr;
    const SymbolEntry* best = nullptr;
    for (const SymbolEntry* e = compiler.code_symbols; e != nullptr && e->name != nullptr; ++e) {
        // The highest start not above the address wins, so the list need not be sorted. With
        // functions at 0x1000 and 0x1400, 0x13FF belongs to the first and 0x1400 to the second.
        if (e->address <= address && (best == nullptr || e->address > best->address)) best = e;
    }
    return best != nullptr ? best->name : nullptr;
}
