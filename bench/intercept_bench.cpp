// What the file interception costs a host: reads served from memory against
// reads from a cached file, the added cost of an open that is not rewritten
// (with 0, 1 and 4 overlay folders), the same with sixteen mods' scripts that
// choose nothing, and a whole rewritten open per MB.
// Usage: intercept_bench [megabytes]   (default 8)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "compiler/script_compiler.h"
#include "intercept/host/host_files.h"
#include "intercept/intercept.h"

namespace {

// Copies the content unchanged: the module's own share of a rewritten open.
const char kCopyScript[] = R"(
Destroy(buf) { if (buf) free(buf); }
mod_Copy(p, size, pje, path)
{
    int o;
    o = malloc(size + 1);
    if (!o) return 0;
    memcpy(o, p, size);
    if (pje) *(int*)pje = o + size;
    return o;
}
IsModTextFile(path)
{
    int l;
    l = lstrlen(path);
    if (l > 4 && !lstrcmpi(path + l - 4, ".txt")) return &mod_Copy;
    return 0;
}
)";

// Gives an empty string when the file cannot be opened, which main tests for before it compiles
// the default script.
std::string read_whole(const char* path) {
    std::string s;
    const HANDLE f =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return s;
    s.resize(GetFileSize(f, nullptr));
    DWORD got = 0;
    ReadFile(f, &s[0], static_cast<DWORD>(s.size()), &got, nullptr);
    CloseHandle(f);
    // Cut to the bytes that really arrived, so a short read leaves no tail of zero bytes in the
    // text.
    s.resize(got);
    return s;
}

// A text table of Japanese lines as the default script selects it.
std::string japanese_table(size_t bytes) {
    std::string s;
    for (int line = 0; s.size() < bytes; ++line) {
        char key[32];
        wsprintfA(key, "KEY_%05d;", line);
        s += key;
        // Four bytes in Shift-JIS, two per character. The last one, 0x5C, is also the ASCII code
        // of the backslash, so code that goes byte by byte meets a backslash in the middle of a
        // character.
        for (int i = 0; i < 30; ++i) s += "\x82\xA0\x83\x5C";  // あソ
        s += ";\n";
    }
    // The loop stops at or past the wanted size, and this cuts the text to it exactly, even inside
    // a line. A line is 10 + 120 + 2 = 132 bytes, so 8 MB holds 63,550 whole lines and the first 8
    // bytes of the next, "KEY_6355".
    s.resize(bytes);
    return s;
}

// Leaves the image in `compiler`, which the caller releases. It does not release an earlier image
// itself, so main gives it a new compiler each time. A script with an undefined name also gives
// false, without a message.
bool compile(ScriptCompiler& compiler, const std::string& source) {
    compiler.prepare(kBuiltinTable, 0x10000);
    if (!compiler.compile(source.data(), static_cast<uint32_t>(source.size()))) {
        std::printf("compile failed: %s (line %d)\n", compiler.error_message(),
                    compiler.error_line());
        return false;
    }
    return compiler.undefined_names[0] == nullptr;
}

using OpenFn = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using ReadFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using SeekFn = DWORD(WINAPI*)(HANDLE, LONG, PLONG, DWORD);
using CloseFn = BOOL(WINAPI*)(HANDLE);

// The system's function and the module's replacement are both called through the same pointer type
// with the same arguments, so a difference in time comes from the function called.
HANDLE open_with(OpenFn open, const std::string& path) {
    return open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Stops at a failed read or at one that succeeds with 0 bytes, which is how ReadFile reports the
// end of a file. The caller compares the total with the size it expects, since a failure is not
// reported apart.
size_t read_all(ReadFn read, HANDLE h, std::vector<char>& chunk) {
    size_t total = 0;
    DWORD got = 0;
    while (read(h, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got != 0) {
        total += got;
    }
    return total;
}

// MB/s of reading the whole of an open handle `rounds` times.
double read_rate(ReadFn read, SeekFn seek, HANDLE h, size_t size, int rounds) {
    std::vector<char> chunk(64 * 1024);
    const double start = seconds_now();
    for (int r = 0; r < rounds; ++r) {
        // Each pass leaves the position at the end of the file; without going back, the next one
        // would read nothing.
        seek(h, 0, nullptr, FILE_BEGIN);
        if (read_all(read, h, chunk) != size) std::printf("  short read!\n");
    }
    const double elapsed = seconds_now() - start;
    // A megabyte is 1,048,576 bytes here. 20 rounds of 8 MB in 0.02 s give 8000 MB/s.
    return static_cast<double>(size) * rounds / elapsed / (1024.0 * 1024.0);
}

// Microseconds per open and close.
double open_cost(OpenFn open, CloseFn close, const std::string& path, int rounds) {
    const double start = seconds_now();
    for (int r = 0; r < rounds; ++r) {
        const HANDLE h = open_with(open, path);
        if (h == INVALID_HANDLE_VALUE) std::printf("  open failed!\n");
        close(h);
    }
    // A mean over all rounds, not a median: 2000 opens in 0.05 s give 25 us each.
    return (seconds_now() - start) / rounds * 1e6;
}

// Milliseconds per MB of a whole rewritten open: open, rewrite, read all, close.
double rewritten_open_cost(const std::string& path, size_t size, int rounds, size_t* served) {
    std::vector<char> chunk(64 * 1024);
    const double start = seconds_now();
    for (int r = 0; r < rounds; ++r) {
        const HANDLE h = open_with(&vf_CreateFileA, path);
        *served = read_all(&vf_ReadFile, h, chunk);
        vf_CloseHandle(h);
    }
    // Divided by the size of the source file, not by the bytes served: five rounds of 8 MB in 0.4
    // s are 80 ms per open, or 10 ms per MB. `served` holds the count of the last round.
    return (seconds_now() - start) / rounds * 1e3 / (static_cast<double>(size) / (1024.0 * 1024.0));
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    const size_t size = megabytes * 1024 * 1024;

    char root[MAX_PATH];
    // The process id in the name keeps two runs at the same time out of each other's folders.
    wsprintfA(root, "C:\\vesk2-bench-%lu", GetCurrentProcessId());
    const std::string base = root;
    CreateDirectoryA(base.c_str(), nullptr);
    CreateDirectoryA((base + "\\game").c_str(), nullptr);
    CreateDirectoryA((base + "\\game\\config").c_str(), nullptr);
    std::vector<std::string> overlay_paths;
    for (int i = 0; i < 4; ++i) {
        overlay_paths.push_back(base + "\\mod" + std::to_string(i));
        CreateDirectoryA(overlay_paths.back().c_str(), nullptr);
    }
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    // The extension decides what happens to a file: the copy script picks paths that end in .txt
    // and leaves the others plain. big.txt and big.dat have the same content, so the read test
    // compares equal bytes.
    const std::string text = base + "\\game\\big.txt";     // rewritten by the copy script
    const std::string plain = base + "\\game\\big.dat";    // not rewritten
    const std::string small = base + "\\game\\small.dat";  // not rewritten
    const std::string table = base + "\\game\\config\\text.csv";
    write_file(text, content);
    write_file(plain, content);
    write_file(small, "small file");
    write_file(table, japanese_table(size));

    lstrcpyA(g_base_directory, (base + "\\game").c_str());
    create_file_table();
    ScriptCompiler copy_script{};
    if (!compile(copy_script, kCopyScript)) return 1;
    g_script_compiler = &copy_script;

    std::printf("intercept_bench: %zu MB files, code page %u\n", megabytes, GetACP());

    // 1. Reads: a virtual handle against a real, cached file of the same content.
    {
        const int rounds = 20;
        const HANDLE real = open_with(&CreateFileA, plain);
        const HANDLE virt = open_with(&vf_CreateFileA, text);
        // Two untimed passes bring the file into the system's cache, so the real handle is not
        // charged for the disk.
        read_rate(&ReadFile, &SetFilePointer, real, size, 2);  // warm the cache
        const double real_rate = read_rate(&ReadFile, &SetFilePointer, real, size, rounds);
        // The virtual handle was opened before the clock started, so this rate covers seeks and
        // reads but not the open.
        const double virt_rate = read_rate(&vf_ReadFile, &vf_SetFilePointer, virt, size, rounds);
        std::printf(
            "read, 64 KB chunks:  ReadFile %8.0f MB/s   vf_ReadFile (virtual) %8.0f MB/s   ratio "
            "%.2f\n",
            real_rate, virt_rate, virt_rate / real_rate);
        CloseHandle(real);
        vf_CloseHandle(virt);
    }

    // 2. Opens of a file that is not rewritten, found in none of the overlays.
    {
        const int rounds = 2000;
        std::printf("open+close of a file not rewritten (us per open):\n");
        for (int count : {0, 1, 4}) {
            // Both vectors get their full size at once, because the list holds pointers into them
            // and growing them would move the elements.
            std::vector<OverlayDir> nodes(count);
            std::vector<std::vector<char>> blocks(count, std::vector<char>(MAX_PATH));
            OverlayDir* head = nullptr;
            for (int i = 0; i < count; ++i) {
                lstrcpyA(blocks[i].data(), overlay_paths[i].c_str());
                // Each folder is put in front of the earlier ones, so with four the list runs
                // mod3, mod2, mod1, mod0. With none the head stays null.
                nodes[i] = {blocks[i].data(), head};
                head = &nodes[i];
            }
            g_overlay_dirs = head;
            open_cost(&CreateFileA, &CloseHandle, small, 100);
            const double system = open_cost(&CreateFileA, &CloseHandle, small, rounds);
            const double replaced = open_cost(&vf_CreateFileA, &vf_CloseHandle, small, rounds);
            std::printf(
                "  %d overlay folders: CreateFileA %7.1f   vf_CreateFileA %7.1f   added %7.1f\n",
                count, system, replaced, replaced - system);
            // The nodes and path blocks end with this pass of the loop, so the global must not
            // point to them any longer.
            g_overlay_dirs = nullptr;
        }
    }

    // 2b. The same open with sixteen mods' scripts of the default script's size
    // that choose nothing, against none, in interleaved rounds.
    {
        std::string idle = read_whole(VESK2_DEFAULT_SCRIPT);
        for (size_t at = idle.find("IsModTextFile"); at != std::string::npos;
             at = idle.find("IsModTextFile", at)) {
            // Frees the name for the function added below, which chooses nothing. Both names have
            // 13 letters, so the script keeps its size, and since the new name does not contain
            // the old one, the search can go on from the same place.
            idle.replace(at, 13, "DefaultChoice");
        }
        idle += "\r\nIsModTextFile(path)\r\n{\r\n    return 0;\r\n}\r\n";
        constexpr int kMods = 16;
        // Sized up front: the chain keeps the address of each compiler, so the vector must not
        // grow afterwards.
        std::vector<ScriptCompiler> mods(kMods);
        std::vector<ModScript> chain;
        for (ScriptCompiler& mod : mods) {
            mod.prepare(kBuiltinTable, 0x10000);
            mod.confined = true;
            if (!mod.compile(idle.data(), static_cast<uint32_t>(idle.size()))) return 1;
            chain.push_back(ModScript{&mod, base.c_str(), nullptr});
        }
        std::vector<double> none, sixteen;
        for (int round = 0; round < 11; ++round) {
            for (bool with_mods : {false, true}) {
                // Each measurement starts with a new table. The mods are set after it is created,
                // and nothing else here takes them out again before the next measurement without
                // mods.
                destroy_file_table();
                create_file_table();
                if (with_mods) set_mod_scripts(chain.data(), kMods);
                open_cost(&vf_CreateFileA, &vf_CloseHandle, small, 100);
                (with_mods ? sixteen : none)
                    .push_back(open_cost(&vf_CreateFileA, &vf_CloseHandle, small, 2000));
            }
        }
        // The table that was given the mods' scripts is replaced before those compilers are
        // released.
        destroy_file_table();
        create_file_table();
        for (ScriptCompiler& mod : mods) mod.release();
        std::vector<double> added;
        // Subtracted round by round, before either list is sorted, so each difference comes from
        // two neighbouring measurements. With 10, 20, 12 without mods and 13, 23, 19 with them,
        // the differences are 3, 3, 7 and their median is 3, while the medians alone, 12 and 19,
        // would differ by 7.
        for (size_t r = 0; r < none.size(); ++r) added.push_back(sixteen[r] - none[r]);
        std::sort(none.begin(), none.end());
        std::sort(added.begin(), added.end());
        std::printf(
            "open+close with 16 mods' scripts that choose nothing: vf_CreateFileA %7.1f, "
            "added %7.1f us (%.1f to %.1f) in %zu rounds\n",
            none[none.size() / 2], added[added.size() / 2], added.front(), added.back(),
            added.size());
    }

    // 3. A whole rewritten open per MB: with the copying script (the module's
    // own share) and with the default script on a Japanese text table.
    {
        const int rounds = 5;
        std::printf("rewritten open (open, rewrite, read all, close), ms per MB:\n");
        size_t served = 0;
        // The copy script is still the current one here; the default script takes its place only
        // for the measurement after this.
        const double copy_cost = rewritten_open_cost(text, size, rounds, &served);
        std::printf("  copying script:       %7.2f   (%zu bytes served)\n", copy_cost, served);
        const std::string source = read_whole(VESK2_DEFAULT_SCRIPT);
        ScriptCompiler default_script{};
        if (!source.empty() && compile(default_script, source)) {
            g_script_compiler = &default_script;
            const double cost = rewritten_open_cost(table, size, rounds, &served);
            std::printf("  default script (CSV): %7.2f   (%zu bytes served)\n", cost, served);
            // The global goes back to the copy script before the default script's compiler is
            // released, so it does not point to a released one.
            g_script_compiler = &copy_script;
            default_script.release();
        } else {
            std::printf("  default script: not found at %s\n", VESK2_DEFAULT_SCRIPT);
        }
    }

    // The table goes before the script, because destroying it may call the script's Destroy for
    // blocks it still holds.
    destroy_file_table();
    copy_script.release();
    // RemoveDirectoryA removes only empty folders, so the files go first and then the folders from
    // the inside out.
    for (const std::string& f : {text, plain, small, table}) DeleteFileA(f.c_str());
    for (const std::string& d : overlay_paths) RemoveDirectoryA(d.c_str());
    RemoveDirectoryA((base + "\\game\\config").c_str());
    RemoveDirectoryA((base + "\\game").c_str());
    RemoveDirectoryA(base.c_str());
    return 0;
}
