#include "intercept/overlay_lookup.h"

#include <shlwapi.h>

#include <cstring>

#include "intercept/intercept.h"
#include "intercept/overlay_index.h"

namespace {

// Length of a string that must end within `limit` bytes; `limit` when it does not.
size_t bounded_length(const char* s, size_t limit) {
    const void* nul = memchr(s, 0, limit);
    return nul != nullptr ? static_cast<const char*>(nul) - s : limit;
}

}  // namespace

void with_backslashes(char* path) {
    // 0x2F is never the trail byte of a Shift-JIS character.
    for (char* p = path; *p != '\0'; ++p) {
        if (*p == '/') *p = '\\';
    }
}

bool is_write_access(DWORD desired_access) {
    constexpr DWORD kWriting = GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_DATA |
                               FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                               WRITE_DAC | WRITE_OWNER;
    return (desired_access & kWriting) != 0;
}

bool overlay_lookup_allowed(DWORD creation_disposition, DWORD flags_and_attributes) {
    if (flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE) return false;
    return creation_disposition == OPEN_EXISTING || creation_disposition == OPEN_ALWAYS;
}

bool relative_to_base(const char* host_request, char (&relative)[MAX_PATH]) {
    relative[0] = '\0';
    if (host_request == nullptr) return false;
    const size_t length = bounded_length(host_request, MAX_PATH);
    if (length >= MAX_PATH) return false;
    // The system takes '/' for '\', the path functions do not: G:/game/x.dat
    // would have no common root with G:\game.
    char requested[MAX_PATH];
    memcpy(requested, host_request, length + 1);
    with_backslashes(requested);
    if (PathIsRelativeA(requested)) {
        memcpy(relative, requested, length + 1);
    } else {
        if (bounded_length(g_base_directory, MAX_PATH) >= MAX_PATH) return false;
        if (!PathRelativePathToA(relative, g_base_directory, FILE_ATTRIBUTE_DIRECTORY, requested,
                                 FILE_ATTRIBUTE_ARCHIVE)) {
            relative[0] = '\0';
            return false;
        }
        if (bounded_length(relative, MAX_PATH) >= MAX_PATH) {
            relative[0] = '\0';
            return false;
        }
        // ".\" says "below the base" and would only lengthen the candidates.
        // '.' and '\' at the start cannot be the trail byte of a character.
        size_t skip = 0;
        while (relative[skip] == '.' && relative[skip + 1] == '\\') skip += 2;
        if (skip != 0) memmove(relative, relative + skip, strlen(relative + skip) + 1);
    }
    return relative[0] != '\0';
}

bool overlay_candidate(const char* directory, const char* relative, char (&full)[MAX_PATH]) {
    full[0] = '\0';
    if (directory == nullptr) return false;
    const size_t directory_length = bounded_length(directory, MAX_PATH);
    if (directory_length >= MAX_PATH) return false;
    // The join adds at most one separator; it must leave room for the terminator.
    if (directory_length + 1 + strlen(relative) >= MAX_PATH) return false;
    char candidate[MAX_PATH];
    memcpy(candidate, directory, directory_length + 1);
    if (!PathAppendA(candidate, relative)) return false;
    if (bounded_length(candidate, MAX_PATH) >= MAX_PATH) return false;
    if (!PathCanonicalizeA(full, candidate)) {
        full[0] = '\0';
        return false;
    }
    return bounded_length(full, MAX_PATH) < MAX_PATH;
}

bool anchor_overlay_dir(char* path, const char* base) {
    if (bounded_length(path, MAX_PATH) >= MAX_PATH) return false;
    with_backslashes(path);
    if (base[0] == '\0' || !PathIsRelativeA(path)) return true;
    char absolute[MAX_PATH];
    if (!overlay_candidate(base, path, absolute)) return false;
    memcpy(path, absolute, strlen(absolute) + 1);
    return true;
}

HANDLE open_from_overlays(LPCSTR requested, DWORD desired_access, DWORD share_mode,
                          LPSECURITY_ATTRIBUTES security, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE template_file, DWORD* open_error,
                          const char** served_from, char* opened) {
    if (g_overlay_dirs == nullptr) return INVALID_HANDLE_VALUE;
    char relative[MAX_PATH];
    if (!relative_to_base(requested, relative)) return INVALID_HANDLE_VALUE;
    ListingRequest listed;
    const bool judged = judge_request(relative, &listed);
    int position = 0;
    for (const OverlayDir* node = g_overlay_dirs; node != nullptr; node = node->next, ++position) {
        // The listing first: it answers from memory, where joining the
        // candidate costs more than the whole lookup.
        if (judged && overlay_listing(position, node->path, listed) == Listed::kAbsent) continue;
        char full[MAX_PATH];
        if (!overlay_candidate(node->path, relative, full)) continue;
        const HANDLE file = CreateFileA(full, desired_access, share_mode, security, OPEN_EXISTING,
                                        flags_and_attributes, template_file);
        if (file == INVALID_HANDLE_VALUE) continue;
        *open_error = creation_disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
        if (served_from != nullptr) *served_from = node->path;
        if (opened != nullptr) memcpy(opened, full, strlen(full) + 1);
        return file;
    }
    return INVALID_HANDLE_VALUE;
}
