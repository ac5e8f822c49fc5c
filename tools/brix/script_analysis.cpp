/*
 * Watches one compile token by token and turns suspicious patterns into warnings tied to source
 * lines. The observer callbacks build shared state as the compile runs: a window of three tokens,
 * the names declared, called or read early, and the current function. finish() needs that state
 * complete to judge the entry points; after it, warnings() and undefined_hint() give the results.
 * Each warning goes through warn(), which drops repeats. The source is held by pointer, so its
 * buffer must stay in place while callbacks arrive.
 */
#include "script_analysis.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "compiler/skip_warning.h"
#include "literal_text.h"
#include "near_names.h"

namespace {

// C words the language does not have, as the author would write them.
struct MissingWord {
    const char* word;
    const char* instead;
};
const MissingWord kMissingWords[] = {
    {"continue", "put the rest of the loop's body under an 'if'"},
    {"do", "write the loop with 'while'"},
    {"switch", "write it with 'if' and 'else if'"},
    {"goto", "write it with 'while', 'break' and 'if'"},
};

const MissingWord* missing_word(const std::string& name) {
    for (const MissingWord& m : kMissingWords)
        if (name == m.word) return &m;
    return nullptr;
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

}  // namespace

// finish() repeats this wording in its own literals, and CheckedScript::report matches on it to
// leave those warnings out. Change them together, or a missing entry point is reported twice.
const char ScriptAnalysis::kMissingEntryWarning[] = "the module calls '";

// Records where each line begins, so that line_of() can search instead of counting: "a\nbc" gives
// the offsets 0 and 2. end_ is computed from source_, which is why source_ must stay declared
// before it.
ScriptAnalysis::ScriptAnalysis(const char* source, uint32_t length)
    : source_(reinterpret_cast<const uint8_t*>(source)), end_(source_ + length) {
    line_starts_.push_back(0);
    for (uint32_t i = 0; i < length; ++i)
        if (source_[i] == '\n') line_starts_.push_back(i + 1);
    lines_.start(source, length);
}

ScriptAnalysis::~ScriptAnalysis() {
    lines_.clear();
}

int ScriptAnalysis::line_of(const uint8_t* where) const {
    if (where == nullptr || where < source_ || where > end_) return 0;
    const uint32_t offset = static_cast<uint32_t>(where - source_);
    return static_cast<int>(std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) -
                            line_starts_.begin());
}

// A follow-on warning gives way only to warnings made before it, so the order of calls matters.
// The test comes before the insert into said_, so a dropped follow-on leaves no trace. A warning
// that is not a follow-on is still added to a line that has others, unless its text is the same.
void ScriptAnalysis::warn(int line, const std::string& text, bool follow_on) {
    if (follow_on && lines_warned_.count(line) != 0) return;
    if (!said_.insert({line, text}).second) return;
    lines_warned_.insert(line);
    warnings_.push_back(Warning{line, text});
}

std::vector<Warning> ScriptAnalysis::warnings() const {
    std::vector<Warning> sorted = warnings_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Warning& a, const Warning& b) {
        return (a.line == 0 ? 1 : 0) < (b.line == 0 ? 1 : 0) ||
               (a.line != 0 && b.line != 0 && a.line < b.line);
    });
    return sorted;
}

// A number as the author wrote it: its digits and letters, or the character
// constant with its quotes.
std::string ScriptAnalysis::number_text(const ObservedToken& t) const {
    // A number from a macro, or one without a place in the source, is shown as its decimal value.
    if (t.from_macro || t.where == nullptr || t.where >= end_) return std::to_string(t.value);
    const uint8_t* p = t.where;
    if (*p == '\'') {
        // Looks at no more than five bytes after the opening quote, enough for '\x41' with its
        // closing quote. An unclosed constant stops at the newline or at that limit and is
        // returned without a closing quote.
        const uint8_t* q = p + 1;
        while (q < end_ && q < p + 6 && *q != '\'' && *q != '\n') ++q;
        return std::string(reinterpret_cast<const char*>(p),
                           q < end_ && *q == '\'' ? q + 1 - p : q - p);
    }
    // Letters are taken as well as digits, so "0x1F;" gives "0x1F". The bytes are unsigned, which
    // std::isalnum needs for values above 0x7F.
    const uint8_t* q = p;
    while (q < end_ && (std::isalnum(*q) || *q == '_')) ++q;
    return std::string(reinterpret_cast<const char*>(p), q - p);
}

void ScriptAnalysis::token(const ObservedToken& t) {
    Token next;
    next.kind = t.kind;
    next.where = t.where;
    next.from_macro = t.from_macro;
    next.line = line_of(t.where);
    switch (t.kind) {
        case ObservedToken::kEnd:
            next.text = "the end of input";
            break;
        case ObservedToken::kCharacter:
        case ObservedToken::kOperator:
            next.text = t.spelling;
            break;
        case ObservedToken::kNumber:
            next.text = number_text(t);
            next.value = t.value;
            break;
        case ObservedToken::kKeyword:
        case ObservedToken::kName:
            next.text.assign(t.name, t.name_length);
            break;
    }

    lines_.token(t);

    // The window shifts from the oldest end, since the other order would overwrite a token before
    // it was copied. The checks further down rely on current_ already being the new token.
    older_ = previous_;
    previous_ = current_;
    current_ = next;
    // emplace keeps the line of the first appearance, and a declaration counts as one.
    if (next.kind == ObservedToken::kName) first_use_.emplace(next.text, next.line);
    // A name is judged one token late, because only the token after it tells a call from a read.
    // In "f(x)", f is noted as called when "(" arrives, and x is judged when ")" arrives. By now
    // older_ is the token before the name, where an "&" would stand.
    if (previous_.kind == ObservedToken::kName) {
        if (next.kind == ObservedToken::kCharacter && next.text == "(")
            called_.insert(previous_.text);
        // A name read (or stored into) before anything declared it; "&name"
        // is refused by the compile with its own message.
        else if (declared_.count(previous_.text) == 0 && older_.text != "&")
            used_before_declared_.emplace(previous_.text, previous_.line);
    }
    check_language();
    check_choice_constant();
}

// Runs at each token but matches only when the window holds exactly "return", a number and ";". So
// "return 5;" is noted, while "return 0;" and "return (5);" are not. Only the first such constant
// of a function is kept.
void ScriptAnalysis::check_choice_constant() {
    if (function_.empty() || current_.text != ";" || previous_.kind != ObservedToken::kNumber ||
        previous_.value == 0 || older_.kind != ObservedToken::kKeyword || older_.text != "return")
        return;
    constants_returned_.emplace(function_, std::make_pair(previous_.line, previous_.text));
}

// What C has and this language does not, seen in the tokens.
void ScriptAnalysis::check_language() {
    const Token& t = current_;
    const bool character = t.kind == ObservedToken::kCharacter;
    if (character && t.text == "?") {
        warn(t.line,
             "the language has no '?:' (conditional expression): write it with 'if' and "
             "'else'");
    } else if (character && t.text == "[" &&
               (previous_.kind == ObservedToken::kName || previous_.text == ")")) {
        // The suggestion uses the author's name where one stands before the bracket, as in
        // "buf[i]"; after a ")" it falls back to "p".
        const std::string p = previous_.kind == ObservedToken::kName ? previous_.text : "p";
        warn(t.line, "the language has no indexing '" + p + "[i]': write '*(char*)(" + p +
                         " + i)' for a byte, '*(int*)(" + p + " + 4 * i)' for an int");
    } else if (character && t.text == "=" && !t.from_macro && !previous_.from_macro &&
               previous_.where != nullptr && t.where == previous_.where + previous_.text.size() &&
               ((previous_.kind == ObservedToken::kCharacter &&
                 std::strchr("+-*/%&|^", previous_.text[0]) != nullptr) ||
                (previous_.kind == ObservedToken::kOperator &&
                 (previous_.text == "<<" || previous_.text == ">>")))) {
        // The match needs "=" to begin right where the operator ends: "x += 1" and "x <<= 2"
        // qualify, "x + = 1" does not. When the token before the operator is no name, as in "(*p)
        // += 1", the suggestion is worded with "x".
        const std::string x = older_.kind == ObservedToken::kName ? older_.text : "x";
        warn(t.line, "the language has no compound assignment '" + previous_.text + "=': write '" +
                         x + " = " + x + " " + previous_.text + " ...'");
    } else if (t.kind == ObservedToken::kName && declared_.count(t.text) == 0) {
        // These words are ordinary names to the tokenizer, so a script that has declared one for
        // its own use is not warned about it.
        if (const MissingWord* m = missing_word(t.text))
            warn(t.line, "the language has no '" + t.text + "': " + m->instead);
    }
}

void ScriptAnalysis::skipped(const char* expected) {
    const int line = previous_.line != 0 ? previous_.line : current_.line;
    // The module's message box words the same skip the same way.
    const SkippedToken found = {current_.kind, current_.text.data(),
                                static_cast<uint32_t>(current_.text.size())};
    char text[256];
    if (word_skip_warning(expected, found, text, sizeof text)) warn(line, text, true);
}

void ScriptAnalysis::string_literal(const uint8_t* raw, uint32_t length, const uint8_t* where) {
    if (raw == nullptr) return;
    const int line = line_of(where);
    // This test comes first and returns, because the check below reads the bytes as Shift-JIS
    // pairs, which means nothing for UTF-8 text.
    if (looks_like_utf8(raw, length)) {
        warn(line,
             "the string literal is UTF-8 text, not Shift-JIS: the game compares and shows "
             "Shift-JIS; save the script as Shift-JIS (code page 932)");
        return;
    }
    for (uint16_t code : characters_broken_by_escape(raw, length)) {
        // The low byte of the code is the lead byte. With 0x83 there, the message shows "83 5C"
        // and suggests '\x83\x5c'.
        const std::string lead(1, static_cast<char>(code & 0xFF));
        const std::string character = lead + "\\";
        warn(line, "'" + character + "' (" + hex_byte(code) +
                       " 5C) in a string literal: its second "
                       "byte 0x5C starts an escape; write '" +
                       character +
                       "\\' (one more backslash) or "
                       "'\\x" +
                       hex_byte(code) + "\\x5c'");
    }
}

void ScriptAnalysis::character_constant(int32_t value, int32_t closing, const uint8_t* where) {
    if (closing == '\'') return;
    const int line = line_of(where);
    // The ranges are tested before the casts, so a value outside a byte cannot wrap into a valid
    // lead or trail byte. For the bytes 82 A0 the suggested code is 0xA082, that is 0x82 + 256 *
    // 0xA0.
    if (value >= 0 && value <= 0xFF && is_sjis_lead(static_cast<uint8_t>(value)) && closing >= 0 &&
        closing <= 0xFF && is_sjis_trail(static_cast<uint8_t>(closing))) {
        const std::string character = {static_cast<char>(value), static_cast<char>(closing)};
        char code[16];
        std::snprintf(code, sizeof code, "0x%02X%02X", static_cast<unsigned>(closing),
                      static_cast<unsigned>(value));
        warn(line, "a character constant holds one byte, and '" + character + "' (" +
                       hex_byte(value) + " " + hex_byte(closing) + ") is two: write its code " +
                       code + " (first byte + 256 * second byte)");
        return;
    }
    // A visible ASCII character is shown in quotes, as 'b' for the constant 'ab'; a space or a
    // byte outside ASCII is shown in hex.
    std::string after = closing >= 33 && closing < 127 ? quoted(std::string(1, char(closing)))
                                                       : "the byte 0x" + hex_byte(closing);
    warn(line,
         "a character constant holds one character: the byte after it, " + after +
             ", is taken for the closing quote",
         true);
}

// emplace keeps the kind and line of a name's first declaration. function_ changes with each
// function declared and stays set until the next one, which is how check_choice_constant() knows
// where a "return" belongs.
void ScriptAnalysis::declared(ObservedDeclaration what, const char* name, uint32_t length,
                              const uint8_t* where) {
    const std::string known(name, length);
    const int line = line_of(where);
    declared_.emplace(known, std::make_pair(what, line));
    if (what == ObservedDeclaration::kFunction) function_ = known;
    // The compile refuses the definition; the mistake is most often a missing
    // '&' where the function's address was meant.
    auto used = used_before_declared_.find(known);
    if (what == ObservedDeclaration::kFunction && used != used_before_declared_.end())
        warn(used->second, "'" + known + "' is read as a value before its definition on line " +
                               std::to_string(line) + ": a function's address is '&" + known +
                               "', written after the definition");
}

void ScriptAnalysis::function_value(const char* name, uint32_t length, const uint8_t* where) {
    const std::string f(name, length);
    warn(line_of(where), "'" + f +
                             "' without '&' reads the first bytes of the function's code, "
                             "not its address: write '&" +
                             f + "'");
}

// Builtins and system functions can be suggested only after finish() has filled their lists. The
// result is an empty string when nothing is close, and a copy otherwise, so it does not depend on
// the local NearNames.
std::string ScriptAnalysis::closest(const std::string& name, bool functions_only,
                                    bool external) const {
    NearNames near;
    for (const auto& [known, what] : declared_)
        if (!functions_only || what.first == ObservedDeclaration::kFunction) near.add(known, 0);
    if (external) {
        for (const std::string& builtin : builtin_names_) near.add(builtin, 1);
        for (const std::string& system : system_names_) near.add(system, 2);
    }
    const std::string* found = near.closest(name);
    return found != nullptr ? *found : std::string();
}

// Call it once the compile has succeeded, since it looks symbols up in the compiler. It also
// stores the names that undefined_hint() searches later. The first entry name is taken as the
// chooser, the only one whose constant return value is checked.
void ScriptAnalysis::finish(const ScriptCompiler& compiler,
                            const std::vector<std::string>& system_names,
                            const std::vector<std::string>& entry_names) {
    system_names_ = system_names;
    for (const BuiltinEntry* b = compiler.builtins; b != nullptr && b->name != nullptr; ++b)
        builtin_names_.insert(b->name);
    // A script that defines neither entry point nor a likeness of one is not
    // written for the module (a helper tried with brix run): nothing to say.
    bool has_any = false;
    for (const std::string& entry : entry_names)
        if (compiler.find_symbol(entry.c_str()) != 0) has_any = true;
    // The module takes what the chooser gives for the address of a function.
    auto constant =
        entry_names.empty() ? constants_returned_.end() : constants_returned_.find(entry_names[0]);
    if (constant != constants_returned_.end())
        warn(constant->second.first,
             "'" + entry_names[0] + "' gives " + constant->second.second +
                 ", which is no function of the script: the module serves the file unchanged "
                 "(give '&' and the name of a modify function, or 0)");
    for (const std::string& entry : entry_names) {
        if (compiler.find_symbol(entry.c_str()) != 0) continue;
        // Only the script's own functions are searched, so a name found here is surely in
        // declared_ and the at() calls cannot throw.
        const std::string near = closest(entry, true, false);
        missing_entries_.push_back(
            MissingEntry{entry, near, near.empty() ? 0 : declared_.at(near).second});
        // A close name puts the warning on that function's line; otherwise it is script-wide, and
        // given only if another entry point exists. With neither, no warning is made, but the
        // entry is already in missing_entries_ for a caller that requires it.
        if (!near.empty())
            warn(declared_.at(near).second, "the module calls '" + entry +
                                                "', which the script does not define; did you "
                                                "mean '" +
                                                near + "'?");
        else if (has_any)
            warn(0, "the module calls '" + entry + "', which the script does not define");
    }
}

int ScriptAnalysis::first_use_line(const std::string& name) const {
    auto found = first_use_.find(name);
    return found != first_use_.end() ? found->second : 0;
}

// The text starts with a space because it follows the quoted name directly, and is empty when
// there is nothing to suggest. The C words are tried first, so "goto" gets its explanation and not
// a similar name.
std::string ScriptAnalysis::undefined_hint(const std::string& name) const {
    std::string text;
    if (const MissingWord* m = missing_word(name))
        return text + " (the language has no '" + m->word + "')";
    // A name that is called is looked for among functions; a name used as a
    // variable among the script's own names.
    const bool called = called_.count(name) != 0;
    const std::string near = closest(name, called, called);
    if (!near.empty()) text += " (did you mean '" + near + "'?)";
    return text;
}

int ScriptAnalysis::line_at(uint32_t image_offset) const {
    return lines_.line_at(image_offset);
}
