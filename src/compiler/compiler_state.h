#pragma once
// Working state of one compile, shared by the reader and lexer, the emitters,
// the expression and statement parsers, the external resolver and the symbol
// tables. Private to the compiler; tests include it to drive the pieces alone.
//
// Everything is kept as offsets into the four temporary areas, never as
// addresses, so the emitted bytes do not depend on where the heap put them.

#include <cstdint>

#include "compiler/compile_observer.h"
#include "compiler/script_compiler.h"

// Token codes. Characters stand for themselves (0..255); identifiers are
// 256 + 8 * p, where p is the pool offset of the space before the name's first
// occurrence, so they are always above kTokDefine.
enum : int32_t {
    kTokEnd = -1,
    kTokTwoChar = 1,
    kTokNumber = 2,
    kTokInt = 256,
    kTokIf = 288,
    kTokElse = 312,
    kTokWhile = 352,
    kTokBreak = 400,
    kTokReturn = 448,
    kTokFor = 504,
    kTokDefine = 536,
};

// What a name stands for. Kept beside each slot so that no decision depends on
// the magnitude of an address.
enum SlotKind : uint8_t {
    kSlotUnknown = 0,  // read, but neither declared, defined nor found outside
    kSlotMacro,        // word 1: pool offset of the body
    kSlotParameter,    // value: frame offset 8, 12, ...
    kSlotLocal,        // value: frame offset -4, -8, ...
    kSlotGlobal,       // value: offset in the data area
    kSlotFunction,     // value: offset in the code area
    kSlotExternal,     // value: 32-bit routine address; word 1: who removes the arguments
};

// Flag bits stored above the kind.
enum : uint8_t {
    kSlotKindMask = 0x07,
    kSlotIsName = 0x08,          // the lexer gave out this slot for an identifier
    kSlotCalledForward = 0x10,   // called before the function was defined
    kSlotUsedUndeclared = 0x20,  // accessed as a variable while nothing was declared
};

// Word 1 of an external's slot: who removes the arguments.
enum : uint32_t { kCallerRemoves = 2, kCalleeRemoves = 6 };

// The keyword list that starts the name pool.
constexpr char kKeywordList[] = " int if else while break return for define      ";
constexpr uint32_t kKeywordListLength = 48;
static_assert(sizeof(kKeywordList) == kKeywordListLength + 1, "keyword list is 48 characters");

// The head of the code area: data pointer (4 bytes), then the base routine.
constexpr uint32_t kBaseRoutineOffset = 4;
constexpr uint32_t kCodeStart = 14;

struct CompilerState {
    ScriptCompiler* owner;
    CompileObserver* observer;  // null unless someone listens (observer_hooks.h)
    uint32_t area_size;         // bytes of each area

    // The character being read: from the source, or from a macro body in the
    // name pool while one is expanded.
    struct Reader {
        const uint8_t* source;
        const uint8_t* pos;  // next source byte
        const uint8_t* end;
        const uint8_t* where;  // source byte the current character stands for
        int32_t current;       // 0..255, or -1 past the end
        bool in_macro;
        uint32_t macro_pos;   // pool offset of the next body byte
        uint32_t macro_slot;  // pool offset of the macro being expanded
        int32_t macro_saved_char;
        const uint8_t* macro_where;
    } reader;

    // The current token.
    struct Lexer {
        int32_t token;
        int32_t value;  // of a number or an operator
        int32_t level;  // of an operator, else kLevelNone
        const uint8_t* where;
        uint32_t last_name;  // pool offset of the text of the identifier read last
        uint32_t last_name_length;
    } lexer;

    // Names: the pool of their texts, the hash from a text to its first
    // occurrence, and per pool offset a slot (two words) and a kind byte
    // (name_table.h says which of them are valid when).
    struct Names {
        uint8_t* pool;
        uint32_t pool_end;    // next free pool byte
        uint32_t capacity;    // pool bytes taken; slots and kind bytes cover as many offsets
        uint8_t* slots;       // slot of pool offset p at byte 8 * slot_index(p)
        uint32_t slot_limit;  // highest pool offset whose slot fits in the slot area
        uint8_t* info;        // kind and flags, by slot_index
        // Source offset of the first use of a name accessed while undeclared;
        // read only under kSlotUsedUndeclared.
        uint32_t* first_undeclared_use;
        struct HashEntry {
            uint32_t word;  // pool offset + 1 of a word's first occurrence, 0 = empty
            uint32_t hash;  // of the word's text
        } * hash;
        uint32_t hash_mask;      // entries in use - 1
        uint32_t hash_capacity;  // entries it may grow to: twice the words that can have slots
        uint32_t words;          // recorded in the hash
        // The words recorded, in pool order (the order they were recorded in).
        HashEntry* word_list;
    } names;

    // The code and data areas: bytes, the next free offset and the bytes taken
    // so far (work_areas.h).
    struct Area {
        uint8_t* bytes;
        uint32_t pos;
        uint32_t capacity;
    } code, data;

    // The function being compiled.
    struct Parser {
        int32_t frame_size;
        uint32_t return_chain;
        int depth;  // parser frames on the stack
        // Bytes the expressions hold on the stack now, and the most they held
        // in the function so far (confined_emitter.h).
        uint32_t stack_depth;
        uint32_t stack_most;
    } parser;

    // The first error; nothing after it is trusted.
    struct Diagnostics {
        bool failed;
        const uint8_t* where;
        char text[128];
    } diag;
};

// The most code a compile may emit: the area for plain code; six times it
// for confined code, whose forms take up to 5.6 times the bytes of the plain
// ones (a function's entry and exit), so that a script that fits as plain
// code fits confined too.
constexpr uint32_t kConfinedCodeFactor = 6;
inline uint32_t code_limit(const CompilerState& s) {
    return s.owner->confined ? kConfinedCodeFactor * s.area_size : s.area_size;
}

// --- slots ---
// The first occurrences of two words lie at least two pool bytes apart (a
// space, then at least one character), so half the pool offset numbers the
// slots, kind bytes and first-use offsets without two words sharing one.
inline uint32_t slot_index(uint32_t p) {
    return p / 2;
}
inline int32_t& slot_value(CompilerState& s, uint32_t p) {
    return *reinterpret_cast<int32_t*>(s.names.slots + 8 * slot_index(p));
}
// Word 1 means what the slot's kind says; each use has its own accessor.
inline uint32_t& slot_word1(CompilerState& s, uint32_t p) {
    return *reinterpret_cast<uint32_t*>(s.names.slots + 8 * slot_index(p) + 4);
}
// Head of the chain of calls waiting for the function's definition (a name of
// any kind but macro and external), 0 for none.
inline uint32_t& forward_chain(CompilerState& s, uint32_t p) {
    return slot_word1(s, p);
}
// Pool offset of a macro's body.
inline uint32_t& macro_body(CompilerState& s, uint32_t p) {
    return slot_word1(s, p);
}
// Who removes an external's arguments: kCallerRemoves or kCalleeRemoves.
inline uint32_t& external_cleanup(CompilerState& s, uint32_t p) {
    return slot_word1(s, p);
}
inline uint8_t& slot_flags(CompilerState& s, uint32_t p) {
    return s.names.info[slot_index(p)];
}
inline SlotKind slot_kind(const CompilerState& s, uint32_t p) {
    return static_cast<SlotKind>(s.names.info[slot_index(p)] & kSlotKindMask);
}
inline void set_slot_kind(CompilerState& s, uint32_t p, SlotKind kind) {
    uint8_t& info = s.names.info[slot_index(p)];
    info = static_cast<uint8_t>((info & ~kSlotKindMask) | kind);
}
inline uint32_t& first_undeclared_use(CompilerState& s, uint32_t p) {
    return s.names.first_undeclared_use[slot_index(p)];
}
// Calls of a name compiled before its definition wait in its forward chain. A
// declaration of the same name as a variable meanwhile (names have no scopes)
// leaves the chain there for the definition that comes later.
inline bool has_waiting_calls(CompilerState& s, uint32_t p) {
    switch (slot_kind(s, p)) {
        case kSlotUnknown:
        case kSlotParameter:
        case kSlotLocal:
        case kSlotGlobal:
            return forward_chain(s, p) != 0;
        default:
            return false;
    }
}
inline bool is_name_token(int32_t token) {
    return token > kTokDefine;
}
inline uint32_t token_slot(int32_t token) {
    return static_cast<uint32_t>(token - 256) / 8;
}
// Text of the name whose slot is p: it starts after the space at p.
inline const char* slot_name(const CompilerState& s, uint32_t p) {
    return reinterpret_cast<const char*>(s.names.pool + p + 1);
}
inline int slot_name_length(const CompilerState& s, uint32_t p) {
    const uint8_t* text = s.names.pool + p + 1;
    int n = 0;
    while (p + 1 + n < s.names.capacity && text[n] != ' ' && text[n] != 0) ++n;
    return n;
}
