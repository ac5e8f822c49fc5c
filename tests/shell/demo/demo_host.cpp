// The demo's game: loads _vesk2.dll in front of its own library, reads its
// data files through its own KERNEL32 imports (as the game does), and draws a
// string of its text table with TextOutDC0. It prints, in code page 932, what
// it was served and what the wrapped library received, with every break
// marker (20 FF) shown as [_]. Its command-line arguments are the mod folders.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "shell/message_capture.h"
#include "shell/standin/standin_record.h"

namespace {

const char* const kGameFiles[] = {"config\\text.csv", "db\\units.txt", "config\\launcher.ini"};

std::string visible(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && i + 1 < text.size() && text[i + 1] == '\xFF') {
            out += "[_]";
            ++i;
        } else if (text[i] != '\r') {
            out += text[i];
        }
    }
    return out;
}

int markers(const std::string& text) {
    int n = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) n += text[i] == ' ' && text[i + 1] == '\xFF';
    return n;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    return out;
}

void print_indented(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::printf("    %s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// Read as the game reads: CreateFileA, ReadFile and CloseHandle of its own imports.
bool read_whole(const char* path, std::string* content) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        content->append(chunk, got);
    CloseHandle(file);
    return true;
}

// The folder the module should have served `path` from: the last mod folder
// named that has it, else the game folder.
std::string expected_source(int argc, char** argv, const char* path) {
    for (int i = argc - 1; i >= 1; --i) {
        const std::string candidate = std::string(argv[i]) + "\\" + path;
        if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return std::string("the mod folder ") + argv[i] + " (the game's own copy is not used)";
        }
    }
    return "the game folder";
}

// The text column of the first CSV line with the given key.
std::string csv_text(const std::string& csv, const std::string& key) {
    const size_t line = csv.find(key + ";");
    if (line == std::string::npos) return std::string();
    const size_t start = line + key.size() + 1;
    return csv.substr(start, csv.find(';', start) - start);
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    capture_message_boxes();

    std::printf("== The game loads _vesk2.dll in front of its own library\n");
    HMODULE module = LoadLibraryA("_vesk2.dll");
    for (const CapturedMessage& message : captured_messages()) {
        std::printf("start-up message (%s): %s\n", message.caption.c_str(), message.text.c_str());
    }
    if (module == nullptr) {
        std::printf("LoadLibraryA(\"_vesk2.dll\") failed\n");
        return 1;
    }
    HMODULE wrapped = GetModuleHandleA("_vesk.org.dll");
    std::printf("_vesk2.dll loaded; it loaded the wrapped library _vesk.org.dll: %s\n",
                wrapped != nullptr ? "yes" : "no");
    std::printf("mod folders on the command line:");
    for (int i = 1; i < argc; ++i) std::printf(" \"%s\"", argv[i]);
    std::printf("%s\n", argc > 1 ? "" : " none");
    std::printf("[_] marks a break marker, the bytes 20 FF\n");

    std::string text_table;
    for (const char* path : kGameFiles) {
        std::string content;
        std::printf("\n== %s\n", path);
        if (!read_whole(path, &content)) {
            std::printf("cannot be opened\n");
            continue;
        }
        if (path == kGameFiles[0]) text_table = content;
        std::printf("from: %s\n", expected_source(argc, argv, path).c_str());
        const int count = markers(content);
        if (count > 0) {
            std::printf("served rewritten, %u bytes with %d break markers:\n",
                        static_cast<unsigned>(content.size()), count);
        } else {
            std::printf("served as stored, %u bytes (the script leaves this file alone):\n",
                        static_cast<unsigned>(content.size()));
        }
        print_indented(visible(content));
    }

    std::printf("\n== A string of config\\text.csv drawn with TextOutDC0\n");
    const std::string line = csv_text(text_table, "WELCOME");
    using TextOut = uint32_t(__stdcall*)(uint32_t, uint32_t, const char*, uint32_t);
    auto text_out =
        reinterpret_cast<TextOut>(reinterpret_cast<void*>(GetProcAddress(module, "TextOutDC0")));
    auto record = reinterpret_cast<StandinRecordFunction>(
        reinterpret_cast<void*>(GetProcAddress(wrapped, "standin_record")));
    if (text_out == nullptr || record == nullptr) {
        std::printf("TextOutDC0 or the stand-in's record is missing\n");
        return 1;
    }
    const std::string before = line;
    text_out(16, 32, line.c_str(), static_cast<uint32_t>(line.size()));
    const std::string received(record()->text, record()->text_length);
    std::printf("the game passes:              %s\n", visible(line).c_str());
    std::printf("    bytes: %s\n", hex(line).c_str());
    std::printf("the wrapped library receives: %s\n", visible(received).c_str());
    std::printf("    bytes: %s\n", hex(received).c_str());
    std::printf("markers removed: %d; the game's own string unchanged: %s\n",
                markers(line) - markers(received),
                std::string(line.c_str()) == before ? "yes" : "NO");

    std::printf("\n== The game unloads _vesk2.dll\n");
    FreeLibrary(module);
    std::printf("the wrapped library _vesk.org.dll went with it: %s\n",
                GetModuleHandleA("_vesk.org.dll") == nullptr ? "yes" : "no");
    std::fflush(stdout);
    // The game's file imports still point into the module, which is gone: end
    // here, before anything could call them.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
