// The five replacements of the host's KERNEL32 file functions. They reach the
// system through this module's own imports, which the redirection leaves alone.
//
// Last error: a real handle or a served virtual open leaves what the system's
// open left (ERROR_SUCCESS, or ERROR_ALREADY_EXISTS for OPEN_ALWAYS), whatever
// the script did meanwhile; a failed open leaves the system's error, or
// ERROR_NOT_ENOUGH_MEMORY when the module ran out of memory.
#include <cstring>

#include "intercept/activity_log.h"
#include "intercept/file_table.h"
#include "intercept/intercept.h"
#include "intercept/overlay_lookup.h"
#include "intercept/script_bridge.h"
#include "runtime/builtins.h"

namespace {

// The modify function is promised this many zero bytes after the content.
constexpr uint32_t kContentSlack = 10;

uintptr_t key_of(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

HANDLE fail_open(HANDLE file, DWORD error) {
    CloseHandle(file);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE unrewritten(HANDLE file, DWORD open_error) {
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetLastError(open_error);
    return file;
}

// Reads the whole file, lets the script rewrite it and registers the result
// under a virtual handle. The real handle stays open until the rewrite has
// succeeded, so a file the script gives nothing for is returned unrewritten
// without opening it again.
HANDLE serve_rewritten(HANDLE file, uintptr_t modify, LPCSTR host_path, DWORD open_error,
                       OpenReport* report) {
    const DWORD size = SetFilePointer(file, 0, nullptr, FILE_END);
    if (size == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        // Not seekable, or 4 GB and more: the file cannot be read whole.
        return unrewritten(file, open_error);
    }
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    if (size > UINT32_MAX - kContentSlack) return fail_open(file, ERROR_NOT_ENOUGH_MEMORY);
    uint8_t* block = static_cast<uint8_t*>(rt_malloc(size + kContentSlack));
    if (block == nullptr) return fail_open(file, ERROR_NOT_ENOUGH_MEMORY);
    // Only `size` bytes are asked for, so the zero bytes after the content stay
    // zero even if the file has grown since its size was taken.
    DWORD read = 0;
    if (!ReadFile(file, block, size, &read, nullptr)) {
        rt_free(block);
        return unrewritten(file, open_error);
    }
    if (report != nullptr) {
        report->modify = modify;
        report->bytes_read = read;
        report->markers_read = count_markers(block, read);
    }
    uintptr_t end = 0;
    const uintptr_t content = call_modify_function(modify, block, read, &end, host_path);
    // A modify function may give back `block` itself, rewritten in place: it is
    // then the content, and goes to Destroy like any other.
    if (content != reinterpret_cast<uintptr_t>(block)) rt_free(block);
    if (content == 0) return unrewritten(file, open_error);
    if (end < content) {
        release_content(reinterpret_cast<uint8_t*>(content));
        return unrewritten(file, open_error);
    }
    CloseHandle(file);

    uint8_t* const buffer = reinterpret_cast<uint8_t*>(content);
    const uint32_t served = static_cast<uint32_t>(end - content);
    if (report != nullptr) {
        report->rewritten = true;
        report->bytes_served = served;
        report->markers_served = count_markers(buffer, served);
    }
    uintptr_t key = 0;
    if (!g_file_table->add(buffer, served, &key)) {
        release_content(buffer);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(open_error);
    return reinterpret_cast<HANDLE>(key);
}

HANDLE open_file(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                 LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                 DWORD dwFlagsAndAttributes, HANDLE hTemplateFile, OpenReport* report) {
    const bool write_open = is_write_access(dwDesiredAccess);
    DWORD open_error = ERROR_SUCCESS;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!write_open && overlay_lookup_allowed(dwCreationDisposition, dwFlagsAndAttributes)) {
        file = open_from_overlays(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                  dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile,
                                  &open_error, report != nullptr ? &report->mod_folder : nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        // The host's own string, as given: a path too long for MAX_PATH is the
        // system's to judge, exactly as without this module.
        file = CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                           dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
        if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
        open_error = GetLastError();
    }

    const uintptr_t modify = ask_modify_function(lpFileName);
    if (modify == 0 || !(dwDesiredAccess & GENERIC_READ) || write_open || g_file_table == nullptr) {
        SetLastError(open_error);
        return file;
    }
    return serve_rewritten(file, modify, lpFileName, open_error, report);
}

}  // namespace

HANDLE WINAPI vf_CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                             LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                             DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                             HANDLE hTemplateFile) {
    if (!g_log_enabled) {
        return open_file(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                         dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile, nullptr);
    }
    OpenReport report = {lpFileName, dwDesiredAccess, nullptr, 0, false, 0, 0, 0, 0};
    const HANDLE file =
        open_file(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                  dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile, &report);
    const DWORD error = GetLastError();
    log_open(report, file, error);
    SetLastError(error);
    return file;
}

BOOL WINAPI vf_ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                        LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    uint32_t count = 0;
    const VirtualRead read =
        g_file_table != nullptr
            ? g_file_table->read(key_of(hFile), lpBuffer, nNumberOfBytesToRead, &count)
            : VirtualRead::kNotVirtual;
    switch (read) {
        case VirtualRead::kNotVirtual:
            return ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                            lpOverlapped);
        case VirtualRead::kNoBuffer:
            if (g_log_enabled) log_failed_call("ReadFile on a rewritten file", ERROR_NOACCESS);
            SetLastError(ERROR_NOACCESS);
            return FALSE;
        case VirtualRead::kDone:
            break;
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = count;
    return TRUE;
}

DWORD WINAPI vf_SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                               DWORD dwMoveMethod) {
    uint32_t position = 0;
    if (g_file_table == nullptr ||
        !g_file_table->seek(key_of(hFile), lDistanceToMove, dwMoveMethod, &position)) {
        return SetFilePointer(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
    }
    // The position is taken modulo 2^32, so its high part is 0; the system
    // writes it there too, and callers combine the two halves.
    if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = 0;
    // A position of 0xFFFFFFFF must not be taken for INVALID_SET_FILE_POINTER.
    SetLastError(NO_ERROR);
    return position;
}

DWORD WINAPI vf_GetFileType(HANDLE hFile) {
    if (g_file_table != nullptr && g_file_table->contains(key_of(hFile))) return FILE_TYPE_DISK;
    return GetFileType(hFile);
}

BOOL WINAPI vf_CloseHandle(HANDLE hObject) {
    if (g_file_table != nullptr && g_file_table->remove(key_of(hObject))) return TRUE;
    return CloseHandle(hObject);
}
