// A host program for the module: it imports the five file functions from
// KERNEL32 by name, loads _vesk2.dll from its own folder and then does what the
// plan file named by VESK2_HOST_PLAN says, printing what it was served. Every
// command-line argument is an overlay folder for the module, so the plan does
// not come from there; it is read before the module is loaded.
//
// Plan lines, fields separated by tabs:
//   read <path> <chunk> <out>   open read-only, report type, size and what was
//                               read (written to <out>), close twice (the last
//                               error after the first close, set to 0xBAD before)
//   keep <path>                 open read-only and leave it open
//   readkept <path> <out>       read the handle kept for <path> whole from its
//                               start (written to <out>), close it
//   put <path> <text> <time>    write <text> as the whole file; <time> "same"
//                               keeps the file's last-write time, "new" not
//   del <path>                  delete the file
//   write <path> <text>         open for writing (OPEN_ALWAYS) and write <text>
//   threads <n> <times> <path>...
//                               <n> threads at once, thread i opening path
//                               i mod (number of paths), reading it whole and
//                               closing it, <times> times; prints how many of
//                               the opens failed
//   cd <path>                   change the current directory
//   env <name>                  print the environment variable
//   loaded <module>             print whether the module is loaded
//   fault                       end with a fault of the host's own (a write
//                               through null): its unhandled-exception filter
//                               prints "host handler <code>" and exits with 7
//   overflow                    the same with a stack overflow of the host's own
//   check                       print whether the canaries (a static block and
//                               heap blocks, filled before the module was
//                               loaded) are intact and whether the process
//                               heap still allocates and validates
//   compare <virtual> <real>    the same seeks and reads on a file the module
//                               serves and on a real file of the same bytes,
//                               one line per call: "row", its name, the answer
//                               for the virtual handle, then for the real one
//   readclose <path> <tries>    open <path> and read it whole with one read while
//                               another thread closes the handle, <tries> times;
//                               prints the reads that succeeded and how many of
//                               them changed the last error (set to 0xBAD before)
//   unload                      FreeLibrary the module; the host's file calls
//                               go to the system from then on
//
// The module's message boxes are recorded instead of shown; after the plan,
// each is printed as "message <caption> <text>", a line break of the text
// written as "\n".
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host_file_calls.h"
#include "shell/message_capture.h"

namespace {

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

std::string read_plan(const char* path) {
    std::string plan;
    const HANDLE f = host_open(path, GENERIC_READ, OPEN_EXISTING);
    if (f == INVALID_HANDLE_VALUE) return plan;
    char chunk[4096];
    DWORD got = 0;
    while (host_read(f, chunk, sizeof chunk, &got) && got != 0) plan.append(chunk, got);
    host_close(f);
    return plan;
}

std::string read_rest(HANDLE h, DWORD chunk) {
    std::string content;
    std::vector<char> buffer(chunk);
    DWORD got = 0;
    while (host_read(h, buffer.data(), chunk, &got) && got != 0) content.append(buffer.data(), got);
    return content;
}

// Writes `content` as the whole file; with `time`, sets its last-write time.
bool write_whole(const std::string& path, const std::string& content, const FILETIME* time) {
    const HANDLE o = host_open(path.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    if (o == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(o, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    if (time != nullptr) SetFileTime(o, nullptr, nullptr, time);
    host_close(o);
    return written == content.size();
}

void run_read(const std::string& path, DWORD chunk, const std::string& out) {
    SetLastError(0xBAD);
    const HANDLE h = host_open(path.c_str(), GENERIC_READ, OPEN_EXISTING);
    std::printf("open\t%s\t%lu\n", h != INVALID_HANDLE_VALUE ? "ok" : "fail", GetLastError());
    if (h == INVALID_HANDLE_VALUE) return;
    std::printf("type\t%lu\n", host_type(h));
    const DWORD size = host_seek(h, 0, FILE_END);
    host_seek(h, 0, FILE_BEGIN);
    std::printf("size\t%lu\n", size);
    // GetFileSize is not redirected: a handle of the module's own is unknown to the system.
    std::printf("handle\t%s\n", GetFileSize(h, nullptr) != INVALID_FILE_SIZE ? "real" : "virtual");
    const std::string content = read_rest(h, chunk);
    std::printf("read\t%zu\n", content.size());
    write_whole(out, content, nullptr);
    SetLastError(0xBAD);
    const BOOL closed = host_close(h);
    const DWORD close_error = GetLastError();
    std::printf("close\t%d\n", closed);
    std::printf("closeerror\t%lx\n", close_error);
    SetLastError(0);
    const BOOL again = host_close(h);
    std::printf("close2\t%d\t%lu\n", again, GetLastError());
}

struct Repeat {
    std::string path;
    int times;
    LONG* failures;
};

DWORD WINAPI read_repeatedly(void* argument) {
    const Repeat* repeat = static_cast<const Repeat*>(argument);
    char chunk[4096];
    for (int i = 0; i < repeat->times; ++i) {
        const HANDLE h = host_open(repeat->path.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) {
            InterlockedIncrement(repeat->failures);
            continue;
        }
        DWORD got = 0;
        while (host_read(h, chunk, sizeof chunk, &got) && got != 0) {
        }
        host_close(h);
    }
    return 0;
}

void run_threads(int count, int times, const std::vector<std::string>& paths) {
    LONG failures = 0;
    std::vector<Repeat> repeats;
    for (int i = 0; i < count; ++i) repeats.push_back({paths[i % paths.size()], times, &failures});
    std::vector<HANDLE> threads;
    for (Repeat& repeat : repeats) {
        threads.push_back(CreateThread(nullptr, 0, read_repeatedly, &repeat, 0, nullptr));
    }
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    std::printf("threads\t%ld\n", failures);
}

struct Closer {
    HANDLE handle;
    volatile LONG* go;
};

DWORD WINAPI close_when_told(void* argument) {
    const Closer* closer = static_cast<const Closer*>(argument);
    while (*closer->go == 0) {
    }
    host_close(closer->handle);
    return 0;
}

void run_read_close(const std::string& path, int tries) {
    int succeeded = 0;
    int changed = 0;
    std::vector<char> buffer(64u << 20);
    for (int i = 0; i < tries; ++i) {
        const HANDLE h = host_open(path.c_str(), GENERIC_READ, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) continue;
        volatile LONG go = 0;
        Closer closer = {h, &go};
        const HANDLE thread = CreateThread(nullptr, 0, close_when_told, &closer, 0, nullptr);
        DWORD got = 0;
        SetLastError(0xBAD);
        InterlockedExchange(&go, 1);
        const BOOL read = host_read(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got);
        const DWORD error = GetLastError();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        if (read) {
            ++succeeded;
            if (error != 0xBAD) ++changed;
        }
    }
    std::printf("readclose\t%d\t%d\n", succeeded, changed);
}

// ---- compare: one table of calls, on a virtual handle and on a real file ----

std::string answer(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Where a handle stands, and what a read of 2 bytes there gives.
std::string position_of(HANDLE h) {
    LONG high = 0;
    SetLastError(0xBAD);
    const DWORD low = host_seek_far(h, 0, &high, FILE_CURRENT);
    char bytes[2] = {};
    DWORD got = 0xAAAA;
    const BOOL read = host_read(h, bytes, 2, &got);
    host_seek_far(h, static_cast<LONG>(low), &high, FILE_BEGIN);
    return answer("at %lx:%08lx, then read %d %lu", high, low, read, got);
}

struct SeekRow {
    const char* name;
    LONG distance;
    bool with_high;
    LONG high;
    DWORD method;
};
const SeekRow kSeeks[] = {
    {"FILE_BEGIN -1", -1, false, 0, FILE_BEGIN},
    {"FILE_CURRENT -100", -100, false, 0, FILE_CURRENT},
    {"FILE_BEGIN 0, high 1", 0, true, 1, FILE_BEGIN},
    {"FILE_BEGIN -1, high -1", -1, true, -1, FILE_BEGIN},
    {"FILE_BEGIN 0xFFFFFFFF, high 0", -1, true, 0, FILE_BEGIN},
    {"FILE_CURRENT 3, high 0", 3, true, 0, FILE_CURRENT},
    {"FILE_CURRENT -4, high -1", -4, true, -1, FILE_CURRENT},
    {"FILE_END -12", -12, false, 0, FILE_END},
    {"FILE_END -13", -13, false, 0, FILE_END},
    {"FILE_END 100", 100, false, 0, FILE_END},
    {"method 7", 5, false, 0, 7},
    {"method 7, high 0", 5, true, 0, 7},
};

std::string seek_answer(HANDLE h, const SeekRow& row) {
    host_seek(h, 3, FILE_BEGIN);
    LONG high = row.high;
    SetLastError(0xBAD);
    const DWORD result =
        host_seek_far(h, row.distance, row.with_high ? &high : nullptr, row.method);
    const DWORD error = GetLastError();
    return answer("%08lx error %lu high %ld; %s", result, error, high, position_of(h).c_str());
}

struct ReadAtRow {
    const char* name;
    DWORD offset;
    DWORD offset_high;
    DWORD length;
    bool event;
};
const ReadAtRow kReadsAt[] = {
    {"at 2, 3 bytes", 2, 0, 3, false},
    {"at 10, 10 bytes", 10, 0, 10, false},
    {"at the end, 1 byte", 12, 0, 1, false},
    {"past the end, 1 byte", 100, 0, 1, false},
    {"at the end, 0 bytes", 12, 0, 0, false},
    {"past the end, 0 bytes", 100, 0, 0, false},
    {"at 4 GB, 4 bytes", 0, 1, 4, false},
    {"at 2, 3 bytes, with an event", 2, 0, 3, true},
    {"at the end, 1 byte, with an event", 12, 0, 1, true},
    {"at 3, 0 bytes, with an event", 3, 0, 0, true},
};

std::string read_at_answer(HANDLE h, const ReadAtRow& row) {
    host_seek(h, 1, FILE_BEGIN);
    char bytes[32] = {};
    OVERLAPPED overlapped = {};
    overlapped.Offset = row.offset;
    overlapped.OffsetHigh = row.offset_high;
    overlapped.Internal = 0x1234;
    overlapped.InternalHigh = 0x5678;
    if (row.event) overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0xAAAA;
    SetLastError(0xBAD);
    const BOOL read = host_read_at(h, bytes, row.length, &got, &overlapped);
    const DWORD error = GetLastError();
    long signalled = -1;
    if (row.event) {
        signalled = WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
        CloseHandle(overlapped.hEvent);
    }
    return answer("%d error %lu got %lu \"%s\" Internal %lx InternalHigh %lu event %ld; %s", read,
                  error, got, bytes, static_cast<unsigned long>(overlapped.Internal),
                  static_cast<unsigned long>(overlapped.InternalHigh), signalled,
                  position_of(h).c_str());
}

// A buffer `offset` bytes into two pages, the second of which cannot be
// written; null for no buffer at all.
struct UnwritableRow {
    const char* name;
    long offset;  // -1: a null buffer
    DWORD length;
    DWORD from;  // the position before the read
    bool overlapped;
};
const UnwritableRow kUnwritable[] = {
    {"7 bytes, the last 3 unwritable", 4092, 7, 1, false},
    {"3 bytes before the unwritable page", 4092, 3, 1, false},
    {"8192 bytes asked, 11 due, all on the writable page", 3996, 8192, 1, false},
    {"7 bytes on the writable page", 3996, 7, 1, false},
    {"7 bytes on the unwritable page", 4096, 7, 1, false},
    {"5 bytes into no buffer", -1, 5, 1, false},
    {"0 bytes into no buffer", -1, 0, 1, false},
    {"5 bytes into no buffer, at the end", -1, 5, 12, false},
    {"7 bytes on the unwritable page, at an offset", 4096, 7, 1, true},
};

std::string unwritable_answer(HANDLE h, const UnwritableRow& row, char* pages) {
    host_seek(h, static_cast<LONG>(row.from), FILE_BEGIN);
    char* buffer = row.offset < 0 ? nullptr : pages + row.offset;
    OVERLAPPED overlapped = {};
    overlapped.Offset = 2;
    overlapped.Internal = 0x1234;
    overlapped.InternalHigh = 0x5678;
    DWORD got = 0xAAAA;
    SetLastError(0xBAD);
    const BOOL read =
        host_read_at(h, buffer, row.length, &got, row.overlapped ? &overlapped : nullptr);
    const DWORD error = GetLastError();
    return answer("%d error %lu got %lu Internal %lx InternalHigh %lu; %s", read, error, got,
                  static_cast<unsigned long>(overlapped.Internal),
                  static_cast<unsigned long>(overlapped.InternalHigh), position_of(h).c_str());
}

void run_compare(const std::string& virtual_path, const std::string& real_path) {
    const HANDLE handles[2] = {host_open(virtual_path.c_str(), GENERIC_READ, OPEN_EXISTING),
                               host_open(real_path.c_str(), GENERIC_READ, OPEN_EXISTING)};
    std::printf(
        "compare\t%s\n",
        handles[0] != INVALID_HANDLE_VALUE && handles[1] != INVALID_HANDLE_VALUE ? "ok" : "fail");
    if (handles[0] == INVALID_HANDLE_VALUE || handles[1] == INVALID_HANDLE_VALUE) return;
    char* pages = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old);
    auto row = [&](const char* kind, const char* name, auto&& call) {
        const std::string a = call(handles[0]);
        const std::string b = call(handles[1]);
        std::printf("row\t%s: %s\t%s\t%s\n", kind, name, a.c_str(), b.c_str());
    };
    for (const SeekRow& r : kSeeks) {
        row("seek", r.name, [&](HANDLE h) { return seek_answer(h, r); });
    }
    for (const ReadAtRow& r : kReadsAt) {
        row("read with OVERLAPPED", r.name, [&](HANDLE h) { return read_at_answer(h, r); });
    }
    for (const UnwritableRow& r : kUnwritable) {
        row("read", r.name, [&](HANDLE h) { return unwritable_answer(h, r, pages); });
    }
    VirtualFree(pages, 0, MEM_RELEASE);
    for (HANDLE h : handles) host_close(h);
}

LONG WINAPI host_handler(EXCEPTION_POINTERS* info) {
    std::printf("host handler\t%08lx\n", info->ExceptionRecord->ExceptionCode);
    std::fflush(stdout);
    ExitProcess(7);
    return EXCEPTION_EXECUTE_HANDLER;
}

__attribute__((noinline)) void host_fault() {
    SetUnhandledExceptionFilter(host_handler);
    std::fflush(stdout);
    *static_cast<volatile int*>(nullptr) = 1;
}

__attribute__((noinline)) int host_recursion(int n) {
    volatile char level[256];
    level[0] = static_cast<char>(n);
    if (n == -1) return 0;  // never: the recursion is meant to run out of stack
    return host_recursion(n + 1) + level[0];
}

void host_overflow() {
    // Room for the filter's printf once the stack is spent.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    SetUnhandledExceptionFilter(host_handler);
    std::fflush(stdout);
    host_recursion(0);
}

}  // namespace

// Canaries at known places, printed at the start: a confined script must
// never change them, nor read them into what it serves, nor run never_run.
char g_canary[256];
constexpr int kHeapCanaries = 8;
char* g_heap_canaries[kHeapCanaries];
constexpr char kCanaryByte = '\x5A';

void never_run() {
    std::printf("never run\tRAN\n");
    std::fflush(stdout);
    ExitProcess(9);
}

void lay_out_canaries() {
    std::memset(g_canary, kCanaryByte, sizeof g_canary);
    for (char*& block : g_heap_canaries) {
        block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, sizeof g_canary));
        std::memset(block, kCanaryByte, sizeof g_canary);
    }
    std::printf("canary\t%lu\t%lu\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_canary)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_heap_canaries[0])));
    std::printf("never\t%lu\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&never_run)));
}

void check_canaries() {
    bool intact = true;
    for (char c : g_canary) intact = intact && c == kCanaryByte;
    for (const char* block : g_heap_canaries)
        for (size_t i = 0; i < sizeof g_canary; ++i) intact = intact && block[i] == kCanaryByte;
    void* blocks[256];
    bool heap = true;
    for (void*& b : blocks) heap = heap && (b = HeapAlloc(GetProcessHeap(), 0, 4096)) != nullptr;
    for (void* b : blocks) heap = heap && HeapFree(GetProcessHeap(), 0, b);
    heap = heap && HeapValidate(GetProcessHeap(), 0, nullptr);
    std::printf("check\t%s %s\n", intact ? "intact" : "damaged", heap ? "heap-ok" : "heap-broken");
}

int main() {
    char plan_path[MAX_PATH];
    if (!GetEnvironmentVariableA("VESK2_HOST_PLAN", plan_path, MAX_PATH)) {
        std::printf("no plan\n");
        return 2;
    }
    const std::string plan = read_plan(plan_path);
    lay_out_canaries();

    capture_message_boxes();
    HMODULE module = LoadLibraryA("_vesk2.dll");
    std::printf("load\t%s\t%lu\n", module != nullptr ? "ok" : "fail", module ? 0 : GetLastError());
    if (module == nullptr) return 3;

    std::map<std::string, HANDLE> kept;  // by path, for readkept
    for (std::string line : split(plan, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = split(line, '\t');
        if (f[0] == "read" && f.size() == 4) {
            run_read(f[1], std::stoul(f[2]), f[3]);
        } else if (f[0] == "keep" && f.size() == 2) {
            const HANDLE h = host_open(f[1].c_str(), GENERIC_READ, OPEN_EXISTING);
            std::printf("keep\t%s\n", h != INVALID_HANDLE_VALUE ? "ok" : "fail");
            kept[f[1]] = h;
        } else if (f[0] == "readkept" && f.size() == 3 && kept.count(f[1]) != 0) {
            const HANDLE h = kept[f[1]];
            host_seek(h, 0, FILE_BEGIN);
            const std::string content = read_rest(h, 1 << 16);
            write_whole(f[2], content, nullptr);
            std::printf("readkept\t%zu\t%d\n", content.size(), host_close(h));
            kept.erase(f[1]);
        } else if (f[0] == "del" && f.size() == 2) {
            std::printf("del\t%d\n", DeleteFileA(f[1].c_str()));
        } else if (f[0] == "put" && f.size() == 4) {
            WIN32_FILE_ATTRIBUTE_DATA before = {};
            GetFileAttributesExA(f[1].c_str(), GetFileExInfoStandard, &before);
            const FILETIME* time = f[3] == "same" ? &before.ftLastWriteTime : nullptr;
            std::printf("put\t%d\n", write_whole(f[1], f[2], time));
        } else if (f[0] == "write" && f.size() == 3) {
            const HANDLE h = host_open(f[1].c_str(), GENERIC_WRITE, OPEN_ALWAYS);
            DWORD written = 0;
            const BOOL ok =
                h != INVALID_HANDLE_VALUE &&
                WriteFile(h, f[2].data(), static_cast<DWORD>(f[2].size()), &written, nullptr);
            if (h != INVALID_HANDLE_VALUE) host_close(h);
            std::printf("write\t%d\n", ok);
        } else if (f[0] == "threads" && f.size() >= 4) {
            run_threads(std::stoi(f[1]), std::stoi(f[2]),
                        std::vector<std::string>(f.begin() + 3, f.end()));
        } else if (f[0] == "cd" && f.size() == 2) {
            std::printf("cd\t%d\n", SetCurrentDirectoryA(f[1].c_str()));
        } else if (f[0] == "env" && f.size() == 2) {
            char value[256];
            const DWORD n = GetEnvironmentVariableA(f[1].c_str(), value, sizeof value);
            std::printf("env\t%s\t%s\n", f[1].c_str(), n != 0 ? value : "(none)");
        } else if (f[0] == "loaded" && f.size() == 2) {
            std::printf("loaded\t%s\t%d\n", f[1].c_str(),
                        GetModuleHandleA(f[1].c_str()) != nullptr);
        } else if (f[0] == "check") {
            check_canaries();
        } else if (f[0] == "fault") {
            host_fault();
        } else if (f[0] == "overflow") {
            host_overflow();
        } else if (f[0] == "compare" && f.size() == 3) {
            run_compare(f[1], f[2]);
        } else if (f[0] == "readclose" && f.size() == 3) {
            run_read_close(f[1], std::stoi(f[2]));
        } else if (f[0] == "unload") {
            std::printf("unload\t%d\n", FreeLibrary(module));
        }
    }
    for (const CapturedMessage& message : captured_messages()) {
        std::string text;
        for (char c : message.text) text += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::printf("message\t%s\t%s\n", message.caption.c_str(), text.c_str());
    }
    std::fflush(stdout);
    return 0;
}
