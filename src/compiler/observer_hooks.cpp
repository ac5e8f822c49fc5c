// What the compile tells its observer, put into the observer's terms. Called
// only when an observer is set; nothing here changes the compile's state.

#include "compiler/observer_hooks.h"

#include "compiler/compile_observer.h"
#include "compiler/operator_table.h"

namespace {

// The two characters of the two-character operator the lexer read: the one
// row with a second character that carries the token's value and level.
void spell_operator(const CompilerState& s, char* spelling) {
    for (const OperatorRow& row : kOperatorRows) {
        // The value alone is not enough: ++ and || both carry 1, and only the level tells them
        // apart. Without a match the spelling stays as the caller set it.
        if (row.second != '@' && static_cast<int32_t>(row.value) == s.lexer.value &&
            row.level == s.lexer.level) {
            spelling[0] = row.first;
            spelling[1] = row.second;
            return;
        }
    }
}

bool in_block(const uint8_t* p, const uint8_t* begin, const uint8_t* end) {
    // `end` is included because a reader that has run out of input stands one past the last byte.
    return p >= begin && p <= end;
}

}  // namespace

const uint8_t* reader_position(const CompilerState& s) {
    // The source reader keeps `where` apart from pos, since at the end of the input pos no longer
    // moves and pos - 1 would name the last character again.
    return s.reader.in_macro ? s.names.pool + s.reader.macro_pos - 1 : s.reader.where;
}

void observe_token(const CompilerState& s) {
    // Zeroed so that the fields a kind does not use are 0, such as the second spelling character
    // of a one-character token.
    ObservedToken t = {};
    t.where = s.lexer.where;
    t.from_macro = s.reader.in_macro;
    t.code_offset = s.code.pos;
    if (s.lexer.token == kTokEnd) {
        t.kind = ObservedToken::kEnd;
    } else if (s.lexer.token == kTokNumber) {
        t.kind = ObservedToken::kNumber;
        t.value = s.lexer.value;
    } else if (s.lexer.token == kTokTwoChar) {
        t.kind = ObservedToken::kOperator;
        spell_operator(s, t.spelling);
    } else if (s.lexer.token < kTokInt) {
        // The end, number and two-character tokens are dealt with above, so a token below kTokInt
        // here is the character's own code.
        t.kind = ObservedToken::kCharacter;
        t.spelling[0] = static_cast<char>(s.lexer.token);
    } else {
        t.kind = is_name_token(s.lexer.token) ? ObservedToken::kName : ObservedToken::kKeyword;
        // Points into the pool, where a space and not a terminator follows the word, so the length
        // has to go with it.
        t.name = reinterpret_cast<const char*>(s.names.pool + s.lexer.last_name);
        t.name_length = s.lexer.last_name_length;
    }
    s.observer->token(t);
}

void observe_string_literal(const CompilerState& s, const uint8_t* opened, const uint8_t* first) {
    const uint8_t* end = reader_position(s);
    const uint8_t* pool_end = s.names.pool + s.names.capacity;
    // A literal can begin in a macro body and end in the source, or the reverse; subtracting
    // pointers into different blocks would give no length.
    const bool same_block =
        (in_block(first, s.reader.source, s.reader.end) &&
         in_block(end, s.reader.source, s.reader.end)) ||
        (in_block(first, s.names.pool, pool_end) && in_block(end, s.names.pool, pool_end));
    // The length is that of the text as spelled, not of the characters it yields: a\n counts 3. An
    // empty literal gives a non-null pointer with length 0, unlike the null for text that is not
    // in one piece.
    if (same_block && end >= first)
        s.observer->string_literal(first, static_cast<uint32_t>(end - first), opened);
    else
        s.observer->string_literal(nullptr, 0, opened);
}

void observe_declared(const CompilerState& s, uint32_t p, SlotKind kind, const uint8_t* where) {
    // Indexed by SlotKind; only the kinds a declaration gives are ever asked for.
    static const ObservedDeclaration kByKind[] = {
        ObservedDeclaration::kFunction,  ObservedDeclaration::kMacro,
        ObservedDeclaration::kParameter, ObservedDeclaration::kLocal,
        ObservedDeclaration::kGlobal,    ObservedDeclaration::kFunction,
        ObservedDeclaration::kFunction,
    };
    // Works only while kSlotExternal is the last kind: one added after it would pass this check
    // and index past the table.
    static_assert(sizeof kByKind / sizeof kByKind[0] == kSlotExternal + 1, "one per slot kind");
    s.observer->declared(kByKind[kind], slot_name(s, p),
                         static_cast<uint32_t>(slot_name_length(s, p)), where);
}

// The slot's kind is not checked, so the caller must already know that `p` names a function.
void observe_function_value(const CompilerState& s, uint32_t p, const uint8_t* where) {
    s.observer->function_value(slot_name(s, p), static_cast<uint32_t>(slot_name_length(s, p)),
                               where);
}
