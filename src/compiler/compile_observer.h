#pragma once
// An onlooker of a compile: told what the lexer and the parser meet, so that a
// tool can judge the script (brix's warnings) and map the code back to the
// source (line_table.h, for brix and the module's log) without a second
// parser. The compile itself never reads anything back: with an observer or
// without one it emits the same bytes. Without one each hook costs one test.
//
// Every pointer handed to a hook is valid during the call only. `where` is
// the source byte a thing starts at; for what comes from a macro body it is
// the byte after the macro's name where it was used.

#include <cstdint>

struct ObservedToken {
    enum Kind : uint8_t {
        kEnd,        // the source is exhausted
        kCharacter,  // punctuation, a one-character operator, the '"' of a literal, ...
        kOperator,   // a two-character operator (++ -- << >> <= >= == != && ||)
        kNumber,     // a number or a character constant
        kKeyword,    // int if else while break return for
        kName,
    };
    Kind kind;
    bool from_macro;
    char spelling[3];  // kCharacter, kOperator: the characters, NUL-terminated
    const char* name;  // kKeyword, kName: the text (not terminated)
    uint32_t name_length;
    int32_t value;  // kNumber
    const uint8_t* where;
    // Code bytes emitted before the token was read: code emitted while it is
    // the current token starts at this image offset or after it.
    uint32_t code_offset;
};

enum class ObservedDeclaration : uint8_t { kMacro, kGlobal, kParameter, kLocal, kFunction };

class CompileObserver {
  public:
    // Every token, in the order the parser reads them.
    virtual void token(const ObservedToken& token) = 0;
    // The parser passes over the current token by its position alone.
    // `expected` says what belongs there; when it starts with quoted
    // characters joined by " or " ("')' after the condition", "'*' or '(' in
    // the cast") those are the punctuation the grammar wants.
    virtual void skipped(const char* expected) = 0;
    // A string literal: its bytes between the quotes as written, escapes
    // unread; `raw` is null when the literal ran from a macro body on into the
    // source.
    virtual void string_literal(const uint8_t* raw, uint32_t length, const uint8_t* where) = 0;
    // A character constant: the character (after its escape) and the byte that
    // was taken for the closing quote without being tested.
    virtual void character_constant(int32_t value, int32_t closing, const uint8_t* where) = 0;
    // A name that is given a meaning: a macro, a variable, a parameter, a function.
    virtual void declared(ObservedDeclaration what, const char* name, uint32_t length,
                          const uint8_t* where) = 0;
    // A script function's name read as a value: the bytes at its address, not the address.
    virtual void function_value(const char* name, uint32_t length, const uint8_t* where) = 0;

  protected:
    ~CompileObserver() = default;
};
