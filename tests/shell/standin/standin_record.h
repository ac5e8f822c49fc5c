#pragma once
// The stand-in wrapped library ("_vesk.org.dll" built by the tests) records
// every call it receives: the registers and flags at its entry, the stack it
// was entered with, its arguments, and the string of the two text functions.
// The test reads the record through the exported standin_record().

#include <cstdint>

constexpr int kStandinFunctions = 8;
constexpr int kStandinMaxArguments = 6;
constexpr uint32_t kStandinTextCapacity = 65536;

struct StandinCall {
    uint32_t count;
    // At the function's first instruction, as pushad saves them, then the flags.
    uint32_t edi, esi, ebp, esp_inside, ebx, edx, ecx, eax, eflags;
    uint32_t esp;  // the caller's ESP at entry: it points at the return address
    uint32_t return_address;
    uint32_t arguments[kStandinMaxArguments];
};

struct StandinRecord {
    StandinCall calls[kStandinFunctions];  // slot order of the module's exports
    const char* text_pointer;              // string pointer of the last text call
    uint32_t text_length;                  // its length (capped at the capacity - 1)
    char text[kStandinTextCapacity];       // a copy of it, terminated
};

// How each stand-in function is called: its argument count, whether it removes
// its own arguments, and the result it gives for given arguments.
struct StandinSignature {
    const char* name;
    int arguments;
    bool callee_removes;
};

constexpr StandinSignature kStandinSignatures[kStandinFunctions] = {
    {"mciSendCommandA", 4, true}, {"timeBeginPeriod", 1, true}, {"timeGetDevCaps", 2, true},
    {"timeGetTime", 0, true},     {"timeKillEvent", 1, true},   {"timeSetEvent", 5, false},
    {"TextOutDC0", 4, true},      {"GetTextWidth", 1, false},
};

// Result of the untouched functions: a mark of the function and its arguments.
inline uint32_t standin_result(int slot, const uint32_t* arguments, int count) {
    uint32_t result = 0x5A000000u + static_cast<uint32_t>(slot) * 0x10000u;
    for (int i = 0; i < count; ++i) result += arguments[i] * static_cast<uint32_t>(i + 3);
    return result;
}
// Result of the text functions: the length of the string they received.
inline uint32_t standin_text_result(int slot, uint32_t length) {
    return (slot == 6 ? 0x7E000000u : 0x7F000000u) + length;
}

using StandinRecordFunction = StandinRecord* (*)();

// When set, the two text functions first hand their string to the observer,
// on the calling thread (the record above is one for all threads).
using StandinTextObserver = void (*)(int slot, const char* text);
using StandinObserveFunction = void (*)(StandinTextObserver observer);
