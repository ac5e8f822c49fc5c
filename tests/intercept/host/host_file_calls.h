#pragma once
// The host programs' file calls. Each stands in a function of its own, so every
// call loads its import address table entry afresh, as the module left it (the
// compiler takes import entries for constants and would otherwise reuse an
// address loaded before the module redirected them).

#include <windows.h>

__attribute__((noinline)) inline HANDLE host_open(const char* path, DWORD access,
                                                  DWORD disposition) {
    return CreateFileA(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}
__attribute__((noinline)) inline BOOL host_read(HANDLE h, void* buffer, DWORD n, DWORD* got) {
    return ReadFile(h, buffer, n, got, nullptr);
}
__attribute__((noinline)) inline DWORD host_seek(HANDLE h, LONG distance, DWORD method) {
    return SetFilePointer(h, distance, nullptr, method);
}
__attribute__((noinline)) inline BOOL host_read_at(HANDLE h, void* buffer, DWORD n, DWORD* got,
                                                   OVERLAPPED* overlapped) {
    return ReadFile(h, buffer, n, got, overlapped);
}
__attribute__((noinline)) inline DWORD host_seek_far(HANDLE h, LONG distance, LONG* high,
                                                     DWORD method) {
    return SetFilePointer(h, distance, high, method);
}
__attribute__((noinline)) inline DWORD host_type(HANDLE h) {
    return GetFileType(h);
}
__attribute__((noinline)) inline BOOL host_close(HANDLE h) {
    return CloseHandle(h);
}
