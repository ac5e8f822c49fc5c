#pragma once
// Opcode words of the instructions the compiler emits. A word's bytes are
// appended low byte first and appending stops at the first zero above them, so
// a word never ends in 00: such encodings are a word plus an explicit zero.

#include <cstdint>

enum : uint32_t {
    kMovEaxImm = 0xB8,             // B8 imm32: mov eax, imm32
    kMovEcxImm = 0xB9,             // B9 imm32: mov ecx, imm32
    kCallRel = 0xE8,               // E8 rel32: call rel32
    kJmpRel = 0xE9,                // E9 rel32: jmp rel32
    kTestEaxEax = 0xC085,          // 85 C0: test eax, eax
    kJeRel = 0x840F,               // 0F 84 rel32: je rel32
    kJneRel = 0x850F,              // 0F 85 rel32: jne rel32
    kCmpEcxEax = 0xC139,           // 39 C1: cmp ecx, eax
    kSetccAl = 0xC0000F,           // 0F 9x C0: setcc al (the 9x byte is or-ed in)
    kPushEax = 0x50,               // 50: push eax
    kPopEcx = 0x59,                // 59: pop ecx
    kXchgEaxEdx = 0x92,            // 92: xchg eax, edx (the remainder after idiv)
    kMovEaxEbx = 0xC38B,           // 8B C3: mov eax, ebx
    kAddEaxImm = 0x05,             // 05 imm32: add eax, imm32
    kMovEaxMemEax = 0x8B,          // 8B 00: mov eax, [eax] (then the zero)
    kMovsxEaxByteMemEax = 0xBE0F,  // 0F BE 00: movsx eax, byte [eax] (then the zero)
    kMovMemEcxEax = 0x0189,        // 89 01: mov [ecx], eax
    kMovMemEcxAl = 0x0188,         // 88 01: mov [ecx], al
    kSubEspImm = 0xEC81,           // 81 EC imm32: sub esp, imm32
    kAddEspImm = 0xC481,           // 81 C4 imm32: add esp, imm32
    kMovEspDispEax = 0x248489,     // 89 84 24 disp32: mov [esp + disp32], eax
    kCallEspDisp = 0x2494FF,       // FF 94 24 disp32: call dword [esp + disp32]
    kCallEax = 0xD0FF,             // FF D0: call eax
    kPrologue = 0xE58955,          // 55 89 E5: push ebp; mov ebp, esp
    kEpilogue = 0xC3C9,            // C9 C3: leave; ret
    kModEbpDisp32 = 0x85,          // ModRM [ebp + disp32], reg eax
    kModEbxDisp32 = 0x83,          // ModRM [ebx + disp32], reg eax
    kModEdxDisp32 = 0x82,          // ModRM [edx + disp32], reg eax
};

// The base routine at code offset 4: E8 00 00 00 00 5A 8B 5A F7 C3:
// call next; pop edx; mov ebx, [edx - 9]; ret.
inline constexpr uint8_t kBaseRoutine[10] = {0xE8, 0x00, 0x00, 0x00, 0x00,
                                             0x5A, 0x8B, 0x5A, 0xF7, 0xC3};
