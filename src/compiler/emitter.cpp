// Code emission into the code area.

#include "compiler/emitter.h"

#include "compiler/errors.h"
#include "compiler/opcodes.h"
#include "compiler/work_areas.h"

bool code_room(CompilerState& s, uint32_t bytes) {
    if (s.diag.failed) return false;
    if (bytes > s.area_size - s.code.pos) {
        fail(s, s.lexer.where, "the code area is full (%u bytes)", s.area_size);
        return false;
    }
    return code_fits(s, s.code.pos + bytes);
}

namespace {

// Bytes of an opcode word: up to its highest non-zero byte.
uint32_t word_length(uint32_t word) {
    return word == 0 ? 0 : (32 - static_cast<uint32_t>(__builtin_clz(word)) + 7) / 8;
}

void store_u32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// The word's bytes at code_pos. Where four bytes are left the word is stored
// whole: the bytes past its length lie beyond code_pos, where nothing is read
// before it is written.
void put_word(CompilerState& s, uint32_t word, uint32_t length) {
    uint8_t* p = s.code.bytes + s.code.pos;
    if (s.code.capacity - s.code.pos >= 4) {
        store_u32(p, word);
    } else {
        for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
    }
    s.code.pos += length;
}

}  // namespace

void emit_byte(CompilerState& s, uint8_t byte) {
    if (!code_room(s, 1)) return;
    s.code.bytes[s.code.pos++] = byte;
}

void emit(CompilerState& s, uint32_t word) {
    const uint32_t length = word_length(word);
    if (!code_room(s, length)) return;
    put_word(s, word, length);
}

void write_u32(CompilerState& s, uint32_t offset, uint32_t value) {
    store_u32(s.code.bytes + offset, value);
}

static uint32_t read_u32(const CompilerState& s, uint32_t offset) {
    const uint8_t* p = s.code.bytes + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void emit_u32(CompilerState& s, uint32_t value) {
    if (!code_room(s, 4)) return;
    write_u32(s, s.code.pos, value);
    s.code.pos += 4;
}

void emit_op_imm32(CompilerState& s, uint32_t word, uint32_t value) {
    const uint32_t length = word_length(word);
    if (!code_room(s, length + 4)) return;
    put_word(s, word, length);
    store_u32(s.code.bytes + s.code.pos, value);
    s.code.pos += 4;
}

void emit_load_const(CompilerState& s, uint32_t value) {
    emit_op_imm32(s, kMovEaxImm, value);
}

uint32_t emit_jump(CompilerState& s, uint32_t link) {
    const uint32_t field = s.code.pos + 1;
    emit_op_imm32(s, kJmpRel, link);
    return field;
}

uint32_t emit_branch(CompilerState& s, int taken_when_nonzero, uint32_t link) {
    emit(s, kTestEaxEax);
    emit(s, taken_when_nonzero ? kJneRel : kJeRel);
    uint32_t field = s.code.pos;
    emit_u32(s, link);
    return field;
}

void emit_compare(CompilerState& s, uint32_t condition) {
    emit(s, kCmpEcxEax);
    emit_load_const(s, 0);
    emit(s, kSetccAl | (0x90 + condition) << 8);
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
    const uint32_t opcode = access;
    switch (kind) {
        case kSlotUnknown:  // a name nothing declared yet: value 0, the saved frame pointer
        case kSlotParameter:
        case kSlotLocal:
            emit(s, opcode | kModEbpDisp32 << 8);  // [ebp + disp32]
            emit_u32(s, static_cast<uint32_t>(value));
            break;
        case kSlotGlobal:
            emit_base_call(s);
            emit(s, opcode | kModEbxDisp32 << 8);  // [ebx + data offset]
            emit_u32(s, static_cast<uint32_t>(value));
            break;
        default:  // a script function: [edx + code offset - 9]
            emit_base_call(s);
            emit(s, opcode | kModEdxDisp32 << 8);
            emit_u32(s, static_cast<uint32_t>(value) - 9);
            break;
    }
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
