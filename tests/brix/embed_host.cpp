// A stand-in for the game: loads the module given as its first argument, then
// reads the file given as its second argument through its own CreateFileA and
// ReadFile imports (which the module redirects) and writes what it read to
// standard output. Exit status 3 when the module does not load, 4 when the
// file does not open.
//
// The module stays loaded until the process ends: it never restores the
// redirected imports, so unloading it early would leave them dangling.

#include <windows.h>

namespace {

// Each file call stands in a function of its own, so that every call loads
// its import entry afresh, after the module has redirected it, and never an
// address the compiler loaded before LoadLibraryA.
__attribute__((noinline)) HANDLE host_open(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
__attribute__((noinline)) BOOL host_read(HANDLE file, void* buffer, DWORD n, DWORD* got) {
    return ReadFile(file, buffer, n, got, nullptr);
}
__attribute__((noinline)) BOOL host_close(HANDLE file) {
    return CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (LoadLibraryA(argv[1]) == nullptr) return 3;
    HANDLE file = host_open(argv[2]);
    if (file == INVALID_HANDLE_VALUE) return 4;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    DWORD got = 0;
    while (host_read(file, buffer, sizeof buffer, &got) && got > 0) {
        DWORD written = 0;
        WriteFile(out, buffer, got, &written, nullptr);
    }
    host_close(file);
    return 0;
}
