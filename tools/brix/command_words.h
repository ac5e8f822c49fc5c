#pragma once
// brix's own command line as the C runtime splits it into argv, with what the
// runtime throws away: whether a word was written in double quotes. `brix run`
// passes such a word as a string.

#include <string>
#include <vector>

struct CommandWord {
    std::wstring text;  // as argv has it: quotes removed, escapes applied
    bool quoted;        // the word began with a double quote on the command line
};

// Splits `line` by the C runtime's rules: blanks separate words outside
// quotes; 2N backslashes before a quote are N backslashes and the quote
// opens or closes; 2N+1 are N and a literal quote; other backslashes are
// ordinary; "" inside quotes is a literal quote. The first word (the program)
// ends at the first blank outside quotes, backslashes ordinary.
std::vector<CommandWord> split_command_words(const wchar_t* line);

// Text in code page 932 (Shift-JIS), as scripts hold it; characters it has
// no code for become '?'.
std::string to_shift_jis(const std::wstring& text);
