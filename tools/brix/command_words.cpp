#include "command_words.h"

#include <windows.h>

std::vector<CommandWord> split_command_words(const wchar_t* line) {
    std::vector<CommandWord> words;
    if (line == nullptr) return words;
    const wchar_t* p = line;
    // The program's name: quotes group, nothing escapes.
    CommandWord program{L"", *p == L'"'};
    bool quoted = false;
    for (; *p != L'\0' && (quoted || (*p != L' ' && *p != L'\t')); ++p) {
        if (*p == L'"')
            quoted = !quoted;
        else
            program.text += *p;
    }
    words.push_back(program);
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (*p == L'\0') break;
        CommandWord word{L"", *p == L'"'};
        quoted = false;
        while (*p != L'\0' && (quoted || (*p != L' ' && *p != L'\t'))) {
            if (*p == L'\\') {
                size_t backslashes = 0;
                while (*p == L'\\') {
                    ++backslashes;
                    ++p;
                }
                if (*p == L'"') {
                    word.text.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        word.text += L'"';
                        ++p;
                    }
                } else {
                    word.text.append(backslashes, L'\\');
                }
            } else if (*p == L'"') {
                if (quoted && p[1] == L'"') {
                    word.text += L'"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                word.text += *p++;
            }
        }
        words.push_back(word);
    }
    return words;
}

std::string to_shift_jis(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(932, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(932, 0, text.data(), length, &out[0], size, nullptr, nullptr);
    return out;
}
