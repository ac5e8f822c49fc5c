// Statements, declarations and function definitions: the top of the grammar.

#include "compiler/compiler_state.h"
#include "compiler/opcodes.h"

namespace {

#define NAME_ARGS(p) slot_name_length(s, p), slot_name(s, p)

// Calls of a name compiled before its definition wait in a chain in word 1 of
// its slot. A declaration of the same name as a variable meanwhile (names have
// no scopes) leaves the chain there for the definition that comes later.
bool has_waiting_calls(CompilerState& s, uint32_t p) {
    switch (slot_kind(s, p)) {
        case kSlotUnknown:
        case kSlotParameter:
        case kSlotLocal:
        case kSlotGlobal:
            return slot_word1(s, p) != 0;
        default:
            return false;
    }
}

void declare(CompilerState& s, uint32_t p, SlotKind kind, int32_t value) {
    if (s.slot_info[p] & kSlotUsedUndeclared) {
        fail(s, s.token_where, "'%.*s' is used before its declaration; declare it first",
             NAME_ARGS(p));
        return;
    }
    const bool keep_chain = kind != kSlotFunction && has_waiting_calls(s, p);
    set_slot_kind(s, p, kind);
    slot_value(s, p) = value;
    if (!keep_chain) slot_word1(s, p) = 0;
}

// declaration -> 'int' name {',' name} ';'
void parse_declaration(CompilerState& s, bool local) {
    const uint8_t* opened = s.token_where;
    next_token(s);
    while (s.token != ';' && !s.failed) {
        if (!is_name_token(s.token)) {
            if (s.token == '(' && !local)
                fail(s, s.token_where,
                     "expected ',' or ';' in the declaration begun on line %d (a function is "
                     "defined without 'int')",
                     line_of(s, opened));
            else
                fail(s, s.token_where, "expected a name in the declaration begun on line %d",
                     line_of(s, opened));
            return;
        }
        const uint32_t p = token_slot(s.token);
        if (local) {
            if (s.frame_size >= 0x40000000) {
                fail(s, s.token_where, "too many local variables");
                return;
            }
            s.frame_size += 4;
            declare(s, p, kSlotLocal, -s.frame_size);
        } else {
            if (s.area_size - s.data_pos < 4) {
                fail(s, s.token_where, "the data area is full (%u bytes)", s.area_size);
                return;
            }
            declare(s, p, kSlotGlobal, static_cast<int32_t>(s.data_pos));
            s.data_pos += 4;
        }
        next_token(s);
        if (s.token == ',') next_token(s);
    }
    next_token(s);  // past ';'
}

// definition -> name '(' [name {',' name}] ')' statement
void parse_function(CompilerState& s) {
    const uint8_t* opened = s.token_where;
    const uint32_t p = token_slot(s.token);
    const SlotKind kind = slot_kind(s, p);
    if (kind == kSlotExternal) {
        fail(s, opened, "'%.*s' is already bound to an external function; rename the definition",
             NAME_ARGS(p));
        return;
    }
    if (kind == kSlotFunction && (s.slot_info[p] & kSlotCalledForward)) {
        fail(s, opened, "second definition of '%.*s', which was called before its first one",
             NAME_ARGS(p));
        return;
    }
    if (has_waiting_calls(s, p)) patch_chain(s, slot_word1(s, p));
    declare(s, p, kSlotFunction, static_cast<int32_t>(s.code_pos));

    next_token(s);
    skip_token(s, "'(' after the function name", opened);
    int32_t offset = 8;
    while (s.token != ')' && !s.failed) {
        if (!is_name_token(s.token)) {
            fail(s, s.token_where, "expected a parameter name or ')' in the definition of '%.*s'",
                 NAME_ARGS(p));
            return;
        }
        const uint32_t q = token_slot(s.token);
        if (offset >= 0x40000000) {
            fail(s, s.token_where, "too many parameters");
            return;
        }
        declare(s, q, kSlotParameter, offset);
        offset += 4;
        next_token(s);
        if (s.token == ',') next_token(s);
    }
    next_token(s);  // past ')'

    s.frame_size = 0;
    s.return_chain = 0;
    emit(s, kPrologue);
    emit(s, kSubEspImm);
    const uint32_t frame_field = s.code_pos;
    emit_u32(s, 0);
    if (s.token == kTokEnd) {
        fail(s, s.token_where, "expected the body of '%.*s', found the end of input", NAME_ARGS(p));
        return;
    }
    parse_statement(s, nullptr);
    patch_chain(s, s.return_chain);
    emit(s, kEpilogue);
    if (!s.failed) write_u32(s, frame_field, static_cast<uint32_t>(s.frame_size));
}

}  // namespace

// definitions -> { declaration | definition }            (top level, to the end)
// block_head  -> { declaration }                          (start of a block)
void parse_definitions(CompilerState& s, bool local) {
    while (!s.failed) {
        if (s.token == kTokInt) {
            parse_declaration(s, local);
        } else if (s.token == kTokEnd || local) {
            return;
        } else if (is_name_token(s.token)) {
            parse_function(s);
        } else {
            // An editor that saves UTF-8 may start the file with a byte order mark.
            const uint8_t* at = s.token_where;
            if (at == s.source && s.source_end - at >= 3 && at[0] == 0xEF && at[1] == 0xBB &&
                at[2] == 0xBF)
                fail(s, at,
                     "the script starts with a UTF-8 byte order mark; save it as Shift-JIS "
                     "(code page 932)");
            else
                fail(s, at, "expected a declaration or a function definition");
            return;
        }
    }
}

// statement -> '{' block_head {statement} '}'
//            | 'if' '(' expr ')' statement ['else' statement]
//            | 'while' '(' expr ')' statement
//            | 'for' '(' [expr] ';' [expr] ';' [expr] ')' statement
//            | 'return' [expr] ';' | 'break' ';' | ';' | expr ';'
void parse_statement(CompilerState& s, uint32_t* exit_chain) {
    DepthGuard guard(s);
    if (s.failed) return;
    const uint8_t* opened = s.token_where;
    switch (s.token) {
        case '{':
            next_token(s);
            parse_definitions(s, true);
            while (s.token != '}' && !s.failed) {
                if (s.token == kTokEnd) {
                    fail(s, s.token_where, "expected '}' to close '{' opened on line %d",
                         line_of(s, opened));
                    return;
                }
                if (s.token == kTokInt) {
                    fail(s, s.token_where,
                         "a declaration must come before the first statement of its block");
                    return;
                }
                parse_statement(s, exit_chain);
            }
            next_token(s);
            return;
        case kTokIf: {
            // An "else if" chain is walked in this loop, not by recursion, so a
            // long chain does not count as deep nesting. The jumps over the
            // else parts all end at the end of the chain: they share one chain,
            // which gives the bytes the nested form gives.
            uint32_t skip_elses = 0;
            const uint8_t* if_at = opened;
            for (;;) {
                next_token(s);
                skip_token(s, "'(' after 'if'", if_at);
                parse_expression(s);
                const uint32_t skip_then = emit_branch(s, 0, 0);
                skip_token(s, "')' after the condition", if_at);
                parse_statement(s, exit_chain);
                if (s.token != kTokElse) {
                    patch_chain(s, skip_then);
                    break;
                }
                next_token(s);
                skip_elses = emit_jump(s, skip_elses);
                patch_chain(s, skip_then);
                if (s.token != kTokIf) {
                    parse_statement(s, exit_chain);
                    break;
                }
                if_at = s.token_where;
            }
            patch_chain(s, skip_elses);
            return;
        }
        case kTokWhile: {
            next_token(s);
            skip_token(s, "'(' after 'while'", opened);
            const uint32_t top = s.code_pos;
            parse_expression(s);
            uint32_t exit = emit_branch(s, 0, 0);
            skip_token(s, "')' after the condition", opened);
            parse_statement(s, &exit);
            emit_jump_back(s, top);
            patch_chain(s, exit);
            return;
        }
        case kTokFor: {
            next_token(s);
            skip_token(s, "'(' after 'for'", opened);
            if (s.token != ';') parse_expression(s);
            skip_token(s, "';' after the initialisation", opened);
            uint32_t top = s.code_pos;
            uint32_t exit = 0;
            if (s.token != ';') {
                parse_expression(s);
                exit = emit_branch(s, 0, 0);
            }
            skip_token(s, "';' after the condition", opened);
            if (s.token != ')') {
                const uint32_t skip_step = emit_jump(s, 0);
                parse_expression(s);
                emit_jump_back(s, top);
                patch_chain(s, skip_step);
                top = skip_step + 4;
            }
            skip_token(s, "')' after the step", opened);
            parse_statement(s, &exit);
            emit_jump_back(s, top);
            patch_chain(s, exit);
            return;
        }
        case kTokReturn:
            next_token(s);
            if (s.token != ';') parse_expression(s);
            s.return_chain = emit_jump(s, s.return_chain);
            skip_token(s, "';' after 'return'", opened);
            return;
        case kTokBreak:
            if (exit_chain == nullptr) {
                fail(s, opened, "'break' outside a loop");
                return;
            }
            next_token(s);
            *exit_chain = emit_jump(s, *exit_chain);
            skip_token(s, "';' after 'break'", opened);
            return;
        case ';':
            next_token(s);
            return;
        case kTokInt:
            fail(s, opened, "a declaration must come before the first statement of its block");
            return;
        case kTokElse:
            fail(s, opened, "'else' without a matching 'if'");
            return;
        case kTokEnd:
            fail(s, opened, "expected a statement, found the end of input");
            return;
        default:
            parse_expression(s);
            skip_token(s, "';' after the expression", opened);
            return;
    }
}
