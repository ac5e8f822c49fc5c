/*
 * Builds and deletes real directory trees for tests, and swaps the global overlay list for one the
 * test controls. Paths are kept as narrow strings under root_ and go through long_wide_path before
 * the files are touched, which lets them exceed MAX_PATH. OverlayList sets g_overlay_dirs aside on
 * construction and puts it back on destruction; in between it owns the nodes hanging off that
 * global, so nested objects must end in reverse order.
 */
#include "temp_tree.h"

#include <cstring>

#include "intercept/intercept.h"

namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    // This first call only measures. The length is passed explicitly, so n counts no terminator; a
    // zero length would make the call fail, hence the early return above.
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

void remove_tree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // These entries name the directory itself and its parent, not children. In a do-while,
            // continue still runs FindNextFileW.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(child);
            } else {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Removes only an empty directory, so the children go first and the search handle is closed by
    // now.
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

std::wstring long_wide_path(const std::string& path) {
    return L"\\\\?\\" + wide(path);
}

TempTree::TempTree(const char* parent) {
    static int serial = 0;
    char name[64];
    // The process id separates concurrent runs and the serial separates objects within one run.
    // The parent is pasted on as it is, so it must end in a separator and be short enough for the
    // whole name to fit in 64 bytes.
    wsprintfA(name, "%svesk2-ic-%lu-%d", parent, GetCurrentProcessId(), ++serial);
    root_ = name;
    remove_tree(long_wide_path(root_));
    CreateDirectoryA(root_.c_str(), nullptr);
}

TempTree::~TempTree() {
    remove_tree(long_wide_path(root_));
}

std::string TempTree::path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "\\" + relative;
}

void TempTree::dir(const std::string& relative) {
    // Separators are found on the wide form, where a trail byte 0x5C of a
    // double-byte character cannot be mistaken for one.
    const std::wstring full = long_wide_path(path(relative));
    // Starts at the separator after the root. For "a\\b" it creates root\a, then finds no further
    // separator, and substr(0, npos) yields the full path for the last round. A directory that
    // already exists just makes the call fail, which is ignored.
    for (size_t at = long_wide_path(root_).size(); at != std::wstring::npos;) {
        at = full.find(L'\\', at + 1);
        CreateDirectoryW(full.substr(0, at).c_str(), nullptr);
    }
}

void TempTree::file(const std::string& relative, const std::string& content) {
    const std::wstring full = long_wide_path(path(relative));
    const size_t slash = full.rfind(L'\\');
    const std::wstring parent = full.substr(0, slash);
    // Stops at the parent, so the file's own name never becomes a directory; for a file directly
    // in the root the loop does not run.
    for (size_t at = long_wide_path(root_).size(); at < parent.size();) {
        at = parent.find(L'\\', at + 1);
        CreateDirectoryW(parent.substr(0, at).c_str(), nullptr);
        if (at == std::wstring::npos) break;
    }
    const HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

std::string TempTree::read(const std::string& relative) const {
    const HANDLE file = CreateFileW(long_wide_path(path(relative)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, which ends the loop.
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got != 0)
        content.append(chunk, got);
    CloseHandle(file);
    return content;
}

bool TempTree::exists(const std::string& relative) const {
    // Holds for directories as well as files.
    return GetFileAttributesW(long_wide_path(path(relative)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

OverlayList::OverlayList() : saved_(g_overlay_dirs) {
    g_overlay_dirs = nullptr;
}

// Frees the test's own nodes before restoring the saved list; the other order would free the saved
// one.
OverlayList::~OverlayList() {
    clear();
    g_overlay_dirs = saved_;
}

void OverlayList::set(const std::vector<std::string>& in_command_line_order) {
    clear();
    for (const std::string& argument : in_command_line_order) {
        // lstrcpynA keeps at most 259 bytes and a terminator, and the zero fill settles the rest
        // of the block, which push_raw copies whole.
        char block[MAX_PATH] = {};
        lstrcpynA(block, argument.c_str(), MAX_PATH);
        push_raw(block);
    }
}

void OverlayList::push_raw(const char (&block)[MAX_PATH]) {
    forget_overlay_listings();
    OverlayDir* node = new OverlayDir;
    node->path = new char[MAX_PATH];
    memcpy(node->path, block, MAX_PATH);
    node->next = g_overlay_dirs;
    // Each node goes in front, so set({"a", "b"}) leaves b at the head, followed by a.
    g_overlay_dirs = node;
}

void OverlayList::restart() {
    forget_overlay_listings();
}

void OverlayList::clear() {
    forget_overlay_listings();
    while (g_overlay_dirs != nullptr) {
        // The link is read before its node is deleted.
        OverlayDir* next = g_overlay_dirs->next;
        delete[] g_overlay_dirs->path;
        delete g_overlay_dirs;
        g_overlay_dirs = next;
    }
}
