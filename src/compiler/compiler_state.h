#pragma once
// Working state of one compile, shared by the reader and lexer, the emitters,
// the expression and statement parsers, the external resolver and the symbol
// tables. Private to the compiler; tests include it to drive the pieces alone.
//
// Everything is kept as offsets into the four temporary areas, never as
// addresses, so the emitted bytes do not depend on where the heap put them.

#include <cstdint>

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
    kSlotExternal,     // value: 32-bit routine address; word 1: 2 or 6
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

// Deepest nesting of the recursive parser functions. Every recursive path
// passes only through guarded functions, so the depth counts parser frames.
// Measured: about 320 bytes a frame in the sanitizer build, under 100 in the
// module, so the deepest compile takes at most 128 KB of stack, half of the
// quarter of the loading thread's 1 MB it may use. In script terms: 400
// nested blocks, statements or unary operators, 200 nested parentheses or
// casts, 100 nested calls.
constexpr int kMaxParseDepth = 400;

struct CompilerState {
    ScriptCompiler* owner;
    uint32_t area_size;

    // The four areas.
    uint8_t* name_pool;
    uint8_t* data_area;
    uint8_t* code_area;
    uint8_t* slot_area;  // slot of pool offset p at byte 256 + 8 * p
    uint32_t pool_end;   // next free pool byte
    uint32_t data_pos;
    uint32_t code_pos;
    uint32_t slot_limit;  // highest pool offset whose slot fits in the slot area

    // Index block: a kind byte per slot, the source offset of the first use
    // of a name accessed while undeclared (read only under that flag), and
    // the word hash.
    uint8_t* slot_info;
    uint32_t* first_undeclared_use;
    uint32_t* word_hash;  // pool offset + 1 of a word's first occurrence, 0 = empty
    uint32_t word_hash_mask;

    // Reader.
    const uint8_t* source;
    const uint8_t* source_pos;
    const uint8_t* source_end;
    const uint8_t* current_where;  // source byte the current character stands for
    int32_t current_char;
    bool in_macro;
    uint32_t macro_pos;   // pool offset of the next body byte
    uint32_t macro_slot;  // pool offset of the macro being expanded
    int32_t macro_saved_char;
    const uint8_t* macro_where;

    // Lexer.
    int32_t token;
    int32_t token_value;
    int32_t token_level;
    const uint8_t* token_where;
    uint32_t last_name;  // pool offset of the text of the identifier read last
    uint32_t last_name_length;

    // Parser.
    int32_t frame_size;
    uint32_t return_chain;
    int depth;

    // First error.
    bool failed;
    const uint8_t* error_where;
    char error_text[128];
};

// --- state and diagnostics (script_compiler.cpp) ---
// Keeps the first error only; later calls do nothing. `where` is the source
// byte the error is reported at (its line goes with the message).
void fail(CompilerState& s, const uint8_t* where, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int line_of(const CompilerState& s, const uint8_t* where);

// Sets up the areas of `s` for `source`: allocates and fills the name pool,
// data, code and slot areas and the index. False (and an error) when a block
// cannot be taken. finish_state gives every block back.
bool start_state(CompilerState& s, ScriptCompiler* owner, const char* source, uint32_t length);
void finish_state(CompilerState& s);

// Counts one level of parser recursion for its scope; past the limit the
// compile fails (the caller sees s.failed and returns).
struct DepthGuard {
    CompilerState& s;
    explicit DepthGuard(CompilerState& state) : s(state) {
        if (++s.depth > kMaxParseDepth)
            fail(s, s.token_where, "nesting too deep (more than %d levels)", kMaxParseDepth);
    }
    ~DepthGuard() { --s.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// --- slots ---
inline int32_t& slot_value(CompilerState& s, uint32_t p) {
    return *reinterpret_cast<int32_t*>(s.slot_area + 256 + 8 * p);
}
inline uint32_t& slot_word1(CompilerState& s, uint32_t p) {
    return *reinterpret_cast<uint32_t*>(s.slot_area + 256 + 8 * p + 4);
}
inline SlotKind slot_kind(const CompilerState& s, uint32_t p) {
    return static_cast<SlotKind>(s.slot_info[p] & kSlotKindMask);
}
inline void set_slot_kind(CompilerState& s, uint32_t p, SlotKind kind) {
    s.slot_info[p] = static_cast<uint8_t>((s.slot_info[p] & ~kSlotKindMask) | kind);
}
inline bool is_name_token(int32_t token) {
    return token > kTokDefine;
}
inline uint32_t token_slot(int32_t token) {
    return static_cast<uint32_t>(token - 256) / 8;
}
// Text of the name whose slot is p: it starts after the space at p.
inline const char* slot_name(const CompilerState& s, uint32_t p) {
    return reinterpret_cast<const char*>(s.name_pool + p + 1);
}
int slot_name_length(const CompilerState& s, uint32_t p);

// --- reader and lexer (lexer.cpp) ---
void read_char(CompilerState& s);
void read_escape(CompilerState& s);
void next_token(CompilerState& s);
uint32_t scan_integer(const char* text, uint32_t length);
// Records `length` bytes of pool text at `offset` + 1 as a word whose first
// occurrence is the space at `offset`, unless the word is known already.
void hash_word(CompilerState& s, uint32_t offset, uint32_t length);

// --- emitters (emitter.cpp) ---
bool code_room(CompilerState& s, uint32_t bytes);
void emit(CompilerState& s, uint32_t word);
void emit_byte(CompilerState& s, uint8_t byte);
void emit_u32(CompilerState& s, uint32_t value);
void emit_op_imm32(CompilerState& s, uint32_t word, uint32_t value);
void emit_load_const(CompilerState& s, uint32_t value);
uint32_t emit_jump(CompilerState& s, uint32_t link);
uint32_t emit_branch(CompilerState& s, int taken_when_nonzero, uint32_t link);
void emit_compare(CompilerState& s, uint32_t condition);
void emit_base_call(CompilerState& s);
void emit_jump_back(CompilerState& s, uint32_t target);
// Access codes: 8 load, 6 store, 10 address, 0 add imm8 (caller appends it).
enum : uint32_t { kAccessAdd = 0, kAccessStore = 6, kAccessLoad = 8, kAccessAddress = 10 };
void emit_var_access(CompilerState& s, uint32_t access, SlotKind kind, int32_t value);
void patch_chain(CompilerState& s, uint32_t head);
void write_u32(CompilerState& s, uint32_t offset, uint32_t value);

// --- external names (externals.cpp) ---
uint32_t resolve_external(CompilerState& s, uint32_t slot, bool* callee_removes);

// --- parsers (expressions.cpp, statements.cpp) ---
void parse_expression(CompilerState& s);  // a full expression
void parse_binary(CompilerState& s, int max_level);
void parse_unary(CompilerState& s, bool assign);
void parse_statement(CompilerState& s, uint32_t* exit_chain);
void parse_definitions(CompilerState& s, bool local);
// Advances past a token that stands at a fixed place; fails at the end of input.
void skip_token(CompilerState& s, const char* expected, const uint8_t* opened);

// --- symbol tables (symbol_tables.cpp) ---
struct SymbolCounts {
    uint32_t undefined;
    uint32_t data;
    uint32_t code;
    uint32_t arrays_size;
};
// First pass (block null): counts and gives the size of the block. Second
// pass: fills the block and the owner's three table pointers.
uint32_t collect_symbols(CompilerState& s, uint8_t* block, SymbolCounts& counts,
                         const uint8_t* image);
