// Expressions: operands with their call suffix, and binary operators by
// precedence level. Code is emitted while parsing; every expression leaves its
// value in EAX.

#include <cstring>

#include "compiler/confined_emitter.h"
#include "compiler/emitter.h"
#include "compiler/errors.h"
#include "compiler/externals.h"
#include "compiler/lexer.h"
#include "compiler/observer_hooks.h"
#include "compiler/opcodes.h"
#include "compiler/operator_table.h"
#include "compiler/parser.h"
#include "compiler/work_areas.h"

namespace {

// What a "(" after an operand would call.
enum class CallTarget { kComputed, kSlot, kNone };

// Expands to the precision and pointer of one "%.*s", in that order, because pool names are not
// NUL-terminated. It needs the state to be called `s` where it is used.
#define NAME_ARGS(p) slot_name_length(s, p), slot_name(s, p)

// The additive-level operators + - ~ ! double as prefix operators.
bool token_is_prefix_operator(const CompilerState& s) {
    return s.lexer.level == kLevelAdditive && s.lexer.token != kTokTwoChar;
}

// True when the last byte before `at`, blanks and line ends aside, is ']'.
bool follows_closing_bracket(const CompilerState& s, const uint8_t* at) {
    const uint8_t* p = at;
    while (p > s.reader.source && (p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\r' || p[-1] == '\n'))
        --p;
    return p > s.reader.source && p[-1] == ']';
}

// string_literal -> '"' chars '"'   (the lexer left the first char current)
void parse_string_literal(CompilerState& s) {
    const uint8_t* opened = s.lexer.where;
    const uint8_t* first = observed(s) ? reader_position(s) : nullptr;
    if (confined(s)) {
        emit_confined_literal(s, s.data.pos);
    } else {
        emit_base_call(s);
        emit(s, kMovEaxEbx);
        emit_op_imm32(s, kAddEaxImm, s.data.pos);
    }
    // The characters and the terminator must fit in the area; the data
    // block grows under them as they come.
    const uint32_t room = s.area_size - s.data.pos;
    uint32_t length = 0;
    LiteralEnd end;
    for (;;) {
        // Up to the end of the block, or up to the area's last byte but one.
        const uint32_t taken = s.data.capacity - s.data.pos;
        const bool block_ends_first = taken < room;
        const uint32_t capacity = block_ends_first ? taken : room > 0 ? room - 1 : 0;
        uint32_t more = 0;
        end = read_literal(s, s.data.bytes + s.data.pos + length, capacity - length,
                           block_ends_first, &more);
        length += more;
        if (s.diag.failed) return;
        if (end != LiteralEnd::kFull || !block_ends_first) break;
        if (!grow_data(s, s.data.pos + length + 1)) return;
    }
    if (end == LiteralEnd::kOpen) {
        fail(s, opened, "unterminated string literal");
        return;
    }
    if (end == LiteralEnd::kFull || room == 0) {
        fail(s, opened, "the data area is full (%u bytes)", s.area_size);
        return;
    }
    // The terminator and zeros up to the next multiple of 4 above it (the
    // area's size is one, so they fit).
    const uint32_t at = s.data.pos + length;
    const uint32_t next = (at + 4) & ~3u;
    if (!data_fits(s, next)) return;
    std::memset(s.data.bytes + at, 0, next - at);
    s.data.pos = next;
    if (observed(s)) observe_string_literal(s, opened, first);
    read_char(s);  // past the closing quote
    next_token(s);
}

// A variable access needs a name that is a variable; a function allows the
// forms that only read it or take its address.
bool check_variable(CompilerState& s, uint32_t p, const uint8_t* where, bool writes) {
    // Reports the error itself when it returns false, so callers just return. `writes` covers both
    // assignment and the postfix operators.
    switch (slot_kind(s, p)) {
        case kSlotParameter:
        case kSlotLocal:
        case kSlotGlobal:
            return true;
        case kSlotFunction:
            if (!writes) return true;
            fail(s, where, "cannot assign to function '%.*s'", NAME_ARGS(p));
            return false;
        case kSlotExternal:
            fail(s, where, "external function '%.*s' can only be called", NAME_ARGS(p));
            return false;
        case kSlotUnknown:
            // Addressed as the frame's offset 0. Unless a declaration follows
            // (refused there, since these accesses would stay wrong), the name
            // ends up among the undefined names and the script is never run.
            if (!(slot_flags(s, p) & kSlotUsedUndeclared)) {
                // The flag guards the offset: only the first use is recorded, and later ones leave
                // it alone.
                slot_flags(s, p) |= kSlotUsedUndeclared;
                first_undeclared_use(s, p) = static_cast<uint32_t>(where - s.reader.source);
            }
            return true;
        default:
            fail(s, where, "'%.*s' is not declared", NAME_ARGS(p));
            return false;
    }
}

// pointer_form -> '*' '(' type '*' ')' operand ['=' expr]
//               | '*' '(' type '(' '*' ')' '(' ')' ')' operand
// The punctuation is skipped by position, as it stands.
void parse_pointer_form(CompilerState& s) {
    DepthGuard guard(s);
    const uint8_t* opened = s.lexer.where;
    skip_token(s, "'(' after '*'", opened);
    const int32_t type = s.lexer.token;
    skip_token(s, "a type name in the cast", opened);
    skip_token(s, "'*' or '(' in the cast", opened);
    const bool function_pointer = s.lexer.token == '*';
    if (function_pointer) {
        static const char* const kFunctionPointerType[] = {
            "'*' in the function pointer type", "')' in the function pointer type",
            "'(' in the function pointer type", "')' in the function pointer type"};
        for (const char* part : kFunctionPointerType) skip_token(s, part, opened);
    }
    skip_token(s, "')' to close the cast", opened);
    if (s.diag.failed) return;
    parse_unary(s, false);
    const int width = function_pointer ? 0 : type == kTokInt ? 4 : 1;
    if (s.lexer.token == '=') {
        next_token(s);
        emit(s, kPushEax);
        note_stack_push(s, 4);
        parse_expression(s);
        emit(s, kPopEcx);
        note_stack_pop(s, 4);
        if (confined(s))
            emit_confined_store(s, type == kTokInt ? 4 : 1);
        else
            emit(s, type == kTokInt ? kMovMemEcxEax : kMovMemEcxAl);
    } else if (width != 0 && confined(s)) {
        emit_confined_load(s, width);
    } else if (width == 4) {
        emit(s, kMovEaxMemEax);
        emit_byte(s, 0x00);
    } else if (width == 1) {
        emit(s, kMovsxEaxByteMemEax);
        emit_byte(s, 0x00);
    }
}

// call_suffix -> '(' [expr {',' expr}] ')'
void parse_call(CompilerState& s, CallTarget target, uint32_t p) {
    DepthGuard guard(s);
    const uint8_t* opened = s.lexer.where;
    if (target == CallTarget::kSlot) {
        switch (slot_kind(s, p)) {
            case kSlotFunction:
            case kSlotExternal:
            case kSlotUnknown:
                break;
            default:
                fail(s, opened,
                     "'%.*s' is a variable, not a function; call through it as (%.*s)(...)",
                     NAME_ARGS(p), NAME_ARGS(p));
                return;
        }
    }
    if (target == CallTarget::kComputed) {
        emit(s, kPushEax);
        note_stack_push(s, 4);
    }
    emit(s, kSubEspImm);
    const uint32_t size_field = s.code.pos;
    emit_u32(s, 0);
    // The arguments' area is held while they are computed: what they hold
    // beyond it is measured from here and the area added once its size is known.
    const uint32_t outer_most = s.parser.stack_most;
    s.parser.stack_most = s.parser.stack_depth;
    next_token(s);
    uint32_t count = 0;
    while (s.lexer.token != ')') {
        if (s.lexer.token == kTokEnd) {
            fail(s, s.lexer.where, "expected ')' to close the argument list opened on line %d",
                 line_of(s, opened));
            return;
        }
        parse_expression(s);
        emit(s, kMovEspDispEax);
        emit_u32(s, 4 * count);
        ++count;
        if (s.lexer.token == ',') next_token(s);
    }
    next_token(s);
    if (s.diag.failed) return;
    const uint32_t size = 4 * count;
    write_u32(s, size_field, size);
    const uint32_t inner_most = s.parser.stack_most + size;
    s.parser.stack_most = inner_most > outer_most ? inner_most : outer_most;

    uint32_t removes = size;
    if (target == CallTarget::kComputed) {
        if (confined(s))
            emit_confined_computed_call(s, size);
        else
            emit_op_imm32(s, kCallEspDisp, size);
        note_stack_pop(s, 4);
        removes = size + 4;
    } else {
        switch (slot_kind(s, p)) {
            case kSlotFunction: {
                uint32_t at = s.code.pos;
                emit_op_imm32(s, kCallRel, static_cast<uint32_t>(slot_value(s, p)) - at - 5);
                break;
            }
            case kSlotExternal:
                emit_load_const(s, static_cast<uint32_t>(slot_value(s, p)));
                emit(s, kCallEax);
                if (external_cleanup(s, p) == kCalleeRemoves) removes = 0;
                break;
            default: {  // not defined yet: the call joins the name's chain
                emit(s, kCallRel);
                const uint32_t field = s.code.pos;
                emit_u32(s, forward_chain(s, p));
                if (!s.diag.failed) {
                    forward_chain(s, p) = field;
                    slot_flags(s, p) |= kSlotCalledForward;
                }
                break;
            }
        }
    }
    if (removes != 0) emit_op_imm32(s, kAddEspImm, removes);
}

// name_operand -> name ['=' expr | '++' | '--'] [call_suffix]
void parse_name(CompilerState& s, bool assign) {
    DepthGuard guard(s);
    const uint8_t* where = s.lexer.where;
    const uint32_t p = token_slot(s.lexer.token);
    next_token(s);
    if (s.diag.failed) return;
    if (slot_kind(s, p) == kSlotUnknown) {
        bool callee_removes = false;
        uint32_t address = resolve_external(s, p, &callee_removes, where);
        if (address != 0 && forward_chain(s, p) == 0) {
            set_slot_kind(s, p, kSlotExternal);
            slot_value(s, p) = static_cast<int32_t>(address);
            external_cleanup(s, p) = callee_removes ? kCalleeRemoves : kCallerRemoves;
        }
    }
    if (s.lexer.token == '=' && assign) {
        if (!check_variable(s, p, where, true)) return;
        next_token(s);
        parse_expression(s);
        emit_var_access(s, kAccessStore, slot_kind(s, p), slot_value(s, p));
    } else if (s.lexer.token != '(') {
        const bool increments = s.lexer.level == kLevelPostfix;
        if (!check_variable(s, p, where, increments)) return;
        if (observed(s) && slot_kind(s, p) == kSlotFunction) observe_function_value(s, p, where);
        emit_var_access(s, kAccessLoad, slot_kind(s, p), slot_value(s, p));
        if (increments) {
            emit_var_access(s, kAccessAdd, slot_kind(s, p), slot_value(s, p));
            emit_byte(s, static_cast<uint8_t>(s.lexer.value));
            next_token(s);
        }
    }
    if (s.lexer.token == '(') parse_call(s, CallTarget::kSlot, p);
}

}  // namespace

void skip_token(CompilerState& s, const char* expected, const uint8_t* opened) {
    // Returning at once lets callers chain several skips and test for failure once at the end.
    if (s.diag.failed) return;
    if (s.lexer.token == kTokEnd) {
        if (opened)
            fail(s, s.lexer.where,
                 "expected %s (statement begun on line %d), found the end of input", expected,
                 line_of(s, opened));
        else
            fail(s, s.lexer.where, "expected %s, found the end of input", expected);
        return;
    }
    if (observed(s)) s.observer->skipped(expected);
    next_token(s);
}

// operand -> string | number | ('+'|'-'|'~'|'!') operand | '(' expr ')'
//          | pointer_form | '&' name | name_operand,  then [call_suffix]
void parse_unary(CompilerState& s, bool assign) {
    DepthGuard guard(s);
    if (s.diag.failed) return;
    const int32_t token = s.lexer.token;
    const uint8_t* where = s.lexer.where;
    CallTarget target = CallTarget::kComputed;
    if (is_name_token(token)) {  // most operands are, so they are looked for first
        parse_name(s, assign);
        return;
    }
    if (token == '"') {
        parse_string_literal(s);
    } else if (token == kTokNumber) {
        const uint32_t value = static_cast<uint32_t>(s.lexer.value);
        next_token(s);
        emit_load_const(s, value);
    } else if (token_is_prefix_operator(s)) {
        const uint32_t code = static_cast<uint32_t>(s.lexer.value);
        next_token(s);
        parse_unary(s, false);
        emit_op_imm32(s, kMovEcxImm, 0);
        if (token == '!')
            emit_compare(s, code);
        else
            emit(s, code);
    } else if (token == '(') {
        next_token(s);
        parse_expression(s);
        if (!s.diag.failed && s.lexer.token == kTokEnd)
            fail(s, s.lexer.where, "expected ')' to close '(' opened on line %d",
                 line_of(s, where));
        skip_token(s, "')' to close '('", where);
    } else if (token == '*') {
        next_token(s);
        parse_pointer_form(s);
    } else if (token == '&') {
        next_token(s);
        if (!is_name_token(s.lexer.token)) {
            // `p[0] & 0xff`: the statement ended at '[', its rest was skipped
            // up to the '&', which then stands where an operand begins.
            if (follows_closing_bracket(s, where))
                fail(s, where,
                     "the language has no indexing 'p[i]': the '&' after it is read as an "
                     "address and wants a name");
            else
                fail(s, s.lexer.where, "expected a name after '&'");
            return;
        }
        const uint32_t p = token_slot(s.lexer.token);
        if (slot_kind(s, p) == kSlotUnknown) {
            fail(s, s.lexer.where, "'&%.*s' needs '%.*s' declared or defined before this point",
                 NAME_ARGS(p), NAME_ARGS(p));
            return;
        }
        if (!check_variable(s, p, s.lexer.where, false)) return;
        emit_var_access(s, kAccessAddress, slot_kind(s, p), slot_value(s, p));
        next_token(s);
    } else {
        if (token == kTokEnd)
            fail(s, where, "expected an expression, found the end of input");
        else if (token >= kTokInt)
            fail(s, where, "expected an expression, found the keyword '%.*s'",
                 slot_name_length(s, token_slot(token)), slot_name(s, token_slot(token)));
        else if (token == kTokTwoChar)
            fail(s, where, "expected an expression, found an operator");
        else if (token >= 33 && token < 127)
            fail(s, where, "expected an expression, found '%c'", static_cast<char>(token));
        else
            fail(s, where, "expected an expression, found the byte 0x%02X",
                 static_cast<unsigned>(token));
        return;
    }
    if (s.lexer.token == '(' && !s.diag.failed) parse_call(s, target, 0);
}

// expr_L -> expr_(L-1) { op_L expr_(L-1) }   for L = 1 .. max_level,
// with operand at the bottom. Within a level the operators are left
// associative; && and || share one exit chain per level run.
void parse_binary(CompilerState& s, int max_level) {
    DepthGuard guard(s);
    parse_unary(s, true);
    while (!s.diag.failed) {
        const int32_t level = s.lexer.level;
        if (level == kLevelNone || level > max_level) return;
        if (level == kLevelAdditive && (s.lexer.token == '~' || s.lexer.token == '!')) {
            fail(s, s.lexer.where, "'%c' cannot stand between two operands",
                 static_cast<char>(s.lexer.token));
            return;
        }
        const uint32_t code = static_cast<uint32_t>(s.lexer.value);
        if (level == kLevelLogicalAnd || level == kLevelLogicalOr) {
            uint32_t chain = 0;
            while (s.lexer.level == level && !s.diag.failed) {
                chain = emit_branch(s, static_cast<int>(code), chain);
                next_token(s);
                parse_binary(s, level - 1);
            }
            const uint32_t last = emit_branch(s, static_cast<int>(code), chain);
            emit_load_const(s, code ^ 1);
            emit_jump_over(s, 5);  // the B8 imm32 of the other result
            patch_chain(s, last);
            emit_load_const(s, code);
            continue;
        }
        const bool remainder = s.lexer.token == '%';
        next_token(s);
        emit(s, kPushEax);
        note_stack_push(s, 4);
        parse_binary(s, level - 1);
        emit(s, kPopEcx);
        note_stack_pop(s, 4);
        if (level == kLevelCompare || level == kLevelEquality) {
            emit_compare(s, code);
        } else {
            emit(s, code);
            if (remainder) emit(s, kXchgEaxEdx);
        }
    }
}

void parse_expression(CompilerState& s) {
    // Assignment has no level of its own here: parse_name and parse_pointer_form take the "="
    // while reading the left operand.
    parse_binary(s, kLevelExpression);
}
