// Statements, declarations and function definitions: the top of the grammar.

#include <cstring>

#include "compiler/confined_emitter.h"
#include "compiler/emitter.h"
#include "compiler/errors.h"
#include "compiler/lexer.h"
#include "compiler/observer_hooks.h"
#include "compiler/opcodes.h"
#include "compiler/parser.h"
#include "compiler/work_areas.h"

namespace {

// Gives the two arguments that '%.*s' takes, length first, so a slot's name prints without relying
// on a terminator. It expects the state to be called s where it is used.
#define NAME_ARGS(p) slot_name_length(s, p), slot_name(s, p)

// Binds the name in slot p to a new kind and value, replacing its earlier binding. The value
// depends on the kind: a code position for a function, a data position for a global, an offset in
// the stack frame for a local (negative) or a parameter (positive).
void declare(CompilerState& s, uint32_t p, SlotKind kind, int32_t value) {
    // The observer is told before the slot changes, so it can still look at the old binding.
    if (observed(s)) observe_declared(s, p, kind, s.lexer.where);
    if (slot_flags(s, p) & kSlotUsedUndeclared) {
        fail(s, s.lexer.where, "'%.*s' is used before its declaration; declare it first",
             NAME_ARGS(p));
        return;
    }
    // Calls made ahead of a function's definition wait in a chain kept in the slot. If f() was
    // called and a later function has a parameter f, the chain must survive that declaration so
    // the definition of f can still patch it. The question is asked before set_slot_kind alters
    // the slot.
    const bool keep_chain = kind != kSlotFunction && has_waiting_calls(s, p);
    set_slot_kind(s, p, kind);
    slot_value(s, p) = value;
    if (!keep_chain) slot_word1(s, p) = 0;  // whatever it held is gone
}

// declaration -> 'int' name {',' name} ';'
void parse_declaration(CompilerState& s, bool local) {
    const uint8_t* opened = s.lexer.where;
    next_token(s);
    while (s.lexer.token != ';' && !s.diag.failed) {
        if (!is_name_token(s.lexer.token)) {
            // This catches the C habit of writing 'int main(...)' at the top level: the name has
            // been taken as a global by the time '(' turns up.
            if (s.lexer.token == '(' && !local)
                fail(s, s.lexer.where,
                     "expected ',' or ';' in the declaration begun on line %d (a function is "
                     "defined without 'int')",
                     line_of(s, opened));
            else
                fail(s, s.lexer.where, "expected a name in the declaration begun on line %d",
                     line_of(s, opened));
            return;
        }
        const uint32_t p = token_slot(s.lexer.token);
        if (local) {
            // The limit keeps the frame size, and the negated offset made from it, well within a
            // signed 32-bit value.
            if (s.parser.frame_size >= 0x40000000) {
                fail(s, s.lexer.where, "too many local variables");
                return;
            }
            s.parser.frame_size += 4;
            // The size grows first, so the first local of a function lies at -4 and the second at
            // -8. Blocks do not give their space back when they end, so locals of sibling blocks
            // have separate places.
            declare(s, p, kSlotLocal, -s.parser.frame_size);
        } else {
            // Comparing the space left avoids a sum that could wrap. With an area of 1024 bytes, a
            // global still fits at position 1020 but not at 1024.
            if (s.area_size - s.data.pos < 4) {
                fail(s, s.lexer.where, "the data area is full (%u bytes)", s.area_size);
                return;
            }
            if (!data_fits(s, s.data.pos + 4)) return;
            declare(s, p, kSlotGlobal, static_cast<int32_t>(s.data.pos));
            std::memset(s.data.bytes + s.data.pos, 0, 4);  // a global starts at 0
            s.data.pos += 4;
        }
        next_token(s);
        if (s.lexer.token == ',') next_token(s);
    }
    next_token(s);  // past ';'
}

// definition -> name '(' [name {',' name}] ')' statement
void parse_function(CompilerState& s) {
    const uint8_t* opened = s.lexer.where;
    const uint32_t p = token_slot(s.lexer.token);
    const SlotKind kind = slot_kind(s, p);
    if (kind == kSlotExternal) {
        fail(s, opened, "'%.*s' is already bound to an external function; rename the definition",
             NAME_ARGS(p));
        return;
    }
    if (kind == kSlotFunction && (slot_flags(s, p) & kSlotCalledForward)) {
        fail(s, opened, "second definition of '%.*s', which was called before its first one",
             NAME_ARGS(p));
        return;
    }
    if (has_waiting_calls(s, p)) patch_chain(s, forward_chain(s, p));
    declare(s, p, kSlotFunction, static_cast<int32_t>(s.code.pos));

    next_token(s);
    skip_token(s, "'(' after the function name", opened);
    int32_t offset = 8;
    while (s.lexer.token != ')' && !s.diag.failed) {
        if (!is_name_token(s.lexer.token)) {
            fail(s, s.lexer.where, "expected a parameter name or ')' in the definition of '%.*s'",
                 NAME_ARGS(p));
            return;
        }
        const uint32_t q = token_slot(s.lexer.token);
        if (offset >= 0x40000000) {
            fail(s, s.lexer.where, "too many parameters");
            return;
        }
        if (confined(s) && !confined_parameter_fits(s, offset)) return;
        declare(s, q, kSlotParameter, offset);
        offset += 4;
        next_token(s);
        if (s.lexer.token == ',') next_token(s);
    }
    next_token(s);  // past ')'

    s.parser.frame_size = 0;
    s.parser.return_chain = 0;
    s.parser.stack_depth = 0;
    s.parser.stack_most = 0;
    uint32_t frame_field;
    if (confined(s)) {
        frame_field = emit_confined_prologue(s);
    } else {
        emit(s, kPrologue);
        emit(s, kSubEspImm);
        frame_field = s.code.pos;
        emit_u32(s, 0);
    }
    if (s.lexer.token == kTokEnd) {
        fail(s, s.lexer.where, "expected the body of '%.*s', found the end of input", NAME_ARGS(p));
        return;
    }
    parse_statement(s, nullptr);
    patch_chain(s, s.parser.return_chain);
    if (confined(s))
        emit_confined_epilogue(s);
    else
        emit(s, kEpilogue);
    if (!s.diag.failed) {
        write_u32(s, frame_field, static_cast<uint32_t>(s.parser.frame_size));
        // The prologue's lea ecx, [esp - temporaries] follows the frame field.
        if (confined(s)) write_u32(s, frame_field + 7, 0u - s.parser.stack_most);
    }
}

}  // namespace

// definitions -> { declaration | definition }            (top level, to the end)
// block_head  -> { declaration }                          (start of a block)
void parse_definitions(CompilerState& s, bool local) {
    while (!s.diag.failed) {
        if (s.lexer.token == kTokInt) {
            parse_declaration(s, local);
        } else if (s.lexer.token == kTokEnd || local) {
            // At the head of a block, the first token other than 'int' ends the declarations and
            // is left for the caller. End of input is no error here: parse_block reports it.
            return;
        } else if (is_name_token(s.lexer.token)) {
            parse_function(s);
        } else {
            // An editor that saves UTF-8 may start the file with a byte order mark.
            const uint8_t* at = s.lexer.where;
            // The mark counts just at the very start of the source, and the length is tested
            // before the three bytes are read.
            if (at == s.reader.source && s.reader.end - at >= 3 && at[0] == 0xEF && at[1] == 0xBB &&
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

namespace {

// block -> '{' block_head {statement} '}'
void parse_block(CompilerState& s, uint32_t* exit_chain) {
    const uint8_t* opened = s.lexer.where;
    next_token(s);
    parse_definitions(s, true);
    while (s.lexer.token != '}' && !s.diag.failed) {
        // Tested before parse_statement sees the token, so the message can point to the line of
        // the unclosed brace.
        if (s.lexer.token == kTokEnd) {
            fail(s, s.lexer.where, "expected '}' to close '{' opened on line %d",
                 line_of(s, opened));
            return;
        }
        if (s.lexer.token == kTokInt) {
            fail(s, s.lexer.where,
                 "a declaration must come before the first statement of its block");
            return;
        }
        parse_statement(s, exit_chain);
    }
    next_token(s);
}

// if_stmt -> 'if' '(' expr ')' statement ['else' statement]
//
// An "else if" chain is walked in this loop, not by recursion, so a long chain
// does not count as deep nesting. The jumps over the else parts all end at the
// end of the chain: they share one chain, which gives the bytes the nested
// form gives.
void parse_if(CompilerState& s, uint32_t* exit_chain) {
    uint32_t skip_elses = 0;
    const uint8_t* if_at = s.lexer.where;
    for (;;) {
        next_token(s);
        skip_token(s, "'(' after 'if'", if_at);
        parse_expression(s);
        const uint32_t skip_then = emit_branch(s, 0, 0);
        skip_token(s, "')' after the condition", if_at);
        parse_statement(s, exit_chain);
        if (s.lexer.token != kTokElse) {
            patch_chain(s, skip_then);
            break;
        }
        next_token(s);
        // The jump comes before the patch: the then part runs into it and skips the else part,
        // while a false condition lands just behind it. In 'if (a) x; else if (b) y; else z;' a
        // false a goes on to test b, and the jumps after x and y both land after z.
        skip_elses = emit_jump(s, skip_elses);
        patch_chain(s, skip_then);
        if (s.lexer.token != kTokIf) {
            parse_statement(s, exit_chain);
            break;
        }
        if_at = s.lexer.where;
    }
    patch_chain(s, skip_elses);
}

// A loop's body, then the jump back to `top`; the loop's exits (the failed
// condition and every 'break' of the body) land after it.
void parse_loop_body(CompilerState& s, uint32_t top, uint32_t exit) {
    parse_statement(s, &exit);
    if (confined(s)) emit_confined_step(s);
    emit_jump_back(s, top);
    patch_chain(s, exit);
}

// while_stmt -> 'while' '(' expr ')' statement
void parse_while(CompilerState& s) {
    const uint8_t* opened = s.lexer.where;
    next_token(s);
    skip_token(s, "'(' after 'while'", opened);
    // Taken before the condition is compiled, so that each round tests it again.
    const uint32_t top = s.code.pos;
    parse_expression(s);
    const uint32_t exit = emit_branch(s, 0, 0);
    skip_token(s, "')' after the condition", opened);
    parse_loop_body(s, top, exit);
}

// for_stmt -> 'for' '(' [expr] ';' [expr] ';' [expr] ')' statement
//
// The step is compiled where it stands, before the body: a jump leads over it
// into the body, and the body's end jumps back to it.
void parse_for(CompilerState& s) {
    const uint8_t* opened = s.lexer.where;
    next_token(s);
    skip_token(s, "'(' after 'for'", opened);
    if (s.lexer.token != ';') parse_expression(s);
    skip_token(s, "';' after the initialisation", opened);
    uint32_t top = s.code.pos;
    uint32_t exit = 0;
    if (s.lexer.token != ';') {
        parse_expression(s);
        exit = emit_branch(s, 0, 0);
    }
    skip_token(s, "';' after the condition", opened);
    if (s.lexer.token != ')') {
        const uint32_t skip_step = emit_jump(s, 0);
        parse_expression(s);
        emit_jump_back(s, top);
        patch_chain(s, skip_step);
        // A chain value is the position of a jump's 4-byte target field, so the step's code starts
        // 4 bytes further on. The order at run time is condition, body, step, condition; without a
        // step the body jumps straight back to the condition.
        top = skip_step + 4;
    }
    skip_token(s, "')' after the step", opened);
    parse_loop_body(s, top, exit);
}

// return_stmt -> 'return' [expr] ';'
void parse_return(CompilerState& s) {
    const uint8_t* opened = s.lexer.where;
    next_token(s);
    if (s.lexer.token != ';') parse_expression(s);
    // The value stays in EAX, where parse_expression left it, while the jump goes to the shared
    // epilogue. A plain 'return;' loads nothing into EAX.
    s.parser.return_chain = emit_jump(s, s.parser.return_chain);
    skip_token(s, "';' after 'return'", opened);
}

// break_stmt -> 'break' ';'
void parse_break(CompilerState& s, uint32_t* exit_chain) {
    const uint8_t* opened = s.lexer.where;
    if (exit_chain == nullptr) {
        fail(s, opened, "'break' outside a loop");
        return;
    }
    next_token(s);
    *exit_chain = emit_jump(s, *exit_chain);
    skip_token(s, "';' after 'break'", opened);
}

// expr_stmt -> expr ';'
void parse_expression_statement(CompilerState& s) {
    const uint8_t* opened = s.lexer.where;
    parse_expression(s);
    skip_token(s, "';' after the expression", opened);
}

}  // namespace

// statement -> block | if_stmt | while_stmt | for_stmt | return_stmt
//            | break_stmt | ';' | expr_stmt
void parse_statement(CompilerState& s, uint32_t* exit_chain) {
    // Nested statements come back through here, so the guard counts the depth for as long as this
    // one is being parsed.
    DepthGuard guard(s);
    if (s.diag.failed) return;
    const uint8_t* at = s.lexer.where;
    switch (s.lexer.token) {
        case '{':
            return parse_block(s, exit_chain);
        case kTokIf:
            return parse_if(s, exit_chain);
        case kTokWhile:
            return parse_while(s);
        case kTokFor:
            return parse_for(s);
        case kTokReturn:
            return parse_return(s);
        case kTokBreak:
            return parse_break(s, exit_chain);
        case ';':
            return next_token(s);
        // parse_block reports this case for its own statements; here it catches a declaration used
        // as a bare body, as in 'if (a) int x;'.
        case kTokInt:
            return fail(s, at, "a declaration must come before the first statement of its block");
        case kTokElse:
            return fail(s, at, "'else' without a matching 'if'");
        case kTokEnd:
            return fail(s, at, "expected a statement, found the end of input");
        default:
            return parse_expression_statement(s);
    }
}
