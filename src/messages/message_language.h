#pragma once
// Which language the user reads: English or Japanese.

enum class MessageLanguage { kEnglish, kJapanese };

// "en" or "ja" (any case); false for anything else.
bool parse_message_language(const char* name, MessageLanguage* language);

// The language named by the environment variable VESK2_LANG; false when it is
// not set or names no language (then the caller decides as without it).
bool message_language_from_environment(MessageLanguage* language);

// True when the user's UI language (GetUserDefaultUILanguage) is Japanese.
bool user_interface_is_japanese();
