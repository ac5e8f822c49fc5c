#pragma once
// What a fault of confined code means. The checks of confined code end in a
// UD2 after a short jump over it; the bytes before it tell which check it was.

#include <cstdint>

class ScriptCompiler;

// Codes of a confined script's faults beside the system's own.
constexpr uint32_t kFaultRanTooLong = 0xE05C0001u;  // the call's steps are spent
constexpr uint32_t kFaultNotAnEntry = 0xE05C0002u;  // a computed call to no function's entry
constexpr uint32_t kFaultStackSpent = 0xC00000FDu;  // the stack zone is spent (a stack overflow)

// The code to report for a fault with `code` at `address`: one of the above
// for a trap of a confined compile, else `code` itself.
uint32_t confined_fault_code(const ScriptCompiler& compiler, uint32_t code, uintptr_t address);
// A few words for the codes above ("the script ran too long", ...), or null.
const char* confined_fault_text(uint32_t code);
