#include "intercept/activity_log.h"

#include <cstring>

#include "compiler/confined_traps.h"
#include "compiler/script_compiler.h"
#include "compiler/script_faults.h"
#include "intercept/intercept.h"
#include "intercept/overlay_lookup.h"
#include "intercept/script_lines.h"
#include "runtime/builtins.h"
#include "version.h"

bool g_log_enabled = false;

namespace {

const char kLogFileName[] = "_vesk2.log";
// INVALID_HANDLE_VALUE while the log is off; a failed open in start_log leaves it so as well.
HANDLE g_log_file = INVALID_HANDLE_VALUE;
// Held for each line's one WriteFile: a handle opened for appending alone does
// not keep lines whole under Wine, whose appends from two threads can land at
// the same end of the file.
CRITICAL_SECTION g_log_lock;

// One line, built on the stack and written whole. A line that would not fit
// is cut after its last whole character and ends in "...".
class LogLine {
  public:
    LogLine& text(const char* s) {
        for (; *s != '\0' && !full_; ++s) {
            // A first byte directly before the terminator counts as one byte; taking two would
            // copy the NUL and step past the end of the string.
            const size_t width =
                rt_iskanji1(static_cast<unsigned char>(*s)) && s[1] != '\0' ? 2 : 1;
            if (length_ + width > kRoom) {
                // Stays set for the rest of the line, so a shorter piece added later cannot follow
                // the cut. With 2039 bytes held, a two-byte character would need 2041 and is left
                // out whole.
                full_ = true;
                break;
            }
            bytes_[length_++] = *s;
            if (width == 2) bytes_[length_++] = *++s;
        }
        return *this;
    }
    LogLine& quoted(const char* s) { return text("\"").text(s).text("\""); }
    LogLine& number(uint32_t value) {
        // Ten digits for 4294967295 and the NUL. The digits are filled in from the right, since
        // the remainder gives the lowest one first.
        char digits[11];
        char* first = digits + sizeof digits - 1;
        *first = '\0';
        // The test comes after the first digit so that 0 gives "0" and not an empty text.
        do {
            *--first = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        return text(first);
    }
    // "1 byte", "2 bytes".
    LogLine& count(uint32_t value, const char* one, const char* many) {
        return number(value).text(" ").text(value == 1 ? one : many);
    }
    LogLine& two_digits(uint32_t value) {
        if (value < 10) text("0");
        return number(value);
    }
    LogLine& hex(uint32_t value) {
        char digits[9];
        // The highest four bits come first: the shift runs from 28 down to 0, and leading zeros
        // are kept, so 5 becomes 00000005.
        for (int i = 0; i < 8; ++i) digits[i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
        digits[8] = '\0';
        return text("0x").text(digits);
    }
    // Ends the line with CR LF and hands it to the system in one call.
    void write() {
        // The dots and the line end go into the buffer itself, so write is called once, as the
        // last step. A full line takes at most 2040 + 3 + 2 bytes, which is all of bytes_.
        if (full_) {
            memcpy(bytes_ + length_, "...", 3);
            length_ += 3;
        }
        bytes_[length_++] = '\r';
        bytes_[length_++] = '\n';
        if (!g_log_enabled) return;
        DWORD written = 0;
        EnterCriticalSection(&g_log_lock);
        WriteFile(g_log_file, bytes_, static_cast<DWORD>(length_), &written, nullptr);
        LeaveCriticalSection(&g_log_lock);
    }

  private:
    // Room for the text; the rest holds "..." and CR LF.
    static constexpr size_t kRoom = 2040;
    char bytes_[kRoom + 5];
    size_t length_ = 0;
    bool full_ = false;
};

// "read", "write" or "read+write"; any other access as the number the host passed.
LogLine& add_access(LogLine& line, DWORD access) {
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = is_write_access(access);
    if (reads && writes) return line.text("read+write");
    if (reads) return line.text("read");
    if (writes) return line.text("write");
    return line.text("access ").hex(access);
}

// The function of `compiler`'s script at `address`, or null.
const char* function_named_at(const ScriptCompiler* compiler, uintptr_t address) {
    if (compiler == nullptr || compiler->code_symbols == nullptr) return nullptr;
    for (const SymbolEntry* entry = compiler->code_symbols; entry->name != nullptr; ++entry) {
        if (entry->address == address) return entry->name;
    }
    return nullptr;
}

bool directory_exists(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled
    // out first or a missing path would pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A step of the chain that ran or was to run: it chose the file.
bool took_part(const ChainStep& step) {
    return step.outcome != ServeOutcome::kNotChosen &&
           step.outcome != ServeOutcome::kNotAFunction &&
           !(step.outcome == ServeOutcome::kFaulted && step.modify == 0);
}

// " (N bytes read, M served, K markers inserted)" of a rewritten open; for a
// content served again from the rewrite cache nothing was read:
// " at an earlier open (M bytes served, K markers inserted)".
LogLine& add_rewrite_counts(LogLine& line, const OpenReport& report) {
    if (report.from_cache) {
        line.text(" at an earlier open (").count(report.bytes_served, "byte", "bytes");
    } else {
        line.text(" (")
            .count(report.bytes_read, "byte", "bytes")
            .text(" read, ")
            .number(report.bytes_served);
    }
    return line.text(" served, ")
        .count(report.markers_served > report.markers_read
                   ? report.markers_served - report.markers_read
                   : 0,
               "marker", "markers")
        .text(" inserted)");
}

// ", rewritten by" or, from the rewrite cache, ", served again as rewritten by".
LogLine& add_rewritten_by(LogLine& line, const OpenReport& report) {
    return line.text(report.from_cache ? ", served again as rewritten by " : ", rewritten by ");
}

// One line per step that took part, in chain order, after the open's.
void log_chain_steps(const OpenReport& report) {
    int position = 0;
    for (int i = 0; i < report.link_count; ++i) {
        const ChainStep& step = report.steps[i];
        if (!took_part(step)) continue;
        const ChainLink& link = report.links[i];
        LogLine line;
        line.text("  step ").number(static_cast<uint32_t>(++position)).text(": ");
        if (link.mod_folder != nullptr) {
            line.text("mod folder ").quoted(link.mod_folder);
        } else {
            line.text("the module's script");
        }
        const char* name = function_named_at(link.call.compiler, step.modify);
        line.text(", ").text(name != nullptr ? name : "?");
        if (report.from_cache) {
            line.text(", as before").write();
            continue;
        }
        line.text(": ");
        switch (step.outcome) {
            case ServeOutcome::kRewritten:
                line.count(step.bytes_in, "byte", "bytes")
                    .text(" in, ")
                    .number(step.bytes_out)
                    .text(" out");
                break;
            case ServeOutcome::kFaulted:
                line.text("the script faulted, its input passed on");
                break;
            case ServeOutcome::kNoContent:
                line.count(step.bytes_in, "byte", "bytes").text(" in, gave no text");
                break;
            default:
                line.text("not run");
                break;
        }
        line.write();
    }
}

// The open's line for a file a mod's script chose, then the steps' lines,
// kept together in the file.
void log_chain_open(LogLine& line, const OpenReport& report) {
    uint32_t taking_part = 0;
    for (int i = 0; i < report.link_count; ++i) taking_part += took_part(report.steps[i]) ? 1 : 0;
    if (report.rewritten) {
        add_rewrite_counts(add_rewritten_by(line, report).count(taking_part, "script", "scripts"),
                           report);
    } else {
        line.text(", chosen by ")
            .count(taking_part, "script", "scripts")
            .text(", which gave no text");
    }
    if (!g_log_enabled) return;
    EnterCriticalSection(&g_log_lock);  // the lines' own writes take it again
    line.write();
    log_chain_steps(report);
    LeaveCriticalSection(&g_log_lock);
}

}  // namespace

bool start_log() {
    // Closes a log left open by an earlier start, so that neither its handle nor its lock is lost
    // when both are set up again below.
    stop_log();
    char path[MAX_PATH];
    if (!game_folder_file(kLogFileName, path)) return false;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end of
    // the file, whoever else writes to it. OPEN_EXISTING: never created.
    g_log_file = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_log_file == INVALID_HANDLE_VALUE) return false;
    // The lock must exist before the flag is set, because write enters it as soon as it sees the
    // flag.
    InitializeCriticalSection(&g_log_lock);
    g_log_enabled = true;
    return true;
}

void stop_log() {
    // Done before the test, so the recorded lines are dropped even when the log was never on.
    forget_script_lines();
    if (!g_log_enabled) return;
    g_log_enabled = false;
    CloseHandle(g_log_file);
    g_log_file = INVALID_HANDLE_VALUE;
    DeleteCriticalSection(&g_log_lock);
}

void log_start_up(const char* command_line, const char* game_folder, const OverlayDir* mod_folders,
                  const char* script) {
    if (!g_log_enabled) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    LogLine()
        .text("==== _vesk2 ")
        .text(VESK2_VERSION_DOTTED)
        .text(" started ")
        .number(now.wYear)
        .text("-")
        .two_digits(now.wMonth)
        .text("-")
        .two_digits(now.wDay)
        .text(" ")
        .two_digits(now.wHour)
        .text(":")
        .two_digits(now.wMinute)
        .text(":")
        .two_digits(now.wSecond)
        .write();
    LogLine().text("command line: ").text(command_line != nullptr ? command_line : "").write();
    LogLine().text("game folder: ").text(game_folder).write();
    uint32_t count = 0;
    for (const OverlayDir* node = mod_folders; node != nullptr; node = node->next) ++count;
    LogLine line;
    line.text("mod folders, searched in this order: ");
    if (count == 0) {
        line.text("none");
    } else {
        line.number(count);
    }
    line.write();
    uint32_t position = 0;
    for (const OverlayDir* node = mod_folders; node != nullptr; node = node->next) {
        LogLine folder;
        folder.text("mod folder ").number(++position).text(": ").text(node->path);
        if (!directory_exists(node->path)) folder.text(" (does not exist)");
        folder.write();
    }
    if (count != 0) {
        // What a folder holds is learnt once per start (overlay_index.h).
        LogLine()
            .text(
                "mod folders are read once: a file added to them from now on is found after "
                "the next start")
            .write();
    }
    LogLine().text("script: ").text(script).write();
}

void log_mod_script_header(uint32_t in_chain, const char* not_run_because) {
    LogLine line;
    line.text("mod scripts, run in this order before the module's script: ");
    if (not_run_because != nullptr) {
        line.text("none (").text(not_run_because).text(")").write();
        return;
    }
    if (in_chain == 0) {
        line.text("none");
    } else {
        line.number(in_chain);
    }
    line.write();
}

void log_mod_script(uint32_t position, const char* path, int line_number, const char* problem) {
    LogLine line;
    if (problem == nullptr) {
        line.text("mod script ").number(position).text(": ").text(path).text(" (confined)").write();
        return;
    }
    line.text("mod script left out: ").text(path).text(": ");
    if (line_number > 0) line.text("line ").number(static_cast<uint32_t>(line_number)).text(": ");
    line.text(problem).write();
}

void log_open(const OpenReport& report, HANDLE handle, DWORD error) {
    LogLine line;
    add_access(line.text("open "), report.access)
        .text(" ")
        .quoted(report.host_path != nullptr ? report.host_path : "")
        .text(": ");
    if (handle == INVALID_HANDLE_VALUE) {
        line.text("failed, error ").number(error).write();
        return;
    }
    if (report.mod_folder != nullptr) {
        line.text("mod folder ").quoted(report.mod_folder);
    } else {
        line.text("game folder");
    }
    if (report.steps != nullptr) {
        log_chain_open(line, report);
        return;
    }
    const char* name = function_named_at(g_script_compiler, report.modify);
    if (report.faulted) {
        line.text(", the script faulted");
    } else if (report.not_a_function) {
        line.text(", IsModTextFile gave ")
            .hex(static_cast<uint32_t>(report.modify))
            .text(", which is no function of the script: served unchanged");
    } else if (report.modify != 0 && !report.rewritten) {
        line.text(", chosen by ").text(name != nullptr ? name : "?").text(", which gave no text");
    } else if (report.modify != 0) {
        add_rewrite_counts(add_rewritten_by(line, report).text(name != nullptr ? name : "?"),
                           report);
    }
    line.write();
}

void log_rewrite_start(const char* host_path, const ChainLink* links, const ChainStep* steps,
                       int count) {
    LogLine line;
    line.text("rewriting ").quoted(host_path != nullptr ? host_path : "").text(" with ");
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (steps[i].outcome != ServeOutcome::kOnlyAsked) continue;
        const char* name = function_named_at(links[i].call.compiler, steps[i].modify);
        line.text(first ? "" : ", then ").text(name != nullptr ? name : "?");
        first = false;
    }
    line.write();
}

void log_failed_call(const char* call, DWORD error) {
    // The error comes as a parameter and is not read here with GetLastError; callers set or
    // restore the last error after logging, as the write may change it.
    LogLine().text(call).text(" failed, error ").number(error).write();
}

namespace {

// "exception 0x... in FUNCTION, line N, at image offset 0x..." of a fault.
LogLine& add_fault_place(LogLine& line, const char* function, int source_line,
                         uint32_t image_offset, DWORD code) {
    line.text("exception ").hex(code);
    if (const char* meaning = confined_fault_text(code)) line.text(" (").text(meaning).text(")");
    if (image_offset == kOutsideImage) return line.text(" in a builtin that the script called");
    line.text(" in ").text(function != nullptr ? function : "no function of the script");
    if (source_line > 0) line.text(", line ").number(static_cast<uint32_t>(source_line)).text(",");
    return line.text(" at image offset ").hex(image_offset);
}

}  // namespace

void log_script_fault(const char* entry_point, const char* function, uint32_t image_offset,
                      DWORD code, bool mods_go_on) {
    LogLine line;
    line.text("script fault in ").text(entry_point).text(": ");
    add_fault_place(line, function,
                    image_offset != kOutsideImage ? script_line_at(image_offset) : 0, image_offset,
                    code);
    line.text(mods_go_on
                  ? "; the module's script is passed over from now on, the mods' scripts go on"
                  : "; files are no longer rewritten")
        .write();
}

void log_mod_script_fault(const char* mod_folder, const char* entry_point, const char* function,
                          int line_number, uint32_t image_offset, DWORD code) {
    LogLine line;
    line.text("script fault in the script of mod folder ")
        .quoted(mod_folder)
        .text(", in ")
        .text(entry_point)
        .text(": ");
    add_fault_place(line, function, line_number, image_offset, code);
    line.text("; that script is passed over from now on, the other scripts go on").write();
}

void log_passed_over(const char* host_path, const char* mod_folder, uint32_t bytes) {
    LogLine line;
    line.text("passed over by the confined script of ");
    if (mod_folder != nullptr)
        line.text("mod folder ").quoted(mod_folder);
    else
        line.text("the module");
    line.text(": ")
        .quoted(host_path)
        .text(" (")
        .number(bytes)
        .text(
            " bytes; a confined script is given files up to 16 MB, within the 128 MB its "
            "sandboxes share)")
        .write();
}

uint32_t count_markers(const uint8_t* text, uint32_t size) {
    uint32_t markers = 0;
    uint32_t i = 0;
    while (i < size) {
        // A space in the last byte has no partner and is not counted. The bytes 41 20 FF 20 FF
        // give 2, as each marker is stepped over whole.
        if (text[i] == ' ' && i + 1 < size && text[i + 1] == 0xFF) {
            ++markers;
            i += 2;
        } else {
            // Steps over a two-byte character whole, so its second byte is never taken for the
            // start of a marker. A first byte at the very end moves on by one, which keeps i
            // within size.
            i += rt_iskanji1(text[i]) && i + 1 < size ? 2 : 1;
        }
    }
    return markers;
}
