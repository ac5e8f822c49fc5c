// Code emission into the code area.

#include "compiler/emitter.h"

#include "compiler/confined_emitter.h"
#include "compiler/errors.h"
#include "compiler/opcodes.h"
#include "compiler/work_areas.h"

bool code_room_beyond_block(CompilerState& s, uint32_t bytes) {
    if (s.diag.failed) return false;
    if (bytes > code_limit(s) - s.code.pos) {
        fail(s, s.lexer.where, "the code area is full (%u bytes)", code_limit(s));
        return false;
    }
    return code_fits(s, s.code.pos + bytes);
}

namespace {

// Room for an instruction of `bytes` bytes, checked once: where to write it,
// code_pos already past it; null (and an error) when the area is full.
uint8_t* reserve(CompilerState& s, uint32_t bytes) {
    if (!code_room(s, bytes)) return nullptr;
    uint8_t* p = s.code.bytes + s.code.pos;
    s.code.pos += bytes;
    return p;
}

// The low `length` bytes of an opcode word at p; gives the byte after them.
uint8_t* put(uint8_t* p, uint32_t word, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
    return p + length;
}

}  // namespace

void write_u32(CompilerState& s, uint32_t offset, uint32_t value) {
    store_u32(s.code.bytes + offset, value);
}

static uint32_t read_u32(const CompilerState& s, uint32_t offset) {
    const uint8_t* p = s.code.bytes + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t emit_jump(CompilerState& s, uint32_t link) {
    const uint32_t field = s.code.pos + 1;
    emit_op_imm32(s, kJmpRel, link);
    return field;
}

uint32_t emit_branch(CompilerState& s, int taken_when_nonzero, uint32_t link) {
    uint8_t* p = reserve(s, 8);
    if (!p) return s.code.pos;
    p = put(p, kTestEaxEax, 2);
    p = put(p, taken_when_nonzero ? kJneRel : kJeRel, 2);
    store_u32(p, link);
    return static_cast<uint32_t>(p - s.code.bytes);
}

void emit_compare(CompilerState& s, uint32_t condition) {
    uint8_t* p = reserve(s, 10);
    if (!p) return;
    p = put(p, kCmpEcxEax, 2);
    p = put(p, kMovEaxImm, 1);
    store_u32(p, 0);
    put(p + 4, kSetccAl | (0x90 + condition) << 8, 3);
}

void emit_base_call(CompilerState& s) {
    uint32_t at = s.code.pos;
    emit_op_imm32(s, kCallRel, kBaseRoutineOffset - (at + 5));
}

void emit_jump_back(CompilerState& s, uint32_t target) {
    uint32_t at = s.code.pos;
    emit_op_imm32(s, kJmpRel, target - at - 5);
}

void emit_jump_over(CompilerState& s, uint32_t bytes) {
    emit_op_imm32(s, kJmpRel, bytes);
}

void emit_var_access(CompilerState& s, AccessForm access, SlotKind kind, int32_t value) {
    if (confined(s)) return emit_confined_var_access(s, access, kind, value);
    uint32_t modrm = kModEbxDisp32;  // a global: base call, [ebx + data offset]
    uint32_t disp = static_cast<uint32_t>(value);
    bool base_call = true;
    switch (kind) {
        case kSlotUnknown:  // a name nothing declared yet: value 0, the saved frame pointer
        case kSlotParameter:
        case kSlotLocal:
            modrm = kModEbpDisp32;  // [ebp + disp32]
            base_call = false;
            break;
        case kSlotGlobal:
            break;
        default:  // a script function: base call, [edx + code offset - 9]
            modrm = kModEdxDisp32;
            disp -= 9;
            break;
    }
    uint8_t* p = reserve(s, base_call ? 11 : 6);
    if (!p) return;
    if (base_call) {
        const uint32_t at = static_cast<uint32_t>(p - s.code.bytes);
        p = put(p, kCallRel, 1);
        store_u32(p, kBaseRoutineOffset - (at + 5));
        p += 4;
    }
    p = put(p, access | modrm << 8, 2);
    store_u32(p, disp);
}

// Walks the chain from its head, pointing every field at code_pos. A field is
// a 4-byte displacement inside the code emitted so far, linked to an earlier
// field or 0; anything else is an internal fault, reported rather than
// written through.
void patch_chain(CompilerState& s, uint32_t head) {
    while (head != 0 && !s.diag.failed) {
        if (head < kCodeStart || head > s.code.pos - 4) {
            fail(s, s.lexer.where, "internal error: broken jump chain");
            return;
        }
        uint32_t next = read_u32(s, head);
        if (next >= head) {  // links only point back; anything else is no chain
            fail(s, s.lexer.where, "internal error: broken jump chain");
            return;
        }
        write_u32(s, head, s.code.pos - head - 4);
        head = next;
    }
}
