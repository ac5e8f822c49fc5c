// The compiler object: the compile driver, the image and the diagnostics of a
// failed compile.

#include "compiler/script_compiler.h"

#include <cstdio>
#include <cstring>

#include "compiler/compiler_state.h"
#include "compiler/confined_image.h"
#include "compiler/errors.h"
#include "compiler/executable_memory.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "compiler/parser.h"
#include "compiler/symbol_tables.h"
#include "compiler/work_areas.h"
#include "runtime/heap.h"
#include "runtime/sandbox.h"

void ScriptCompiler::prepare(const BuiltinEntry* builtin_table, uint32_t areas) {
    undefined_names = nullptr;
    data_symbols = nullptr;
    code_symbols = nullptr;
    image = nullptr;
    symbol_block = nullptr;
    image_size = 0;
    image_old_protect = 0;
    confined_image = false;
    area_size = areas;
    builtins = builtin_table;
    system_lookup = nullptr;
    observer = nullptr;
    confined = false;
    sandbox = nullptr;
    error_text[0] = 0;
    error_at_line = 0;
    for (int i = 0; i < kWorkBlocks; ++i) {
        work_areas[i] = nullptr;
        work_area_bytes[i] = 0;
    }
}

bool ScriptCompiler::alloc_image(uint32_t size) {
    // Uncleared: compile copies the code and the data over every byte of it.
    uint8_t* block = static_cast<uint8_t*>(heap_alloc(size));
    if (!block) return false;
    uint32_t old_protect = 0;
    if (!make_executable(block, size, &old_protect)) {
        heap_free(block);
        return false;
    }
    // The fields are set once both steps have worked, so release_result never sees a block whose
    // old protection is unknown.
    image = block;
    image_size = size;
    image_old_protect = old_protect;
    return true;
}

void ScriptCompiler::release() {
    release_result();
    give_back_work_areas(*this);
}

void ScriptCompiler::release_work_areas() {
    give_back_work_areas(*this);
}

void ScriptCompiler::release_result() {
    if (sandbox) {
        sandbox_destroy(sandbox);
        sandbox = nullptr;
    }
    if (image && confined_image) {
        give_back_confined_image(image, image_size);
        image = nullptr;
    }
    confined_image = false;
    if (image) {
        restore_protection(image, image_size, image_old_protect);
        heap_free(image);
        image = nullptr;
    }
    if (symbol_block) {
        heap_free(symbol_block);
        symbol_block = nullptr;
    }
    undefined_names = nullptr;
    data_symbols = nullptr;
    code_symbols = nullptr;
}

bool ScriptCompiler::compile(const char* source, uint32_t length) {
    release_result();
    error_text[0] = 0;
    error_at_line = 0;

    CompilerState* state = static_cast<CompilerState*>(heap_alloc_zeroed(sizeof(CompilerState)));
    if (!state) {
        std::snprintf(error_text, sizeof error_text, "out of memory for the compiler's state");
        return false;
    }
    CompilerState& s = *state;
    bool ok = start_state(s, this, source, length);
    // Confined code never calls the base routine: its bytes become traps.
    if (ok && confined) std::memset(s.code.bytes + kBaseRoutineOffset, 0xCC, sizeof kBaseRoutine);
    if (ok) {
        read_char(s);
        next_token(s);
        parse_definitions(s, false);
        ok = !s.diag.failed;
    }

    SymbolCounts counts = {};
    uint32_t block_size = 0;
    if (ok) {
        block_size = collect_symbols(s, nullptr, counts, nullptr);
        const uint32_t code_size = s.code.pos;
        if (confined) {
            ok = place_confined_image(s);
        } else if (!alloc_image(code_size + s.data.pos)) {
            fail(s, nullptr, "out of memory for the script image (%u bytes)",
                 code_size + s.data.pos);
            ok = false;
        } else {
            std::memcpy(image, s.code.bytes, code_size);
            std::memcpy(image + code_size, s.data.bytes, s.data.pos);
            const uint32_t data_address =
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(image + code_size));
            std::memcpy(image, &data_address, 4);
        }
    }
    if (ok) {
        symbol_block = heap_alloc_zeroed(block_size);
        if (!symbol_block) {
            fail(s, nullptr, "out of memory for the symbol tables (%u bytes)", block_size);
            ok = false;
        } else {
            collect_symbols(s, static_cast<uint8_t*>(symbol_block), counts, image);
        }
    }
    if (ok && confined) ok = seal_confined(s);
    if (!ok) {
        std::snprintf(error_text, sizeof error_text, "%s", s.diag.text);
        error_at_line = s.diag.where ? line_of(s, s.diag.where) : 0;
        release_result();
    }
    finish_state(s);
    heap_free(state);
    return ok;
}

uintptr_t ScriptCompiler::find_symbol(const char* name) const {
    // The table pointer is null after a failed compile or a release, so a lookup then gives 0.
    if (!code_symbols || !name) return 0;
    for (const SymbolEntry* e = code_symbols; e->name; ++e)
        if (std::strcmp(e->name, name) == 0) return e->address;
    return 0;
}
