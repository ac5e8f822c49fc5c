#pragma once
// The operators the lexer knows, each with its precedence level and the code
// the expression parser emits for it: an opcode word (bytes low first), a
// condition code (low four bits of SETcc/Jcc), or the immediate of ++/--.
// Level 1 binds tightest; level 11 marks the postfix forms; the level-2 rows
// + - ~ ! also serve as prefix operators.

#include <cstdint>

struct OperatorRow {
    char first;
    char second;  // '@': one-character operator
    uint32_t value;
    int32_t level;
};

inline constexpr OperatorRow kOperatorRows[] = {
    {'+', '+', 0x01, 11},       // add dword [var], 1
    {'-', '-', 0xFF, 11},       // add dword [var], -1
    {'*', '@', 0xC1AF0F, 1},    // 0F AF C1: imul eax, ecx
    {'/', '@', 0xF9F79991, 1},  // 91 99 F7 F9: xchg eax, ecx; cdq; idiv ecx
    {'%', '@', 0xF9F79991, 1},  // the same; the parser adds 92: xchg eax, edx
    {'+', '@', 0xC801, 2},      // 01 C8: add eax, ecx
    {'-', '@', 0xD8F7C829, 2},  // 29 C8 F7 D8: sub eax, ecx; neg eax
    {'<', '<', 0xE0D391, 3},    // 91 D3 E0: xchg eax, ecx; shl eax, cl
    {'>', '>', 0xF8D391, 3},    // 91 D3 F8: xchg eax, ecx; sar eax, cl
    {'<', '=', 0x0E, 4},        // setle
    {'>', '=', 0x0D, 4},        // setge
    {'<', '@', 0x0C, 4},        // setl
    {'>', '@', 0x0F, 4},        // setg
    {'=', '=', 0x04, 5},        // sete
    {'!', '=', 0x05, 5},        // setne
    {'&', '&', 0, 9},           // short-circuit when the operand is 0
    {'|', '|', 1, 10},          // short-circuit when the operand is not 0
    {'&', '@', 0xC821, 6},      // 21 C8: and eax, ecx
    {'^', '@', 0xC831, 7},      // 31 C8: xor eax, ecx
    {'|', '@', 0xC809, 8},      // 09 C8: or eax, ecx
    {'~', '@', 0xD0F7, 2},      // F7 D0: not eax
    {'!', '@', 0x04, 2},        // sete, the operand compared with 0
};

// First row for the character `first` whose second character is `next` or
// which has one character only; null when no row matches.
inline const OperatorRow* find_operator(int32_t first, int32_t next) {
    for (const OperatorRow& row : kOperatorRows) {
        if (row.first == first && (row.second == next || row.second == '@')) return &row;
    }
    return nullptr;
}
