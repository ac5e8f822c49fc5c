// Decoder for the fixed set of instruction patterns the compiler emits.

#include "compiler/listing.h"

#include <cstdio>
#include <cstring>

namespace {

struct Pattern {
    uint8_t bytes[4];
    uint8_t length;    // fixed bytes
    uint8_t operand;   // 0 none, 1 imm32, 2 rel32, 3 disp32, 4 disp32 + imm8, 5 rel8
    // Has to take exactly the arguments that `operand` makes decode_instruction pass.
    const char* text;  // printf format taking the operand
};

// Longer patterns first where one begins another.
constexpr Pattern kPatterns[] = {
    {{0x8B, 0x5A, 0xF7}, 3, 0, "mov ebx, [edx-9]"},
    {{0x0F, 0xBE, 0x00}, 3, 0, "movsx eax, byte [eax]"},
    {{0x0F, 0xAF, 0xC1}, 3, 0, "imul eax, ecx"},
    {{0x0F, 0x84}, 2, 2, "je 0x%x"},
    {{0x0F, 0x85}, 2, 2, "jne 0x%x"},
    {{0x0F, 0x94, 0xC0}, 3, 0, "sete al"},
    {{0x0F, 0x95, 0xC0}, 3, 0, "setne al"},
    {{0x0F, 0x9C, 0xC0}, 3, 0, "setl al"},
    {{0x0F, 0x9D, 0xC0}, 3, 0, "setge al"},
    {{0x0F, 0x9E, 0xC0}, 3, 0, "setle al"},
    {{0x0F, 0x9F, 0xC0}, 3, 0, "setg al"},
    {{0x89, 0x84, 0x24}, 3, 3, "mov [esp+0x%x], eax"},
    {{0xFF, 0x94, 0x24}, 3, 3, "call [esp+0x%x]"},
    {{0x8B, 0x85}, 2, 3, "mov eax, [ebp%+d]"},
    {{0x89, 0x85}, 2, 3, "mov [ebp%+d], eax"},
    {{0x8D, 0x85}, 2, 3, "lea eax, [ebp%+d]"},
    {{0x83, 0x85}, 2, 4, "add dword [ebp%+d], %d"},
    {{0x8B, 0x83}, 2, 3, "mov eax, [ebx+0x%x]"},
    {{0x89, 0x83}, 2, 3, "mov [ebx+0x%x], eax"},
    {{0x8D, 0x83}, 2, 3, "lea eax, [ebx+0x%x]"},
    {{0x83, 0x83}, 2, 4, "add dword [ebx+0x%x], %d"},
    {{0x8B, 0x82}, 2, 3, "mov eax, [edx%+d]"},
    {{0x89, 0x82}, 2, 3, "mov [edx%+d], eax"},
    {{0x8D, 0x82}, 2, 3, "lea eax, [edx%+d]"},
    {{0x83, 0x82}, 2, 4, "add dword [edx%+d], %d"},
    {{0x8B, 0x00}, 2, 0, "mov eax, [eax]"},
    {{0x8B, 0xC3}, 2, 0, "mov eax, ebx"},
    {{0x89, 0xE5}, 2, 0, "mov ebp, esp"},
    {{0x89, 0x01}, 2, 0, "mov [ecx], eax"},
    {{0x88, 0x01}, 2, 0, "mov [ecx], al"},
    {{0x81, 0xEC}, 2, 1, "sub esp, 0x%x"},
    {{0x81, 0xC4}, 2, 1, "add esp, 0x%x"},
    {{0x85, 0xC0}, 2, 0, "test eax, eax"},
    {{0x39, 0xC1}, 2, 0, "cmp ecx, eax"},
    {{0x01, 0xC8}, 2, 0, "add eax, ecx"},
    {{0x29, 0xC8}, 2, 0, "sub eax, ecx"},
    {{0x21, 0xC8}, 2, 0, "and eax, ecx"},
    {{0x31, 0xC8}, 2, 0, "xor eax, ecx"},
    {{0x09, 0xC8}, 2, 0, "or eax, ecx"},
    {{0xF7, 0xD8}, 2, 0, "neg eax"},
    {{0xF7, 0xD0}, 2, 0, "not eax"},
    {{0xF7, 0xF9}, 2, 0, "idiv ecx"},
    {{0xD3, 0xE0}, 2, 0, "shl eax, cl"},
    {{0xD3, 0xF8}, 2, 0, "sar eax, cl"},
    {{0xFF, 0xD0}, 2, 0, "call eax"},
    {{0xB8}, 1, 1, "mov eax, 0x%x"},
    {{0xB9}, 1, 1, "mov ecx, 0x%x"},
    {{0x05}, 1, 1, "add eax, 0x%x"},
    {{0xE8}, 1, 2, "call 0x%x"},
    {{0xE9}, 1, 2, "jmp 0x%x"},
    {{0x50}, 1, 0, "push eax"},
    {{0x59}, 1, 0, "pop ecx"},
    {{0x5A}, 1, 0, "pop edx"},
    {{0x55}, 1, 0, "push ebp"},
    {{0x91}, 1, 0, "xchg eax, ecx"},
    {{0x92}, 1, 0, "xchg eax, edx"},
    {{0x99}, 1, 0, "cdq"},
    {{0xC9}, 1, 0, "leave"},
    {{0xC3}, 1, 0, "ret"},
    // The forms only a confined compile emits (confined_emitter.h).
    {{0x0F, 0xBE, 0x04, 0x03}, 4, 0, "movsx eax, byte [ebx+eax]"},
    {{0x0F, 0xA3, 0x01}, 3, 0, "bt [ecx], eax"},
    {{0x0F, 0x0B}, 2, 0, "ud2"},
    {{0x8B, 0x0C, 0x24}, 3, 0, "mov ecx, [esp]"},
    {{0x89, 0x0C, 0x24}, 3, 0, "mov [esp], ecx"},
    {{0x8B, 0x84, 0x24}, 3, 3, "mov eax, [esp+0x%x]"},
    {{0x8D, 0x8C, 0x24}, 3, 3, "lea ecx, [esp%+d]"},
    {{0x89, 0x6E, 0x04}, 3, 0, "mov [esi+4], ebp"},
    {{0x8B, 0x6E, 0x04}, 3, 0, "mov ebp, [esi+4]"},
    {{0x89, 0x0E}, 2, 0, "mov [esi], ecx"},
    {{0x8B, 0x0E}, 2, 0, "mov ecx, [esi]"},
    {{0x83, 0xC6, 0x08}, 3, 0, "add esi, 8"},
    {{0x83, 0xEE, 0x08}, 3, 0, "sub esi, 8"},
    {{0x83, 0xC4, 0x04}, 3, 0, "add esp, 4"},
    {{0x89, 0xEC}, 2, 0, "mov esp, ebp"},
    {{0x2B, 0xCB}, 2, 0, "sub ecx, ebx"},
    {{0x2B, 0xC3}, 2, 0, "sub eax, ebx"},
    {{0x2B, 0x4B, 0xF8}, 3, 0, "sub ecx, [ebx-8]"},
    {{0x3B, 0x4B, 0xF4}, 3, 0, "cmp ecx, [ebx-12]"},
    {{0x2B, 0x43, 0xF0}, 3, 0, "sub eax, [ebx-16]"},
    {{0x3B, 0x43, 0xEC}, 3, 0, "cmp eax, [ebx-20]"},
    {{0x8B, 0x4B, 0xE8}, 3, 0, "mov ecx, [ebx-24]"},
    {{0x23, 0x43, 0xFC}, 3, 0, "and eax, [ebx-4]"},
    {{0x23, 0x4B, 0xFC}, 3, 0, "and ecx, [ebx-4]"},
    {{0x8B, 0x04, 0x03}, 3, 0, "mov eax, [ebx+eax]"},
    {{0x89, 0x04, 0x0B}, 3, 0, "mov [ebx+ecx], eax"},
    {{0x88, 0x04, 0x0B}, 3, 0, "mov [ebx+ecx], al"},
    {{0x75}, 1, 5, "jnz 0x%x"},
    {{0x72}, 1, 5, "jb 0x%x"},
    {{0x73}, 1, 5, "jae 0x%x"},
    {{0x4F}, 1, 0, "dec edi"},
    {{0x58}, 1, 0, "pop eax"},
    {{0xCC}, 1, 0, "int3"},
};

constexpr uint8_t kOperandBytes[] = {0, 4, 4, 4, 5, 1};

// Little-endian whatever the host's order or the pointer's alignment. The casts come before the
// shifts so that a high top byte is not shifted into the sign bit of an int.
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Appends to out while keeping count of the full length.
struct Writer {
    char* out;
    size_t size;
    size_t length = 0;
    // Copies what fits and counts everything. With size 8 and length 5, adding four characters
    // copies two, puts the terminator at out[7] and leaves length at 9; later calls then copy
    // nothing but go on counting.
    void add(const char* text) {
        size_t n = std::strlen(text);
        if (length < size) {
            // One byte is held back for the terminator; length < size keeps this from wrapping
            // below zero.
            size_t room = size - length - 1;
            std::memcpy(out + length, text, n < room ? n : room);
        }
        length += n;
        if (size > 0) out[length < size ? length : size - 1] = 0;
    }
};

}  // namespace

uint32_t decode_instruction(const uint8_t* code, uint32_t at, uint32_t end, char* text,
                            size_t text_size) {
    const uint32_t left = end - at;
    for (const Pattern& p : kPatterns) {
        const uint32_t total = p.length + kOperandBytes[p.operand];
        if (total > left || std::memcmp(code + at, p.bytes, p.length) != 0) continue;
        const uint8_t* operand = code + at + p.length;
        switch (p.operand) {
            case 0:
                std::snprintf(text, text_size, "%s", p.text);
                break;
            case 1:
            case 3:
                std::snprintf(text, text_size, p.text, read_u32(operand));
                break;
            case 2:  // the target of a relative jump or call
                std::snprintf(text, text_size, p.text, at + total + read_u32(operand));
                break;
            case 5:  // the target of a short jump
                std::snprintf(text, text_size, p.text,
                              at + total + static_cast<uint32_t>(static_cast<int8_t>(operand[0])));
                break;
            default:
                std::snprintf(text, text_size, p.text, static_cast<int32_t>(read_u32(operand)),
                              static_cast<int8_t>(operand[4]));
                break;
        }
        return total;
    }
    std::snprintf(text, text_size, "db 0x%02x", code[at]);
    return 1;
}

size_t format_listing(const uint8_t* code, uint32_t begin, uint32_t end, char* out,
                      size_t out_size) {
    Writer w{out, out_size};
    // An empty range adds no line, so the terminator is written here already.
    if (out_size > 0) out[0] = 0;
    char line[160];
    uint32_t at = begin;
    // With fewer than four bytes there is no whole data word, and the bytes are decoded like code
    // instead.
    if (begin == 0 && end >= 4) {
        std::snprintf(line, sizeof line, "%08x  %02x %02x %02x %02x           dd 0x%08x  ; data\n",
                      0u, code[0], code[1], code[2], code[3], read_u32(code));
        w.add(line);
        at = 4;
    }
    while (at < end) {
        char text[64];
        const uint32_t n = decode_instruction(code, at, end, text, sizeof text);
        // Room for twelve "xx " groups and the terminator. The longest pattern takes 7 bytes,
        // which is 21 characters, so the 22-wide column below still leaves a space before the
        // mnemonic.
        char hex[3 * 12 + 1] = "";
        for (uint32_t i = 0; i < n && i < 12; ++i)
            std::snprintf(hex + 3 * i, sizeof hex - 3 * i, "%02x ", code[at + i]);
        std::snprintf(line, sizeof line, "%08x  %-22s%s\n", at, hex, text);
        w.add(line);
        at += n;
    }
    // Can be out_size or more, which tells the caller that the text in `out` was cut short.
    return w.length;
}
