// The code forms of a confined compile, with their encodings.

#include "compiler/confined_emitter.h"

#include "compiler/emitter.h"
#include "compiler/errors.h"
#include "compiler/opcodes.h"
#include "runtime/sandbox.h"

namespace {

// The bytes of a form, its 32-bit fields written after them by the caller.
void emit_bytes(CompilerState& s, const uint8_t* bytes, uint32_t count) {
    if (!code_room(s, count)) return;
    for (uint32_t i = 0; i < count; ++i) s.code.bytes[s.code.pos++] = bytes[i];
}

template <uint32_t N>
void emit_form(CompilerState& s, const uint8_t (&bytes)[N]) {
    emit_bytes(s, bytes, N);
}

// E8 00000000 58 05 imm32: call next; pop eax; add eax, target - next:
// the absolute address of code offset `target`, without the base routine.
void emit_code_address(CompilerState& s, uint32_t target) {
    static const uint8_t kCallNextPopEax[] = {0xE8, 0x00, 0x00, 0x00, 0x00,  // call next
                                              0x58};                         // pop eax
    const uint32_t next = s.code.pos + 5;
    emit_form(s, kCallNextPopEax);
    emit_op_imm32(s, kAddEaxImm, target - next);  // 05 imm32: add eax, imm32
}

}  // namespace

uint32_t emit_confined_prologue(CompilerState& s) {
    static const uint8_t kEntry[] = {
        0x4F,              // dec edi                 one step
        0x75, 0x02,        // jnz +2
        0x0F, 0x0B,        // ud2                     the steps are spent
        0x8B, 0x0C, 0x24,  // mov ecx, [esp]          the return address
        0x89, 0x0E,        // mov [esi], ecx          onto the shadow stack,
        0x89, 0x6E, 0x04,  // mov [esi + 4], ebp      with the caller's frame
        0x83, 0xC6, 0x08,  // add esi, 8
        0x55,              // push ebp                the frame as in plain code
        0x89, 0xE5,        // mov ebp, esp
        0x81, 0xEC,        // sub esp, imm32          the frame's bytes
    };
    static const uint8_t kStackCheck[] = {
        0x2B, 0xCB,        // sub ecx, ebx
        0x2B, 0x4B, 0xF8,  // sub ecx, [ebx - 8]      the stack zone's low end
        0x3B, 0x4B, 0xF4,  // cmp ecx, [ebx - 12]     against its span
        0x72, 0x02,        // jb +2
        0x0F, 0x0B,        // ud2                     the stack zone is spent
    };
    emit_form(s, kEntry);
    const uint32_t frame_field = s.code.pos;
    emit_u32(s, 0);
    // 8D 8C 24 disp32: lea ecx, [esp - temporaries]
    emit_op_imm32(s, 0x248C8D, 0);
    emit_form(s, kStackCheck);
    return frame_field;
}

void emit_confined_epilogue(CompilerState& s) {
    static const uint8_t kExit[] = {
        0x89, 0xEC,        // mov esp, ebp
        0x83, 0xEE, 0x08,  // sub esi, 8
        0x8B, 0x6E, 0x04,  // mov ebp, [esi + 4]      the caller's frame, and
        0x8B, 0x0E,        // mov ecx, [esi]          its return address,
        0x83, 0xC4, 0x04,  // add esp, 4              from the shadow stack
        0x89, 0x0C, 0x24,  // mov [esp], ecx
        0xC3,              // ret
    };
    emit_form(s, kExit);
}

void emit_confined_step(CompilerState& s) {
    static const uint8_t kStep[] = {
        0x4F,        // dec edi
        0x75, 0x02,  // jnz +2
        0x0F, 0x0B,  // ud2     the steps are spent
    };
    emit_form(s, kStep);
}

void emit_confined_load(CompilerState& s, int width) {
    static const uint8_t kLoadDword[] = {
        0x23, 0x43, 0xFC,  // and eax, [ebx - 4]
        0x8B, 0x04, 0x03,  // mov eax, [ebx + eax]
    };
    static const uint8_t kLoadByte[] = {
        0x23, 0x43, 0xFC,        // and eax, [ebx - 4]
        0x0F, 0xBE, 0x04, 0x03,  // movsx eax, byte [ebx + eax]
    };
    if (width == 4)
        emit_form(s, kLoadDword);
    else
        emit_form(s, kLoadByte);
}

void emit_confined_store(CompilerState& s, int width) {
    static const uint8_t kStoreDword[] = {
        0x23, 0x4B, 0xFC,  // and ecx, [ebx - 4]
        0x89, 0x04, 0x0B,  // mov [ebx + ecx], eax
    };
    static const uint8_t kStoreByte[] = {
        0x23, 0x4B, 0xFC,  // and ecx, [ebx - 4]
        0x88, 0x04, 0x0B,  // mov [ebx + ecx], al
    };
    if (width == 4)
        emit_form(s, kStoreDword);
    else
        emit_form(s, kStoreByte);
}

void emit_confined_var_access(CompilerState& s, uint8_t access, SlotKind kind, int32_t value) {
    const uint32_t disp = static_cast<uint32_t>(value);
    switch (kind) {
        case kSlotGlobal:
            if (access == kAccessAddress) {
                emit_load_const(s, kSandboxDataOffset + disp);  // B8 imm32: the global's offset
            } else {
                // 8B|89|83 83 disp32: [ebx + data offset] (the region's data part)
                emit_op_imm32(s, access | kModEbxDisp32 << 8, kSandboxDataOffset + disp);
            }
            return;
        case kSlotFunction:
            emit_code_address(s, disp);
            return;
        default:
            // [ebp + disp32], as in plain code
            emit_op_imm32(s, access | kModEbpDisp32 << 8, disp);
            if (access == kAccessAddress) emit(s, 0xC32B);  // 2B C3: sub eax, ebx (an offset)
            return;
    }
}

void emit_confined_literal(CompilerState& s, uint32_t data_offset) {
    emit_load_const(s, kSandboxDataOffset + data_offset);  // B8 imm32: the literal's offset
}

void emit_confined_computed_call(CompilerState& s, uint32_t disp) {
    static const uint8_t kEntryCheck[] = {
        0x2B, 0x43, 0xF0,  // sub eax, [ebx - 16]     the code's start
        0x3B, 0x43, 0xEC,  // cmp eax, [ebx - 20]     against its size
        0x73, 0x08,        // jae +8                  to the trap
        0x8B, 0x4B, 0xE8,  // mov ecx, [ebx - 24]     the entry bitmap
        0x0F, 0xA3, 0x01,  // bt [ecx], eax
        0x72, 0x02,        // jc +2
        0x0F, 0x0B,        // ud2                     no function starts there
    };
    emit_op_imm32(s, 0x24848B, disp);  // 8B 84 24 disp32: mov eax, [esp + disp32]
    emit_form(s, kEntryCheck);
    emit_op_imm32(s, kCallEspDisp, disp);  // FF 94 24 disp32: call dword [esp + disp32]
}

void note_stack_push(CompilerState& s, uint32_t bytes) {
    s.parser.stack_depth += bytes;
    if (s.parser.stack_depth > s.parser.stack_most) s.parser.stack_most = s.parser.stack_depth;
}

void note_stack_pop(CompilerState& s, uint32_t bytes) {
    s.parser.stack_depth -= bytes;
}

bool confined_parameter_fits(CompilerState& s, int32_t offset) {
    if (offset < static_cast<int32_t>(8 + 4 * kSandboxMostParameters)) return true;
    fail(s, s.lexer.where, "a confined function takes at most %u parameters",
         kSandboxMostParameters);
    return false;
}
