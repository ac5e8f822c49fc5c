#pragma once
// The operators the lexer knows, each with its precedence level and the code
// the expression parser emits for it: an opcode word (bytes low first), a
// condition code (low four bits of SETcc/Jcc), or the immediate of ++/--.

#include <cstdint>

// Precedence levels of the operator tokens, 1 binding tightest. Every token
// that is no operator has kLevelNone; the kLevelAdditive rows + - ~ ! also
// serve as prefix operators.
enum Level : int32_t {
    kLevelNone = 0,
    kLevelMultiplicative = 1,  // * / %
    kLevelAdditive = 2,        // + -
    kLevelShift = 3,           // << >>
    kLevelCompare = 4,         // < <= > >=
    kLevelEquality = 5,        // == !=
    kLevelBitAnd = 6,          // &
    kLevelBitXor = 7,          // ^
    kLevelBitOr = 8,           // |
    kLevelLogicalAnd = 9,      // &&
    kLevelLogicalOr = 10,      // ||
    kLevelPostfix = 11,        // ++ -- after a variable
};
// A whole expression: every binary level.
constexpr int32_t kLevelExpression = kLevelLogicalOr;

struct OperatorRow {
    char first;
    char second;  // '@': one-character operator
    uint32_t value;
    Level level;
};

inline constexpr OperatorRow kOperatorRows[] = {
    {'+', '+', 0x01, kLevelPostfix},               // add dword [var], 1
    {'-', '-', 0xFF, kLevelPostfix},               // add dword [var], -1
    {'*', '@', 0xC1AF0F, kLevelMultiplicative},    // 0F AF C1: imul eax, ecx
    {'/', '@', 0xF9F79991, kLevelMultiplicative},  // 91 99 F7 F9: xchg eax, ecx; cdq; idiv ecx
    {'%', '@', 0xF9F79991, kLevelMultiplicative},  // the same; the parser adds 92: xchg eax, edx
    {'+', '@', 0xC801, kLevelAdditive},            // 01 C8: add eax, ecx
    {'-', '@', 0xD8F7C829, kLevelAdditive},        // 29 C8 F7 D8: sub eax, ecx; neg eax
    {'<', '<', 0xE0D391, kLevelShift},             // 91 D3 E0: xchg eax, ecx; shl eax, cl
    {'>', '>', 0xF8D391, kLevelShift},             // 91 D3 F8: xchg eax, ecx; sar eax, cl
    {'<', '=', 0x0E, kLevelCompare},               // setle
    {'>', '=', 0x0D, kLevelCompare},               // setge
    {'<', '@', 0x0C, kLevelCompare},               // setl
    {'>', '@', 0x0F, kLevelCompare},               // setg
    {'=', '=', 0x04, kLevelEquality},              // sete
    {'!', '=', 0x05, kLevelEquality},              // setne
    {'&', '&', 0, kLevelLogicalAnd},               // short-circuit when the operand is 0
    {'|', '|', 1, kLevelLogicalOr},                // short-circuit when the operand is not 0
    {'&', '@', 0xC821, kLevelBitAnd},              // 21 C8: and eax, ecx
    {'^', '@', 0xC831, kLevelBitXor},              // 31 C8: xor eax, ecx
    {'|', '@', 0xC809, kLevelBitOr},               // 09 C8: or eax, ecx
    {'~', '@', 0xD0F7, kLevelAdditive},            // F7 D0: not eax
    {'!', '@', 0x04, kLevelAdditive},              // sete, the operand compared with 0
};

constexpr int kOperatorRowCount = sizeof kOperatorRows / sizeof kOperatorRows[0];

// The rows of each first character, in table order: for a character its
// first row + 1 (0: none), for a row the next row + 1 with the same first
// character.
struct OperatorIndex {
    uint8_t first[256];
    uint8_t next[kOperatorRowCount];
};
constexpr OperatorIndex make_operator_index() {
    OperatorIndex index{};
    for (int i = kOperatorRowCount - 1; i >= 0; --i) {
        const uint8_t c = static_cast<uint8_t>(kOperatorRows[i].first);
        index.next[i] = index.first[c];
        index.first[c] = static_cast<uint8_t>(i + 1);
    }
    return index;
}
inline constexpr OperatorIndex kOperatorIndex = make_operator_index();

// First row for the character `first` whose second character is `next` or
// which has one character only; null when no row matches.
inline const OperatorRow* find_operator(int32_t first, int32_t next) {
    if (static_cast<uint32_t>(first) > 255) return nullptr;
    for (uint8_t i = kOperatorIndex.first[first]; i != 0; i = kOperatorIndex.next[i - 1]) {
        const OperatorRow& row = kOperatorRows[i - 1];
        if (row.second == next || row.second == '@') return &row;
    }
    return nullptr;
}
