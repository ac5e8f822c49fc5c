// A game that loads its data on several threads at once, through the real
// module in front of the stand-in wrapped library. It imports the five file
// functions from KERNEL32 by name, lays out a game folder of its own (text
// tables and a definition file the shipped script rewrites, plain data
// files), makes it the current directory, loads _vesk2.dll from its own
// folder and then:
//
//   1. reads every file whole on one thread: the reference bytes;
//   2. runs 8 threads for the given number of rounds, each opening files,
//      reading them in random chunks with random seeks, and closing them,
//      every byte compared with the reference: two threads keep rewritten
//      files open across rounds while the others open and close theirs, one
//      thread reads rewritten files only and two plain files only;
//   3. checks the process heap with HeapValidate.
//
// Prints one line per finding and a summary; exits 0 when nothing was wrong.
// Environment: VESK2_STRESS_ROUNDS (per thread, default 2000) and
// VESK2_STRESS_SEED (default 1). Command-line arguments are mod folders for
// the module, named relative to the game folder: each is made with a script
// of its own that puts a row naming the folder before every text table, so
// the tables are served through the chain of the mods' scripts and the
// module's; the single-threaded pass checks that every row is there, in order
// (when this build has the confined compile: without it the module runs no
// mod's script, and the threads read the tables as the module's script alone
// serves them).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"
#include "intercept/script_chain.h"

namespace {

// Each file call in a function of its own, so every call loads its import
// address table entry afresh (after the module has redirected it).
__attribute__((noinline)) HANDLE host_open(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
__attribute__((noinline)) BOOL host_read(HANDLE h, void* buffer, DWORD n, DWORD* got) {
    return ReadFile(h, buffer, n, got, nullptr);
}
__attribute__((noinline)) DWORD host_seek(HANDLE h, LONG distance, DWORD method) {
    return SetFilePointer(h, distance, nullptr, method);
}
__attribute__((noinline)) DWORD host_type(HANDLE h) {
    return GetFileType(h);
}
__attribute__((noinline)) BOOL host_close(HANDLE h) {
    return CloseHandle(h);
}

struct GameFile {
    std::string path;  // relative to the game folder
    bool rewritten;    // the shipped script claims it
    std::string content;
    std::string served;  // what the single-threaded pass read
};

// Japanese text table lines with keys, as the shipped script selects them.
std::string table(int lines, int salt) {
    std::string s = "# table " + std::to_string(salt) + "\r\n";
    for (int i = 0; i < lines; ++i) {
        s += "KEY_" + std::to_string(salt) + "_" + std::to_string(i) + ",";
        // 日本語のテキストです。長い行を折り返すための区切り
        for (int k = 0; k <= (i + salt) % 5; ++k) {
            s += "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7"
                 "\x81\x42\x92\xB7\x82\xA2\x8D\x73\x82\xF0\x90\xDC\x82\xE8\x95\xD4\x82\xB7";
        }
        s += "\r\n";
    }
    return s;
}

std::string definitions(int units) {
    std::string s;
    for (int i = 0; i < units; ++i) {
        s += "unit_" + std::to_string(i) +
             " = {\r\n\tname = \"\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x96\xBC\x91\x4F\x82\xC5\x82\xB7"
             "\x81\x42\x92\xB7\x82\xA2\x96\xBC\x91\x4F\"\r\n\tcost = " +
             std::to_string(i * 3) + "\r\n}\r\n";
    }
    return s;
}

// A mod's script that puts the row "ROW_FROM_<name>;row" before every .csv's
// content (the shipped script keeps such rows, with their text marked).
std::string row_adding_script(const std::string& name) {
    const std::string row = "ROW_FROM_" + name + ";row\\x0d\\n";
    return R"(Destroy(buf)
{
    if (buf) free(buf);
}

mod_AddRow(p, size, pje, path)
{
    int o, n;
    n = lstrlen(")" +
           row + R"(");
    o = malloc(size + n);
    if (!o) return 0;
    memcpy(o, ")" +
           row + R"(", n);
    memcpy(o + n, p, size);
    *(int*)pje = o + size + n;
    return o;
}

IsModTextFile(path)
{
    if (stristr(path, ".csv")) return &mod_AddRow;
    return 0;
}
)";
}

std::string plain(size_t bytes, int salt) {
    std::string s(bytes, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(salt);
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string read_whole(HANDLE h) {
    std::string s;
    char chunk[8192];
    DWORD got = 0;
    while (host_read(h, chunk, sizeof chunk, &got) && got != 0) s.append(chunk, got);
    return s;
}

std::atomic<int> g_findings{0};

void report(const char* what, const GameFile& file, int thread, int round) {
    if (++g_findings <= 20) {
        std::printf("thread %d round %d: %s: %s\n", thread, round, file.path.c_str(), what);
    }
}

// One open file being read by one thread.
struct Reader {
    const GameFile* file = nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint32_t position = 0;
};

bool open_reader(Reader* r, const GameFile& file, int thread, int round) {
    r->file = &file;
    r->position = 0;
    r->handle = host_open(file.path.c_str());
    if (r->handle == INVALID_HANDLE_VALUE) {
        report("open failed", file, thread, round);
        return false;
    }
    if (host_type(r->handle) != FILE_TYPE_DISK) report("not a disk file", file, thread, round);
    return true;
}

// A few random seeks and chunked reads, each checked against the reference.
void read_some(Reader* r, std::mt19937& random, int thread, int round) {
    const std::string& served = r->file->served;
    const uint32_t size = static_cast<uint32_t>(served.size());
    for (int step = 0; step < 6; ++step) {
        switch (random() % 4) {
            case 0: {
                const uint32_t to = size == 0 ? 0 : random() % (size + 1);
                if (host_seek(r->handle, static_cast<LONG>(to), FILE_BEGIN) != to) {
                    report("seek from the start gave another position", *r->file, thread, round);
                }
                r->position = to;
                break;
            }
            case 1: {
                const uint32_t back = size == 0 ? 0 : random() % (size + 1);
                if (host_seek(r->handle, -static_cast<LONG>(back), FILE_END) != size - back) {
                    report("seek from the end gave another position", *r->file, thread, round);
                }
                r->position = size - back;
                break;
            }
            default:
                break;
        }
        const DWORD chunk = 1 + random() % (random() % 2 ? 64 : 20000);
        std::string buffer(chunk, '\0');
        DWORD got = 0xFFFFFFFF;
        if (!host_read(r->handle, &buffer[0], chunk, &got)) {
            report("read failed", *r->file, thread, round);
            return;
        }
        const uint32_t expected_count =
            r->position >= size ? 0 : (size - r->position < chunk ? size - r->position : chunk);
        if (got != expected_count ||
            buffer.compare(0, got, served, r->position < size ? r->position : size, got) != 0) {
            report("read gave other bytes", *r->file, thread, round);
        }
        r->position += got;
    }
}

void close_reader(Reader* r, int thread, int round) {
    if (!host_close(r->handle)) report("close failed", *r->file, thread, round);
    r->handle = INVALID_HANDLE_VALUE;
}

}  // namespace

int main(int argc, char** argv) {
    char value[32];
    const int rounds = GetEnvironmentVariableA("VESK2_STRESS_ROUNDS", value, sizeof value)
                           ? std::atoi(value)
                           : 2000;
    const uint32_t seed = GetEnvironmentVariableA("VESK2_STRESS_SEED", value, sizeof value)
                              ? static_cast<uint32_t>(std::atoi(value))
                              : 1u;

    // The game folder, made the current directory before the module is loaded:
    // it becomes the module's base directory.
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    const std::string bin = std::string(exe, n).substr(0, std::string(exe, n).rfind('\\') + 1);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string game = std::string(temp) + "vesk2_threads_" +
                             std::to_string(GetCurrentProcessId()) + "_" + std::to_string(seed);
    CreateDirectoryA(game.c_str(), nullptr);
    CreateDirectoryA((game + "\\config").c_str(), nullptr);
    CreateDirectoryA((game + "\\db").c_str(), nullptr);
    CreateDirectoryA((game + "\\data").c_str(), nullptr);
    std::vector<GameFile> files = {
        {"config\\text.csv", true, table(400, 1), ""},
        {"config\\event_text.csv", true, table(300, 2), ""},
        {"config\\short.csv", true, table(3, 3), ""},
        {"config\\empty.csv", true, "", ""},
        {"db\\units.txt", true, definitions(300), ""},
        {"data\\map.dat", false, plain(200000, 1), ""},
        {"data\\small.dat", false, plain(100, 2), ""},
        {"data\\sounds.dat", false, plain(50000, 3), ""},
    };
    for (const GameFile& f : files) {
        if (!write_file(game + "\\" + f.path, f.content)) {
            std::printf("cannot lay out %s\n", f.path.c_str());
            return 2;
        }
    }
    const std::vector<std::string> mods(argv + 1, argv + argc);
    for (const std::string& mod : mods) {
        CreateDirectoryA((game + "\\" + mod).c_str(), nullptr);
        if (!write_file(game + "\\" + mod + "\\_vesk2.brx", row_adding_script(mod))) {
            std::printf("cannot lay out %s\n", mod.c_str());
            return 2;
        }
    }
    SetCurrentDirectoryA(game.c_str());
    const HMODULE module = LoadLibraryA((bin + "_vesk2.dll").c_str());
    if (module == nullptr) {
        std::printf("cannot load the module: %lu\n", GetLastError());
        return 2;
    }

    // 1. The reference, on one thread.
    for (GameFile& f : files) {
        const HANDLE h = host_open(f.path.c_str());
        if (h == INVALID_HANDLE_VALUE) {
            std::printf("%s: cannot open\n", f.path.c_str());
            return 2;
        }
        f.served = read_whole(h);
        host_close(h);
        // A short table may be served as it is; a long one gains markers.
        if (f.rewritten == (f.served == f.content) && f.content.size() > 1000) {
            std::printf("%s: %s\n", f.path.c_str(),
                        f.rewritten ? "not rewritten by the script" : "changed");
            return 2;
        }
        // Each mod's row before the table's own lines: the last-named mod's
        // script runs last, so its row comes first.
        size_t at = 0;
        for (auto mod = mods.rbegin(); mod != mods.rend() && confined_compile_available(); ++mod) {
            if (f.path.find(".csv") == std::string::npos) break;
            at = f.served.find("ROW_FROM_" + *mod + ";", at);
            if (at == std::string::npos) {
                std::printf("%s: no row from %s in its place\n", f.path.c_str(), mod->c_str());
                return 2;
            }
        }
    }
    std::vector<const GameFile*> rewritten, plain_files;
    for (const GameFile& f : files) (f.rewritten ? rewritten : plain_files).push_back(&f);

    // 2. Eight threads at once.
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(seed * 1000 + static_cast<uint32_t>(t));
            // Threads 0 and 1 keep rewritten files open; 2 reads rewritten
            // files only; 3 and 4 plain files only; the others anything.
            const bool keeper = t < 2;
            std::vector<const GameFile*> mine = rewritten;
            if (t == 3 || t == 4) mine = plain_files;
            if (t >= 5) {
                mine = rewritten;
                mine.insert(mine.end(), plain_files.begin(), plain_files.end());
            }
            std::vector<Reader> kept;
            while (!go) std::this_thread::yield();
            for (int round = 0; round < rounds; ++round) {
                const GameFile& file = *mine[random() % mine.size()];
                if (keeper) {
                    if (kept.size() < 40) {
                        Reader r;
                        if (open_reader(&r, file, t, round)) kept.push_back(r);
                    }
                    if (!kept.empty()) {
                        const size_t i = random() % kept.size();
                        read_some(&kept[i], random, t, round);
                        if (random() % 3 == 0) {
                            close_reader(&kept[i], t, round);
                            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
                        }
                    }
                } else {
                    Reader r;
                    if (!open_reader(&r, file, t, round)) continue;
                    read_some(&r, random, t, round);
                    close_reader(&r, t, round);
                }
            }
            for (Reader& r : kept) close_reader(&r, t, rounds);
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();

    // 3. The heap.
    if (!HeapValidate(GetProcessHeap(), 0, nullptr)) {
        std::printf("the process heap is damaged\n");
        ++g_findings;
    }
    std::printf("%d threads x %d rounds: %d findings\n", kThreads, rounds, g_findings.load());
    std::fflush(stdout);
    SetCurrentDirectoryA(temp);
    for (const GameFile& f : files) DeleteFileA((game + "\\" + f.path).c_str());
    for (const std::string& mod : mods) {
        DeleteFileA((game + "\\" + mod + "\\_vesk2.brx").c_str());
        RemoveDirectoryA((game + "\\" + mod).c_str());
    }
    for (const char* dir : {"\\config", "\\db", "\\data", ""}) {
        RemoveDirectoryA((game + dir).c_str());
    }
    // The host's redirected entries lead into the module until the end: the
    // process ends without unloading it.
    ExitProcess(g_findings.load() == 0 ? 0 : 1);
}
