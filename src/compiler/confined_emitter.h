#pragma once
// The code forms of a confined compile (ScriptCompiler::confined). Each one
// stands where the plain compile emits the form named beside it; the plain
// forms (emitter.h, opcodes.h) are untouched by it.
//
// Registers for the whole confined call: EBX the sandbox region's base (set
// by the entry, never by the base routine), ESI the shadow stack, EDI the
// steps left. Every address the script computes is a sandbox offset, masked
// with the control word at [ebx - 4] before [ebx + offset] is touched.
// Locals and parameters stay [ebp + disp32]: EBP is the one the prologue set,
// since return addresses and saved frame pointers are taken from the shadow
// stack. A trap is UD2 after a short jump over it; the bytes before it say
// which check failed (confined_trap_at).

#include <cstdint>

#include "compiler/compiler_state.h"

inline bool confined(const CompilerState& s) {
    return s.owner->confined;
}

// Function entry (plain: 55 89 E5 81 EC frame). Gives the field of the frame
// size; the field of the temporaries' bytes follows 7 bytes after it.
uint32_t emit_confined_prologue(CompilerState& s);
// Function exit (plain: C9 C3).
void emit_confined_epilogue(CompilerState& s);
// A loop's back-edge counts one step (plain: nothing).
void emit_confined_step(CompilerState& s);
// *(int*)eax / *(char*)eax (plain: 8B 00 / 0F BE 00).
void emit_confined_load(CompilerState& s, int width);
// *(int*)ecx = eax / *(char*)ecx = al (plain: 89 01 / 88 01).
void emit_confined_store(CompilerState& s, int width);
// A variable of `kind` (plain: emit_var_access): globals at [ebx + data
// offset], functions as their absolute entry address, &local as an offset.
void emit_confined_var_access(CompilerState& s, uint8_t access, SlotKind kind, int32_t value);
// The offset of a string literal at `data_offset` of the data area (plain:
// base call; mov eax, ebx; add eax, data_offset).
void emit_confined_literal(CompilerState& s, uint32_t data_offset);
// call through the function value at [esp + disp], checked to be the entry
// of a script function (plain: FF 94 24 disp32).
void emit_confined_computed_call(CompilerState& s, uint32_t disp);

// Bytes of the stack the expressions of the current function hold beyond
// its frame: kept while parsing, so the prologue can check them all at once.
void note_stack_push(CompilerState& s, uint32_t bytes);
void note_stack_pop(CompilerState& s, uint32_t bytes);

// Checks of a confined compile that the grammar alone does not make.
bool confined_parameter_fits(CompilerState& s, int32_t offset);
