/*
 * Holds the chosen message language and turns finished English lines into Japanese on their way to
 * a stream. choose_language sets g_language from the arguments, the environment or the console;
 * until then it is English. say either prints directly or collects text per stream in g_pending,
 * and sends each completed line through japanese_line and from_code_page_932. say_without_heap
 * uses the same tables with fixed buffers and skips the code page conversion.
 */
#include "say.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "compiler/compiler_messages.h"

namespace {

MessageLanguage g_language = MessageLanguage::kEnglish;

const MessageTable kTables[] = {kBrixMessages, kCompilerMessages};

// What is said but not yet shown, for stdout and for stderr: a line is
// translated whole.
std::string g_pending[2];

std::string* pending_for(FILE* out) {
    if (out == stdout) return &g_pending[0];
    if (out == stderr) return &g_pending[1];
    return nullptr;
}

UINT output_code_page() {
    const UINT console = GetConsoleOutputCP();
    return console != 0 ? console : GetACP();
}

// Shift-JIS text in code page `to`.
std::string from_code_page_932(const std::string& text, UINT to) {
    if (to == 932 || text.empty()) return text;
    const int count = static_cast<int>(text.size());
    // The call with a null buffer only measures. The count is passed explicitly, so no terminator
    // is counted and the string gets its exact size. If either measurement fails, the text goes
    // out unconverted instead of being lost.
    const int wide = MultiByteToWideChar(932, 0, text.data(), count, nullptr, 0);
    if (wide <= 0) return text;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(932, 0, text.data(), count, &w[0], wide);
    const int n = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return text;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(to, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

std::string japanese_line(const char* english) {
    // A 10-character line gets 4 * 10 + 256 = 296 bytes; the unused rest is cut off below.
    std::string out(4 * std::strlen(english) + 256, '\0');
    translate_message(english, kTables, sizeof kTables / sizeof kTables[0], &out[0], out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

void say_without_heap(const char* line, char* out, size_t size) {
    if (size < 2) return;
    if (g_language != MessageLanguage::kJapanese) {
        lstrcpynA(out, line, static_cast<int>(size));
        return;
    }
    char english[1024];
    lstrcpynA(english, line, sizeof english);
    const int length = lstrlenA(english);
    if (length > 0 && english[length - 1] == '\n') english[length - 1] = '\0';
    // Passing size - 1 holds back one byte, so the newline appended next still fits.
    translate_message(english, kTables, sizeof kTables / sizeof kTables[0], out, size - 1);
    lstrcatA(out, "\n");
}

bool choose_language(int* argc, char** argv) {
    bool chosen = false;
    int kept = 1;
    bool options = true;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        // The "--" itself is kept, and a --lang after it stays an ordinary argument.
        if (std::strcmp(arg, "--") == 0) options = false;
        const char* value = nullptr;
        if (options && std::strcmp(arg, "--lang") == 0) {
            value = i + 1 < *argc ? argv[++i] : "";
        } else if (options && std::strncmp(arg, "--lang=", 7) == 0) {
            value = arg + 7;
        } else {
            // Compacts in place, as kept never passes i: "brix a --lang ja b" becomes "brix a b"
            // with a count of 3.
            argv[kept++] = argv[i];
            continue;
        }
        if (!parse_message_language(value, &g_language)) {
            std::fprintf(stderr, "brix: --lang takes en or ja, not '%s'\n", value);
            return false;
        }
        chosen = true;
    }
    argv[kept] = nullptr;
    *argc = kept;
    if (!chosen && !message_language_from_environment(&g_language))
        g_language = user_interface_is_japanese() && GetConsoleOutputCP() == 932
                         ? MessageLanguage::kJapanese
                         : MessageLanguage::kEnglish;
    return true;
}

MessageLanguage brix_language() {
    return g_language;
}

void say(FILE* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string* pending = pending_for(out);
    if (g_language != MessageLanguage::kJapanese || pending == nullptr) {
        std::vfprintf(out, format, args);
        va_end(args);
        return;
    }
    va_list copy;
    // The arguments are walked twice, to measure and to format, and a va_list cannot be reused
    // after the first walk.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        const size_t at = pending->size();
        pending->resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(&(*pending)[at], static_cast<size_t>(length) + 1, format, args);
        pending->resize(at + static_cast<size_t>(length));
    }
    va_end(args);
    size_t end;
    // Text after the last newline waits for a later call: "a" and then "b\n" come out as one line,
    // "ab".
    while ((end = pending->find('\n')) != std::string::npos) {
        const std::string line =
            from_code_page_932(japanese_line(pending->substr(0, end).c_str()), output_code_page());
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        pending->erase(0, end + 1);
    }
}
