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
#include "intercept/rewrite_cache.h"
#include "intercept/script_bridge.h"
#include "intercept/script_chain.h"
#include "intercept/serve_step.h"
#include "runtime/heap.h"

namespace {

uintptr_t key_of(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

HANDLE fail_open(HANDLE file, DWORD error) {
    CloseHandle(file);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

HANDLE as_opened(HANDLE file, DWORD open_error) {
    SetLastError(open_error);
    return file;
}

HANDLE unrewritten(HANDLE file, DWORD open_error) {
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    return as_opened(file, open_error);
}

// A new virtual handle on a content the rewrite cache shares; the caller's
// reference goes to the handle, or is dropped when there is no room for it.
HANDLE serve_shared(SharedContent* content, DWORD open_error, OpenReport* report) {
    if (report != nullptr) {
        report->rewritten = true;
        report->bytes_read = content->bytes_read;
        report->markers_read = content->markers_read;
        report->bytes_served = content->size;
        report->markers_served = count_markers(content->buffer, content->size);
    }
    uintptr_t key = 0;
    if (!g_file_table->add_shared(content, &key)) {
        drop_content(content);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return as_opened(reinterpret_cast<HANDLE>(key), open_error);
}

// The links of the module's chain and the steps of one open: on the stack for
// up to sixteen mods' scripts, from the heap beyond.
class ChainSpace {
  public:
    ChainSpace() : links_(links_here_), steps_(steps_here_), choices_(choices_here_) {
        count_ = module_chain(links_here_, kRoom);
        if (count_ <= kRoom) return;
        const uint32_t count = static_cast<uint32_t>(count_);
        block_ = heap_alloc(count * (sizeof(ChainLink) + sizeof(ChainStep) + sizeof(uintptr_t)));
        if (block_ == nullptr) {
            count_ = 0;
            return;
        }
        links_ = static_cast<ChainLink*>(block_);
        steps_ = reinterpret_cast<ChainStep*>(links_ + count);
        choices_ = reinterpret_cast<uintptr_t*>(steps_ + count);
        module_chain(links_, count_);
    }
    ~ChainSpace() { heap_free(block_); }
    ChainSpace(const ChainSpace&) = delete;
    ChainSpace& operator=(const ChainSpace&) = delete;

    bool ok() const { return count_ != 0; }
    int count() const { return count_; }
    const ChainLink* links() const { return links_; }
    ChainStep* steps() { return steps_; }
    // What each link chose, for the rewrite cache's key.
    const uintptr_t* choices() {
        for (int i = 0; i < count_; ++i) {
            choices_[i] = steps_[i].outcome == ServeOutcome::kOnlyAsked ? steps_[i].modify : 0;
        }
        return choices_;
    }

  private:
    static constexpr int kRoom = 17;
    ChainLink links_here_[kRoom];
    ChainStep steps_here_[kRoom];
    uintptr_t choices_here_[kRoom];
    ChainLink* links_;
    ChainStep* steps_;
    uintptr_t* choices_;
    void* block_ = nullptr;
    int count_;
};

// True when a mod's script took part in the file: the log then tells the steps.
bool mod_script_chose(const ChainServed& served) {
    for (int i = 0; i + 1 < served.count; ++i) {
        if (served.steps[i].outcome == ServeOutcome::kOnlyAsked) return true;
    }
    return false;
}

// What the scripts make of an open file: the file itself, or its new content
// under a virtual handle. The real handle stays open until the content is in
// the table, so a file the scripts give nothing for is returned unrewritten
// without opening it again. A file rewritten before and unchanged since is
// served from the rewrite cache, without reading or rewriting it.
// `opened` is the path the file was opened by: the mod folder's copy, or the
// host's own path.
HANDLE serve(HANDLE file, LPCSTR host_path, const char* opened, bool rewrite, DWORD open_error,
             OpenReport* report) {
    ChainSpace space;
    if (!space.ok()) return fail_open(file, ERROR_NOT_ENOUGH_MEMORY);
    const ChainLink* links = space.links();
    const int module_link = space.count() - 1;
    ChainServed served = ask_chain(links, space.count(), host_path, space.steps());
    const ChainStep& module_step = served.steps[module_link];
    if (report != nullptr) {
        report->modify = module_step.modify;
        if (mod_script_chose(served)) {
            report->links = links;
            report->steps = served.steps;
            report->link_count = served.count;
        }
    }
    RewriteKey key;
    bool cacheable = false;
    if (rewrite && served.outcome == ServeOutcome::kOnlyAsked) {
        cacheable = rewrites_cacheable(links, served.steps, served.count) &&
                    describe_rewrite(file, opened, space.choices(),
                                     static_cast<uint32_t>(served.count), host_path, &key);
        SharedContent* kept = cacheable ? find_rewrite(key) : nullptr;
        if (kept != nullptr) {
            CloseHandle(file);
            if (report != nullptr) report->from_cache = true;
            return serve_shared(kept, open_error, report);
        }
        if (report != nullptr) log_rewrite_start(host_path, links, served.steps, served.count);
        rewrite_through_chain(links, file, host_path, &served);
        for (int i = 0; i < served.count && g_log_enabled; ++i) {
            if (served.steps[i].passed_over)
                log_passed_over(host_path, links[i].mod_folder, served.steps[i].bytes_in);
        }
    }
    if (report != nullptr && served.first >= 0) {
        report->bytes_read = served.read_size;
        report->markers_read =
            served.read != nullptr ? count_markers(served.read, served.read_size) : 0;
    }
    if (report != nullptr) {
        report->faulted = module_step.outcome == ServeOutcome::kFaulted;
        report->not_a_function = module_step.outcome == ServeOutcome::kNotAFunction;
    }
    switch (served.outcome) {
        case ServeOutcome::kNotChosen:
        case ServeOutcome::kNotAFunction:
        case ServeOutcome::kOnlyAsked:
        case ServeOutcome::kFaulted:
            return as_opened(file, open_error);
        case ServeOutcome::kUnreadable:
        case ServeOutcome::kNoContent:
            finish_chain(links, &served, false);
            return unrewritten(file, open_error);
        case ServeOutcome::kNoMemory:
            finish_chain(links, &served, false);
            return fail_open(file, ERROR_NOT_ENOUGH_MEMORY);
        case ServeOutcome::kRewritten:
            break;
    }
    uint8_t* const content = served.content;
    const uint32_t size = served.content_size;
    const uint32_t read_size = served.read_size;
    const uint32_t maker =
        served.module_frees ? kFreedByModule : maker_of(served.owner, served.count);
    finish_chain(links, &served, true);
    CloseHandle(file);
    if (cacheable) {
        SharedContent* shared = keep_rewrite(key, content, size, maker, read_size,
                                             report != nullptr ? report->markers_read : 0);
        if (shared != nullptr) return serve_shared(shared, open_error, report);
    }
    if (report != nullptr) {
        report->rewritten = true;
        report->bytes_served = size;
        report->markers_served = count_markers(content, size);
    }
    uintptr_t handle = 0;
    if (!g_file_table->add(content, size, &handle, maker)) {
        release_content(content, maker);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return as_opened(reinterpret_cast<HANDLE>(handle), open_error);
}

HANDLE open_file(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                 LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                 DWORD dwFlagsAndAttributes, HANDLE hTemplateFile, OpenReport* report) {
    const bool write_open = is_write_access(dwDesiredAccess);
    DWORD open_error = ERROR_SUCCESS;
    HANDLE file = INVALID_HANDLE_VALUE;
    char candidate[MAX_PATH];
    const char* opened = lpFileName;
    if (!write_open && overlay_lookup_allowed(dwCreationDisposition, dwFlagsAndAttributes)) {
        file = open_from_overlays(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                  dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile,
                                  &open_error, report != nullptr ? &report->mod_folder : nullptr,
                                  candidate);
        if (file != INVALID_HANDLE_VALUE) opened = candidate;
    }
    if (file == INVALID_HANDLE_VALUE) {
        // The host's own string, as given: a path too long for MAX_PATH is the
        // system's to judge, exactly as without this module.
        file = CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                           dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
        if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
        open_error = GetLastError();
    }

    // The script is asked after every successful open; only a read-only open
    // can be rewritten.
    const bool rewrite = (dwDesiredAccess & GENERIC_READ) && !write_open && g_file_table != nullptr;
    return serve(file, lpFileName, opened, rewrite, open_error, report);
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
    OpenReport report = {lpFileName, dwDesiredAccess, nullptr, 0, false, false, 0, 0, 0, 0};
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
    if (g_file_table == nullptr) {
        return ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    }
    // A virtual handle is a file opened for synchronous reads: an OVERLAPPED
    // gives the offset, and the read is done when the call returns.
    uint64_t offset = 0;
    if (lpOverlapped != nullptr) {
        offset = (uint64_t{lpOverlapped->OffsetHigh} << 32) | lpOverlapped->Offset;
    }
    // A read that outlives the handle's close is the content's last use and
    // runs the script's Destroy; a read that succeeds leaves the last error.
    const DWORD error = GetLastError();
    uint32_t count = 0;
    const VirtualRead read =
        g_file_table->read(key_of(hFile), lpBuffer, nNumberOfBytesToRead,
                           lpOverlapped != nullptr ? &offset : nullptr, &count);
    if (read == VirtualRead::kNotVirtual) {
        return ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = count;
    // As the system's ReadFile: the request is pending until the read is
    // done, and a buffer it refuses leaves it so.
    constexpr ULONG_PTR kPendingStatus = 0x103;         // STATUS_PENDING
    constexpr ULONG_PTR kEndOfFileStatus = 0xC0000011;  // STATUS_END_OF_FILE
    if (lpOverlapped != nullptr) lpOverlapped->Internal = kPendingStatus;
    if (read == VirtualRead::kNoAccess) {
        if (g_log_enabled) log_failed_call("ReadFile on a rewritten file", ERROR_NOACCESS);
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (lpOverlapped != nullptr) {
        lpOverlapped->Internal = read == VirtualRead::kEndOfFile ? kEndOfFileStatus : 0;
        lpOverlapped->InternalHigh = count;
        // The low bit only keeps the completion from a completion port.
        const HANDLE event =
            reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(lpOverlapped->hEvent) & ~1u);
        if (event != nullptr) SetEvent(event);
    }
    if (read == VirtualRead::kEndOfFile) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    SetLastError(error);
    return TRUE;
}

DWORD WINAPI vf_SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                               DWORD dwMoveMethod) {
    // With a high part the distance is its 64 bits; without, the low part
    // alone, as a signed value.
    const int64_t distance =
        lpDistanceToMoveHigh != nullptr
            ? static_cast<int64_t>(
                  (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                  static_cast<uint32_t>(lDistanceToMove))
            : lDistanceToMove;
    uint64_t position = 0;
    const VirtualSeek seek = g_file_table != nullptr ? g_file_table->seek(key_of(hFile), distance,
                                                                          dwMoveMethod, &position)
                                                     : VirtualSeek::kNotVirtual;
    switch (seek) {
        case VirtualSeek::kNotVirtual:
            return SetFilePointer(hFile, lDistanceToMove, lpDistanceToMoveHigh, dwMoveMethod);
        case VirtualSeek::kNegative:
            SetLastError(ERROR_NEGATIVE_SEEK);
            return INVALID_SET_FILE_POINTER;
        case VirtualSeek::kBadMethod:
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        case VirtualSeek::kMoved:
            break;
    }
    if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
    const DWORD low = static_cast<DWORD>(position);
    // A position whose low part is 0xFFFFFFFF must not be taken for
    // INVALID_SET_FILE_POINTER: the system clears the last error then, and
    // leaves it alone otherwise.
    if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
    return low;
}

DWORD WINAPI vf_GetFileType(HANDLE hFile) {
    if (g_file_table != nullptr && g_file_table->contains(key_of(hFile))) return FILE_TYPE_DISK;
    return GetFileType(hFile);
}

BOOL WINAPI vf_CloseHandle(HANDLE hObject) {
    // The last close of a content calls the script's Destroy, which may set
    // the last error; a close that succeeds leaves it as it was.
    const DWORD error = GetLastError();
    if (g_file_table != nullptr && g_file_table->remove(key_of(hObject))) {
        SetLastError(error);
        return TRUE;
    }
    return CloseHandle(hObject);
}
