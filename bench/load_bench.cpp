// What the module costs a game's load: a synthetic game (3,000 files, 60 MB,
// of which 293 text tables and definition files, 10 MB, are rewritten by the
// default script; 2,000 optional files that exist nowhere) loaded by
// load_host with 0, 1, 4 and 16 mod folders, each overriding 5% of the files,
// interleaved round by round with the same host without the module. Prints the
// ratios of each configuration to the host without the module (median and
// range over the rounds; the first round only warms the file cache), and what
// listing every directory of the mod folders at once would cost.
//
// One more configuration names the 16 mod folders with a script of their own
// in each: the default script with its IsModTextFile renamed and one that
// chooses nothing added, so a script of the default script's size that
// rewrites nothing. Its start-up and first pass are compared with those of the
// 16 folders without scripts, round by round; then the start-up alone (the
// host loads the module and reads nothing) in 31 more interleaved rounds, and
// what of it reading the 16 script files costs (the rest is their compiles).
//
// usage: load_bench [ROUNDS] [FOLDER] [MODULE [OTHER_MODULE]]
//   (default 7 rounds, C:\vesk2-load-bench, _vesk2.dll of this program's folder)
// With OTHER_MODULE (another build of the module), the start-up alone runs
// both builds in the same rounds, alternating which goes first, and prints
// what the scripts add with each and the difference round by round.
// The stand-in wrapped library and load_host.exe are taken from this
// program's folder.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "intercept/host/host_files.h"
#include "sample_text.h"
#include "support/captured_process.h"

namespace {

constexpr int kFiles = 3000;
constexpr int kMisses = 2000;
constexpr int kModFolders = 16;
struct Config {
    int folders;   // mod folders named on the command line
    bool scripts;  // each with a script of its own
};
const Config kConfigs[] = {{0, false}, {1, false}, {4, false}, {16, false}, {16, true}};

std::string program_folder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

void make_dirs(const std::string& path) {
    for (size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
        CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryA(path.c_str(), nullptr);
}

bool write_file_making_folders(const std::string& path, const std::string& content) {
    make_dirs(path.substr(0, path.find_last_of('\\')));
    return write_file(path, content);
}

std::string numbered(const char* format, int n) {
    char s[64];
    std::snprintf(s, sizeof s, format, n);
    return s;
}

// The game's files, relative to its folder, with their content.
struct GameFile {
    std::string path;
    std::string content;
};

// 5 text tables of 1 MB and 288 definition files of ~18 KB (10 MB rewritten);
// the rest binary data spread over 110 directories (50 MB).
std::vector<GameFile> game_files() {
    std::vector<GameFile> files;
    const char* const tables[] = {"event_text", "extra_txt", "tech_names", "text", "unit_names"};
    for (const char* table : tables) {
        files.push_back({std::string("config\\") + table + ".csv", sample_text::table(1 << 20)});
    }
    const char* const text_roots[] = {"db", "db", "db", "ai", "scenarios"};
    for (int i = 0; i < 288; ++i) {
        const std::string dir = std::string(text_roots[i % 5]) + numbered("\\d%02d", i % 40);
        files.push_back({dir + numbered("\\def%03d.txt", i),
                         sample_text::braces(17 * 1024 + (i % 7) * 256, i * 40)});
    }
    const char* const data_dirs[] = {"gfx\\g%02d", "sound\\s%02d", "map\\m%02d"};
    const int dir_counts[] = {60, 30, 20};
    const size_t data_bytes = 50u << 20;
    const int data_files = kFiles - static_cast<int>(files.size());
    for (int i = 0; i < data_files; ++i) {
        const int kind = i % 11 < 6 ? 0 : i % 11 < 9 ? 1 : 2;
        const std::string dir = numbered(data_dirs[kind], (i / 11) % dir_counts[kind]);
        // Sizes from a tenth to twice the mean, the same total.
        const size_t mean = data_bytes / data_files;
        const size_t size = mean / 10 + (mean * 19 / 10) * ((i * 37) % 100) / 99;
        std::string content(size, '\0');
        for (size_t b = 0; b < size; b += 61) content[b] = static_cast<char>(b * 7 + i);
        files.push_back({dir + numbered("\\data%04d.bin", i), content});
    }
    return files;
}

// Mod folder k overrides about one file in twenty, a different set for each.
bool overridden(int file, int mod) {
    return ((static_cast<unsigned>(file) * 2654435761u + static_cast<unsigned>(mod) * 40503u) >>
            7) %
               20 ==
           0;
}

std::string mod_folder(const std::string& root, int k) {
    return root + numbered("\\mods\\mod%02d", k);
}

// Writes the game folder, the mod folders and the load list; the list's path.
std::string build_game(const std::string& root, const std::vector<GameFile>& files,
                       const std::string& module) {
    const std::string game = root + "\\game";
    std::string list;
    for (size_t i = 0; i < files.size(); ++i) {
        write_file_making_folders(game + "\\" + files[i].path, files[i].content);
        for (int k = 0; k < kModFolders; ++k) {
            if (overridden(static_cast<int>(i), k)) {
                write_file_making_folders(mod_folder(root, k) + "\\" + files[i].path,
                                          files[i].content);
            }
        }
        list += "f " + files[i].path + "\r\n";
    }
    for (int i = 0; i < kMisses; ++i) {
        const std::string dir = numbered(i % 3 ? "gfx\\g%02d" : "sound\\s%02d", i % 30);
        list += "m " + dir + numbered("\\optional%04d.dds", i) + "\r\n";
    }
    const std::string list_path = root + "\\list.txt";
    write_file_making_folders(list_path, list);
    const std::string bin = program_folder();
    for (const char* file : {"load_host.exe", "_vesk.org.dll"}) {
        CopyFileA((bin + file).c_str(), (game + "\\" + file).c_str(), FALSE);
    }
    CopyFileA(module.empty() ? (bin + "_vesk2.dll").c_str() : module.c_str(),
              (game + "\\_vesk2.dll").c_str(), FALSE);
    return list_path;
}

// A mod's script of the default script's size that chooses nothing.
std::string idle_script_of_default_size() {
    std::string source;
    const HANDLE f = CreateFileA(VESK2_DEFAULT_SCRIPT, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    char chunk[65536];
    DWORD got = 0;
    while (f != INVALID_HANDLE_VALUE && ReadFile(f, chunk, sizeof chunk, &got, nullptr) &&
           got != 0) {
        source.append(chunk, got);
    }
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    for (size_t at = source.find("IsModTextFile"); at != std::string::npos;
         at = source.find("IsModTextFile", at)) {
        source.replace(at, 13, "DefaultChoice");
    }
    return source + "\r\nIsModTextFile(path)\r\n{\r\n    return 0;\r\n}\r\n";
}

// Puts the script into the first 16 mod folders, or takes it out.
void place_mod_scripts(const std::string& root, const std::string& script, bool present) {
    for (int k = 0; k < kModFolders; ++k) {
        const std::string path = mod_folder(root, k) + "\\_vesk2.brx";
        if (present) {
            write_file(path, script);
        } else {
            DeleteFileA(path.c_str());
        }
    }
}

struct Times {
    double start = 0, pass1 = 0, pass2 = 0, misses = 0;
    double first() const { return start + pass1; }
    double second() const { return pass2; }
    double asked_again() const { return misses; }
};

bool run_host(const std::string& game, const std::string& list, bool with_module,
              const std::string& arguments, Times* times) {
    SetEnvironmentVariableA("VESK2_LOAD_LIST", list.c_str());
    SetEnvironmentVariableA("VESK2_LOAD_WITH", with_module ? "module" : "none");
    std::string output;
    DWORD exit_code = 0;
    if (!run_captured(game + "\\load_host.exe", arguments, game, &output, &exit_code)) {
        return false;
    }
    unsigned long long bytes = 0;
    const size_t at = output.find("times ");
    if (at == std::string::npos ||
        std::sscanf(output.c_str() + at, "times %lf %lf %lf %lf %llu", &times->start, &times->pass1,
                    &times->pass2, &times->misses, &bytes) != 5) {
        std::fprintf(stderr, "load_host: %s\n", output.c_str());
        return false;
    }
    return true;
}

struct Spread {
    double median, low, high;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

double median_ms(const std::vector<Times>& times, double (Times::*figure)() const) {
    std::vector<double> v;
    for (const Times& t : times) v.push_back((t.*figure)() * 1e3);
    return spread(v).median;
}

void print_ratio(const char* what, const std::vector<double>& ratios) {
    const Spread s = spread(ratios);
    std::printf("  %-34s %5.2fx  (%.2f-%.2f)\n", what, s.median, s.low, s.high);
}

// Lists every directory below `folder` with FindFirstFileEx, as a listing of
// whole mod folders at start-up would; the number of directories listed.
int list_tree(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search =
        FindFirstFileExA((folder + "\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int listed = 1;
    do {
        const std::string name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..") {
            listed += list_tree(folder + "\\" + name);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return listed;
}

// Microseconds to read the script of each of the 16 mod folders the way the
// module does (open, size, read, close), and to look for one that is not
// there, per folder.
struct ReadCost {
    double present, missing;
};
ReadCost script_read_cost(const std::string& root) {
    const double t0 = seconds_now();
    std::vector<char> buffer;
    for (int k = 0; k < kModFolders; ++k) {
        const HANDLE file =
            CreateFileA((mod_folder(root, k) + "\\_vesk2.brx").c_str(), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        DWORD high = 0;
        buffer.resize(GetFileSize(file, &high) + size_t{1});
        DWORD got = 0;
        ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size() - 1), &got, nullptr);
        CloseHandle(file);
    }
    const double t1 = seconds_now();
    for (int k = 0; k < kModFolders; ++k) {
        const HANDLE file =
            CreateFileA((mod_folder(root, k) + "\\_vesk2.none").c_str(), GENERIC_READ,
                        FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    const double t2 = seconds_now();
    return {(t1 - t0) * 1e6 / kModFolders, (t2 - t1) * 1e6 / kModFolders};
}

// Microseconds of one call that the system answers in another process under
// Wine (setting an event), the unit of a file's open, first read and close.
double system_round_trip() {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const double t0 = seconds_now();
    for (int i = 0; i < 200; ++i) SetEvent(event);
    const double t1 = seconds_now();
    CloseHandle(event);
    return (t1 - t0) * 1e6 / 200;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 7;
    const std::string root = argc > 2 ? argv[2] : "C:\\vesk2-load-bench";
    const std::vector<GameFile> files = game_files();
    size_t total = 0, rewritten = 0;
    int rewritten_count = 0;
    for (const GameFile& f : files) {
        total += f.content.size();
        if (f.path.rfind("config", 0) == 0 || f.path.find(".txt") != std::string::npos) {
            rewritten += f.content.size();
            ++rewritten_count;
        }
    }
    std::printf("synthetic game: %zu files, %.1f MB; %d rewritten, %.1f MB; %d misses\n",
                files.size(), total / 1048576.0, rewritten_count, rewritten / 1048576.0, kMisses);
    const std::string list = build_game(root, files, argc > 3 ? argv[3] : "");
    const std::string game = root + "\\game";
    int mod_files = 0;
    for (size_t i = 0; i < files.size(); ++i) mod_files += overridden(static_cast<int>(i), 0);
    std::printf("mod folders: %d, each overriding about %d files (%.1f%%)\n", kModFolders,
                mod_files, 100.0 * mod_files / files.size());
    const std::string idle_script = idle_script_of_default_size();
    std::printf("mod script: %zu bytes (the default script and an IsModTextFile that gives 0)\n\n",
                idle_script.size());

    // Rounds: the host without the module, then each configuration.
    const int configs = static_cast<int>(std::size(kConfigs));
    std::vector<std::vector<Times>> times(configs + 1);
    for (int round = 0; round < rounds; ++round) {
        for (int c = -1; c < configs; ++c) {
            std::string arguments;
            for (int k = 0; c >= 0 && k < kConfigs[c].folders; ++k) {
                arguments += "\"" + mod_folder(root, k) + "\" ";
            }
            place_mod_scripts(root, idle_script, c >= 0 && kConfigs[c].scripts);
            Times t;
            if (!run_host(game, list, c >= 0, arguments, &t)) return 1;
            if (round > 0) times[c + 1].push_back(t);
        }
    }

    std::printf(
        "without the module (median of %d rounds): first pass %.0f ms, second pass "
        "%.0f ms, misses %.1f ms\n\n",
        rounds - 1, median_ms(times[0], &Times::first), median_ms(times[0], &Times::second),
        median_ms(times[0], &Times::asked_again));
    for (int c = 0; c < configs; ++c) {
        std::vector<double> first, second, misses, start;
        for (size_t r = 0; r < times[0].size(); ++r) {
            const Times& none = times[0][r];
            const Times& with = times[c + 1][r];
            first.push_back(with.first() / none.first());
            second.push_back(with.pass2 / none.pass2);
            misses.push_back(with.misses / none.misses);
            start.push_back(with.start * 1e3);
        }
        std::printf("%d mod folders%s (module start-up %.1f ms):\n", kConfigs[c].folders,
                    kConfigs[c].scripts ? " with a script each" : "", spread(start).median);
        print_ratio("first pass, start-up included", first);
        print_ratio("second pass (every file again)", second);
        print_ratio("opens of files that exist nowhere", misses);
    }

    // The mods' scripts against the same folders without them, round by round.
    for (int c = 0; c < configs; ++c) {
        if (!kConfigs[c].scripts) continue;
        int plain = 0;
        while (kConfigs[plain].scripts || kConfigs[plain].folders != kConfigs[c].folders) ++plain;
        std::vector<double> start_added, first_ratio;
        for (size_t r = 0; r < times[0].size(); ++r) {
            const Times& without = times[plain + 1][r];
            const Times& with = times[c + 1][r];
            start_added.push_back((with.start - without.start) * 1e3);
            first_ratio.push_back(with.first() / without.first());
        }
        const Spread added = spread(start_added);
        std::printf("\n%d mods' scripts against the same folders without them:\n",
                    kConfigs[c].folders);
        std::printf("  %-34s %+5.1f ms  (%+.1f to %+.1f)\n", "start-up", added.median, added.low,
                    added.high);
        print_ratio("first pass, start-up included", first_ratio);
    }
    // The start-up alone, many times.
    const std::string nothing = root + "\\empty_list.txt";
    write_file(nothing, "");
    std::string sixteen;
    for (int k = 0; k < kModFolders; ++k) sixteen += "\"" + mod_folder(root, k) + "\" ";
    const std::string module_in_game = game + "\\_vesk2.dll";
    const std::string first_module =
        argc > 3 ? std::string(argv[3]) : program_folder() + "_vesk2.dll";
    const std::string other_module = argc > 4 ? argv[4] : "";
    const int builds = other_module.empty() ? 1 : 2;
    std::vector<double> bare, added[2], difference;
    for (int round = 0; round < 32; ++round) {
        double bare_now = 0;
        double added_now[2] = {0, 0};
        for (int turn = 0; turn < builds; ++turn) {
            const int build = builds == 2 ? (round + turn) % 2 : 0;
            if (builds == 2) {
                const std::string& module = build == 0 ? first_module : other_module;
                if (!CopyFileA(module.c_str(), module_in_game.c_str(), FALSE)) return 1;
            }
            Times without, with;
            place_mod_scripts(root, idle_script, false);
            if (!run_host(game, nothing, true, sixteen, &without)) return 1;
            place_mod_scripts(root, idle_script, true);
            if (!run_host(game, nothing, true, sixteen, &with)) return 1;
            if (build == 0) bare_now = without.start * 1e3;
            added_now[build] = (with.start - without.start) * 1e3;
        }
        if (round == 0) continue;
        bare.push_back(bare_now);
        for (int build = 0; build < builds; ++build) added[build].push_back(added_now[build]);
        if (builds == 2) difference.push_back(added_now[1] - added_now[0]);
    }
    if (builds == 2) CopyFileA(first_module.c_str(), module_in_game.c_str(), FALSE);
    const Spread bare_start = spread(bare);
    const Spread added_start = spread(added[0]);
    std::printf(
        "\nstart-up alone, %zu rounds: 16 mod folders %.1f ms (%.1f-%.1f); their 16 "
        "scripts add %+.1f ms (%+.1f to %+.1f)\n",
        bare.size(), bare_start.median, bare_start.low, bare_start.high, added_start.median,
        added_start.low, added_start.high);
    if (builds == 2) {
        const Spread other_added = spread(added[1]);
        const Spread change = spread(difference);
        std::printf(
            "  with %s in the same rounds: they add %+.1f ms (%+.1f to %+.1f), %+.2f ms "
            "(%+.2f to %+.2f) against the first build round by round\n",
            other_module.c_str(), other_added.median, other_added.low, other_added.high,
            change.median, change.low, change.high);
    }
    place_mod_scripts(root, idle_script, false);

    // Where the scripts' start-up cost goes: reading them, against looking
    // for scripts that are not there, and the system's round trip.
    std::vector<double> present, missing, round_trip;
    place_mod_scripts(root, idle_script, true);
    for (int round = 0; round < 32; ++round) {
        const ReadCost cost = script_read_cost(root);
        const double trip = system_round_trip();
        if (round == 0) continue;
        present.push_back(cost.present);
        missing.push_back(cost.missing);
        round_trip.push_back(trip);
    }
    place_mod_scripts(root, idle_script, false);
    const Spread read_spread = spread(present);
    const Spread missing_spread = spread(missing);
    const Spread trip_spread = spread(round_trip);
    std::printf(
        "\nreading one mod's script, %zu rounds: %.0f us (%.0f-%.0f) against %.0f us (%.0f-%.0f) "
        "for one that is not there;\n  a call the system answers from another process: %.0f us "
        "(%.0f-%.0f); the 16 reads alone add %+.1f ms\n",
        present.size(), read_spread.median, read_spread.low, read_spread.high,
        missing_spread.median, missing_spread.low, missing_spread.high, trip_spread.median,
        trip_spread.low, trip_spread.high,
        kModFolders * (read_spread.median - missing_spread.median) / 1e3);

    // The alternative to learning directories as requests reach them.
    std::vector<double> listing;
    int directories = 0;
    for (int round = 0; round < 3; ++round) {
        const double t0 = seconds_now();
        directories = 0;
        for (int k = 0; k < kModFolders; ++k) directories += list_tree(mod_folder(root, k));
        listing.push_back(seconds_now() - t0);
    }
    std::printf(
        "\nlisting every directory of the %d mod folders at once: %.0f ms for %d "
        "directories (%.0f us each)\n",
        kModFolders, spread(listing).median * 1e3, directories,
        spread(listing).median * 1e6 / directories);
    return 0;
}
