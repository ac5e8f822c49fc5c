#pragma once
// Code emission into the code area. Every byte of generated code goes through
// these functions; they check the room left and record an error instead of
// writing past the area. Positions are offsets in the code area.
//
// Jump chains: a rel32 field not yet resolved holds the offset of the previous
// field of its chain, 0 ending the chain; the chain's owner keeps the head
// (the newest field). patch_chain resolves every field to the current end.

#include <cstdint>

#include "compiler/compiler_state.h"
#include "compiler/opcodes.h"

// Whether `bytes` more fit in the code area when the block taken so far is
// not enough; an error when they do not fit in the area.
bool code_room_beyond_block(CompilerState& s, uint32_t bytes);
// Whether `bytes` more fit in the code area; an error when not. The block
// taken is never larger than the area allows, so room in it is room.
inline bool code_room(CompilerState& s, uint32_t bytes) {
    if (__builtin_expect(!s.diag.failed && bytes <= s.code.capacity - s.code.pos, 1)) return true;
    return code_room_beyond_block(s, bytes);
}

inline void store_u32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Bytes of an opcode word: up to its highest non-zero byte.
inline uint32_t word_length(uint32_t word) {
    return word == 0 ? 0 : (32 - static_cast<uint32_t>(__builtin_clz(word)) + 7) / 8;
}

// The word's bytes at code_pos. Where four bytes are left the word is stored
// whole: the bytes past its length lie beyond code_pos, where nothing is read
// before it is written.
inline void put_word(CompilerState& s, uint32_t word, uint32_t length) {
    uint8_t* p = s.code.bytes + s.code.pos;
    if (s.code.capacity - s.code.pos >= 4) {
        store_u32(p, word);
    } else {
        for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
    }
    s.code.pos += length;
}

// The bytes of an opcode word, low first, up to its highest non-zero byte.
inline void emit(CompilerState& s, uint32_t word) {
    const uint32_t length = word_length(word);
    if (!code_room(s, length)) return;
    put_word(s, word, length);
}
inline void emit_byte(CompilerState& s, uint8_t byte) {
    if (!code_room(s, 1)) return;
    s.code.bytes[s.code.pos++] = byte;
}
inline void emit_u32(CompilerState& s, uint32_t value) {
    if (!code_room(s, 4)) return;
    store_u32(s.code.bytes + s.code.pos, value);
    s.code.pos += 4;
}
// The word, then a 32-bit value: the whole instruction or nothing.
inline void emit_op_imm32(CompilerState& s, uint32_t word, uint32_t value) {
    const uint32_t length = word_length(word);
    if (!code_room(s, length + 4)) return;
    put_word(s, word, length);
    store_u32(s.code.bytes + s.code.pos, value);
    s.code.pos += 4;
}
// B8 imm32: mov eax, value
inline void emit_load_const(CompilerState& s, uint32_t value) {
    emit_op_imm32(s, kMovEaxImm, value);
}
// E9 rel32: jmp whose field joins the chain `link`; gives the field, the new head.
uint32_t emit_jump(CompilerState& s, uint32_t link);
// E9 rel32: jmp over the next `bytes` bytes of code.
void emit_jump_over(CompilerState& s, uint32_t bytes);
// E9 rel32: jmp back to `target`, an offset already emitted.
void emit_jump_back(CompilerState& s, uint32_t target);
// 85 C0 0F 84|85 rel32: test eax, eax; je (taken when EAX is 0) or, with
// taken_when_nonzero, jne; the field joins the chain `link`; gives the field.
uint32_t emit_branch(CompilerState& s, int taken_when_nonzero, uint32_t link);
// 39 C1 B8 00000000 0F 9x C0: cmp ecx, eax; mov eax, 0; setcc al.
void emit_compare(CompilerState& s, uint32_t condition);
// E8 rel32: call of the base routine, which loads EBX (data) and EDX (code + 9).
void emit_base_call(CompilerState& s);

// The access forms of a variable, as the first byte of their instruction; the
// ModRM byte after it selects [ebp|ebx|edx + disp32] with the register EAX
// (or, for kAccessAdd, the operation /0: add).
enum AccessForm : uint8_t {
    kAccessAdd = 0x83,      // 83 /0 disp32 ib: add dword [var], imm8 (the caller appends ib)
    kAccessStore = 0x89,    // 89 /r disp32: mov [var], eax
    kAccessLoad = 0x8B,     // 8B /r disp32: mov eax, [var]
    kAccessAddress = 0x8D,  // 8D /r disp32: lea eax, [var]
};
// The variable of this kind and value: [ebp + frame offset] for parameters,
// locals and unknown names; base call, [ebx + data offset] for globals; base
// call, [edx + code offset - 9] for functions.
void emit_var_access(CompilerState& s, AccessForm access, SlotKind kind, int32_t value);
// Resolves every field of the chain from `head` (0: none) to the current end.
void patch_chain(CompilerState& s, uint32_t head);
// Writes a 32-bit value at an offset already emitted.
void write_u32(CompilerState& s, uint32_t offset, uint32_t value);
