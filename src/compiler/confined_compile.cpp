// The image and the sandbox of a confined compile.
//
//   image + 0           the address of the code's end (as in a plain image)
//   image + 4 .. 13     traps where a plain image has the base routine
//   image + 14 ..       the code
//   code end ..         the entry bitmap: bit n set when code offset n starts
//                       a function; computed calls are checked against it
//
// The data area (globals and literals) goes into the sandbox at
// kSandboxDataOffset, where the code addresses it.

#include <cstring>

#include "compiler/compiler_state.h"
#include "compiler/confined_image.h"
#include "compiler/errors.h"
#include "compiler/script_compiler.h"
#include "runtime/sandbox.h"

bool ScriptCompiler::place_confined_image(CompilerState& s) {
    const uint32_t code_size = s.code.pos;
    const uint32_t bitmap_size = (code_size + 31) / 32 * 4;
    uint8_t* block = take_confined_image(code_size + bitmap_size);
    if (block == nullptr) {
        fail(s, nullptr, "out of memory for the script image (%u bytes)", code_size + bitmap_size);
        return false;
    }
    std::memcpy(block, s.code.bytes, code_size);
    std::memset(block + code_size, 0, bitmap_size);
    const uint32_t code_end = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block + code_size));
    std::memcpy(block, &code_end, 4);
    image = block;
    image_size = code_size + bitmap_size;
    image_old_protect = 0;
    confined_image = true;
    return true;
}

bool ScriptCompiler::seal_confined(CompilerState& s) {
    const uint32_t code_size = s.code.pos;
    uint8_t* bitmap = image + code_size;
    for (const SymbolEntry* e = code_symbols; e->name != nullptr; ++e) {
        const uint32_t offset =
            static_cast<uint32_t>(e->address - reinterpret_cast<uintptr_t>(image));
        bitmap[offset / 8] = static_cast<uint8_t>(bitmap[offset / 8] | 1u << (offset % 8));
    }
    if (!seal_confined_image(image, image_size)) {
        fail(s, nullptr, "the script image cannot be made read-only");
        return false;
    }
    const auto address = [](const void* p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    };
    sandbox =
        sandbox_create(s.data.bytes, s.data.pos, 0, address(image), code_size, address(bitmap));
    if (sandbox == nullptr) {
        fail(s, nullptr,
             "no memory for the confined script's sandbox (%u bytes of address space "
             "are held by others)",
             sandbox_address_space_in_use());
        return false;
    }
    return true;
}
