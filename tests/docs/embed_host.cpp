// A stand-in for the game: loads the module given as its first argument, then
// reads the file given as its second argument through its own CreateFileA and
// ReadFile imports (which the module redirects) and writes what it read to
// standard output. Exit status 3 when the module does not load, 4 when the
// file does not open.
//
// The module stays loaded until the process ends: it never restores the
// redirected imports, so unloading it early would leave them dangling.

#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (LoadLibraryA(argv[1]) == nullptr) return 3;
    HANDLE file = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        DWORD written = 0;
        WriteFile(out, buffer, got, &written, nullptr);
    }
    CloseHandle(file);
    return 0;
}
