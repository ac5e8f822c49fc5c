// The user's language, from the environment and the system.

#include <windows.h>

#include "messages/message_language.h"

bool parse_message_language(const char* name, MessageLanguage* language) {
    if (lstrcmpiA(name, "en") == 0) {
        *language = MessageLanguage::kEnglish;
        return true;
    }
    if (lstrcmpiA(name, "ja") == 0) {
        *language = MessageLanguage::kJapanese;
        return true;
    }
    return false;
}

bool message_language_from_environment(MessageLanguage* language) {
    char value[16];
    const DWORD length = GetEnvironmentVariableA("VESK2_LANG", value, sizeof value);
    return length > 0 && length < sizeof value && parse_message_language(value, language);
}

bool user_interface_is_japanese() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}
