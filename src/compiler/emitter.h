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

// Whether `bytes` more fit in the code area; an error when not.
bool code_room(CompilerState& s, uint32_t bytes);
// The bytes of an opcode word, low first, up to its highest non-zero byte.
void emit(CompilerState& s, uint32_t word);
void emit_byte(CompilerState& s, uint8_t byte);
void emit_u32(CompilerState& s, uint32_t value);
// The word, then a 32-bit value: the whole instruction or nothing.
void emit_op_imm32(CompilerState& s, uint32_t word, uint32_t value);
// B8 imm32: mov eax, value
void emit_load_const(CompilerState& s, uint32_t value);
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
