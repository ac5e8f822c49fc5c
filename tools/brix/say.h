#pragma once
// brix's messages in the user's language. brix words its messages in English;
// where the user reads Japanese, each whole line is shown through the tables
// of brix and of the compiler (message_catalogue.h).
//
// The language: --lang en|ja, else the environment variable VESK2_LANG, else
// Japanese when the user's UI language is Japanese and brix writes to a
// console in code page 932. Without a console (another program reads what
// brix prints: a build script, an editor, the tests) brix keeps to English
// unless told otherwise.

#include <cstdio>
#include <string>

#include "messages/message_catalogue.h"
#include "messages/message_language.h"

// brix's own messages and its warnings, English to Japanese.
extern const MessageTable kBrixMessages;

// Takes --lang and its value out of the arguments (anywhere before a "--")
// and sets the language. False for a --lang without en or ja, after saying so.
bool choose_language(int* argc, char** argv);
MessageLanguage brix_language();

// As fprintf. A line (up to its '\n', across calls) is shown in the user's
// language; Japanese in the console's code page (the ANSI code page without a
// console), as the rest of what brix prints.
void say(FILE* out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// `line` (one line with its '\n') in the user's language into `out` (`size`
// bytes, terminated), with no heap and no C library: for the line brix writes
// when its memory may be damaged. Japanese stays in code page 932.
void say_without_heap(const char* line, char* out, size_t size);

// The Japanese of one English line of brix (no line end), in code page 932.
std::string japanese_line(const char* english);
