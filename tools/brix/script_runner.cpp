#include "script_runner.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "commands.h"
#include "compiler/confined_traps.h"
#include "intercept/serve_step.h"
#include "runtime/builtins.h"
#include "runtime/heap.h"
#include "runtime/sandbox.h"
#include "say.h"

namespace {

constexpr SIZE_T kScriptStack = 1 << 20;

// ---- The scripts' own heap
//
// While a job runs, every block the heap gives (the script's malloc, the
// serve step's block for the file) comes from a heap of the scripts' own, not
// from the process heap that brix and its C library use: a script that writes
// past the end of its block damages only that heap, and brix can still tell
// where it crashed. A block the heap did not give (a script may free anything)
// goes back to the process heap.
HANDLE g_script_heap = nullptr;

HANDLE heap_of(const void* block) {
    return HeapValidate(g_script_heap, 0, block) ? g_script_heap : GetProcessHeap();
}
void* script_alloc(size_t size, bool zeroed, void*) {
    return HeapAlloc(g_script_heap, zeroed ? HEAP_ZERO_MEMORY : 0, size);
}
void* script_resize(void* block, size_t size, void*) {
    return HeapReAlloc(heap_of(block), 0, block, size);
}
bool script_free(void* block, void*) {
    return HeapFree(heap_of(block), 0, block) != FALSE;
}
bool script_holds(const void* block, void*) {
    return HeapValidate(g_script_heap, 0, block) || HeapValidate(GetProcessHeap(), 0, block);
}

// Routes the heap to the scripts' own for the life of the object.
class ScriptHeap {
  public:
    ScriptHeap() {
        if (g_script_heap == nullptr) g_script_heap = HeapCreate(0, 0, 0);
        if (g_script_heap == nullptr) return;
        const HeapHooks hooks = {script_alloc, script_resize, script_free, nullptr, script_holds};
        set_heap_hooks(&hooks);
        routed_ = true;
    }
    ~ScriptHeap() {
        if (routed_) set_heap_hooks(nullptr);
    }
    ScriptHeap(const ScriptHeap&) = delete;
    ScriptHeap& operator=(const ScriptHeap&) = delete;

  private:
    bool routed_ = false;
};

// ---- The line of last resort
//
// A script can still damage brix's own memory (through a bad pointer), and
// then brix may crash after the script returned, or while it reports the
// script's crash. The line for that is made from what is copied here before
// the script runs, with no heap and no C library: the script's name, and the
// place once it is known.
char g_last_script[MAX_PATH] = "";
DWORD g_reported_code = 0;  // the script's own crash being reported, or 0
int g_known_line = 0;       // and its place, once known
char g_known_function[200] = "";

[[noreturn]] void end_with_last_resort(DWORD code) {
    char line[3 * MAX_PATH];
    const unsigned long crash = g_reported_code;
    const unsigned long again = code;
    const char* damaged =
        "the script damaged brix's memory (a write past the end of a block from malloc, or "
        "through a bad pointer)";
    if (crash != 0 && g_known_function[0] != '\0' && g_known_line == 0) {
        wsprintfA(line,
                  "%s: the script crashed (0x%08lX) in '%s', and brix crashed too (0x%08lX) "
                  "while it told more: %s\n",
                  g_last_script, crash, g_known_function, again, damaged);
    } else if (crash != 0 && g_known_function[0] != '\0') {
        wsprintfA(line,
                  "%s:%d: the script crashed (0x%08lX) in '%s', and brix crashed too (0x%08lX) "
                  "while it told more: %s\n",
                  g_last_script, g_known_line, crash, g_known_function, again, damaged);
    } else if (crash != 0) {
        wsprintfA(line,
                  "%s: the script crashed (0x%08lX), and brix crashed too (0x%08lX) while it "
                  "looked for where: %s\n",
                  g_last_script, crash, again, damaged);
    } else {
        wsprintfA(line, "%s: brix crashed (0x%08lX) after the script ran: %s\n", g_last_script,
                  again, damaged);
    }
    char shown[4 * MAX_PATH];
    say_without_heap(line, shown, sizeof shown);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), shown, static_cast<DWORD>(lstrlenA(shown)), &written,
              nullptr);
    TerminateProcess(GetCurrentProcess(), kExitScriptProblem);
    for (;;) Sleep(INFINITE);
}

// What the watched thread leaves for the waiting one. Written by the thread
// that faults before it sets `stopped`, read after the wait.
struct Watch {
    void (*job)(void*);
    void* context;
    DWORD thread_id;
    uintptr_t stack_top;
    HANDLE stopped;  // set when the job's thread faulted
    volatile LONG claimed;
    DWORD code;
    uintptr_t address;
    uintptr_t esp;
};
Watch* g_watch = nullptr;

bool inside_brix(uintptr_t address) {
    HMODULE module = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(address), &module) &&
           module == GetModuleHandleA(nullptr);
}

// The faulting thread records the fault, wakes the waiting thread and waits
// for the end of the process; it never returns into the script.
[[noreturn]] void stop_here(const EXCEPTION_POINTERS* info) {
    if (InterlockedExchange(&g_watch->claimed, 1) == 0) {
        g_watch->code = info->ExceptionRecord->ExceptionCode;
        g_watch->address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
        g_watch->esp = info->ContextRecord->Esp;
        SetEvent(g_watch->stopped);
    }
    for (;;) Sleep(INFINITE);
}

bool on_watched_thread() {
    return g_watch != nullptr && GetCurrentThreadId() == g_watch->thread_id;
}

// First chance: faults that nothing in the script's way would handle (in the
// image, in brix's own builtins, a stack overflow anywhere). A fault inside a
// system library may be one it handles itself; the last chance takes it if not.
LONG CALLBACK first_chance(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (!on_watched_thread() || (code & 0xF0000000u) != 0xC0000000u)
        return EXCEPTION_CONTINUE_SEARCH;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    if (code == EXCEPTION_STACK_OVERFLOW || inside_brix(address)) stop_here(info);
    // The image is heap memory, no module: a fault there is no library's.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(address), &module))
        stop_here(info);
    return EXCEPTION_CONTINUE_SEARCH;
}

// Installed with the first job and kept until brix ends: a fault that
// nothing handles on another thread (brix's own, after a script ran) ends
// brix with the line of last resort.
LONG WINAPI last_chance(EXCEPTION_POINTERS* info) {
    if (on_watched_thread()) stop_here(info);
    end_with_last_resort(info->ExceptionRecord->ExceptionCode);
}

DWORD WINAPI watched_thread(void*) {
    volatile int top = 0;
    g_watch->stack_top = reinterpret_cast<uintptr_t>(&top);
    g_watch->job(g_watch->context);
    return 0;
}

const char* describe(DWORD code) {
    switch (code) {
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW:
            return "integer overflow in a division";
        case EXCEPTION_ACCESS_VIOLATION:
            return "access to memory that is not there";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        default:
            return "exception";
    }
}

// The name of the routine at `address`: a builtin or a system function.
std::string routine_name(uintptr_t address) {
    for (const BuiltinEntry* b = kBuiltinTable; b->name != nullptr; ++b)
        if (b->routine == address) return b->name;
    for (const SystemFunction& f : system_functions())
        if (f.address == address) return f.name;
    return std::string();
}

// Where the script was: in one of its functions, or in a routine it called
// (a builtin or a system function) from one of its functions, or elsewhere.
struct Place {
    enum Kind { kInScript, kCalled, kOutside } kind = kOutside;
    int line = 0;
    std::string function;  // the script's function
    uint32_t offset = 0;   // of the faulting instruction, or of the call
    std::string callee;    // kCalled: the routine's name, "a function it called" if unknown
};

// The watched thread's stack from where it stopped up to the job's frame,
// copied while the thread stands still: the place is then found from the copy
// after the thread is let go again.
struct StackCopy {
    uintptr_t esp = 0;   // the address of the first word copied
    uint32_t words = 0;  // words copied
};
uint32_t g_stack_words[kScriptStack / 4];

StackCopy copy_stack(uintptr_t esp) {
    StackCopy copy;
    const uintptr_t top = g_watch->stack_top;
    if (esp == 0 || esp >= top || top - esp > kScriptStack) return copy;
    copy.esp = esp & ~uintptr_t{3};
    copy.words = static_cast<uint32_t>((top - copy.esp) / 4);
    std::memcpy(g_stack_words, reinterpret_cast<const void*>(copy.esp), copy.words * 4u);
    return copy;
}

Place place_of(const CheckedScript& script, uintptr_t address, const StackCopy& stack) {
    const ScriptCompiler& compiler = script.compiler();
    const uintptr_t image = reinterpret_cast<uintptr_t>(compiler.image);
    uint32_t data_start;
    std::memcpy(&data_start, compiler.image, sizeof data_start);
    const uintptr_t code_end = data_start;
    auto in_code = [&](uintptr_t a) { return a >= image + 14 && a < code_end; };
    auto at = [&](uintptr_t a, Place::Kind kind) {
        Place place;
        place.kind = kind;
        const char* function = script_function_holding(compiler, a);
        place.function = function != nullptr ? function : "?";
        place.offset = static_cast<uint32_t>(a - image);
        place.line = script.analysis().line_at(place.offset);
        return place;
    };
    if (in_code(address)) return at(address, Place::kInScript);

    // Outside the image: the newest return address into the image's code on
    // the stack is the script's call of the routine that stopped.
    for (uint32_t word = 0; word < stack.words; ++word) {
        const uintptr_t back = g_stack_words[word];
        if (!in_code(back) || back < image + 14 + 7) continue;
        const uint8_t* after = reinterpret_cast<const uint8_t*>(back);
        uintptr_t call = 0;
        std::string callee;
        if (after[-2] == 0xFF && after[-1] == 0xD0 &&
            after[-7] == 0xB8) {  // mov eax, imm32; call eax
            call = back - 2;
            uint32_t target;
            std::memcpy(&target, after - 6, sizeof target);
            callee = routine_name(target);
        } else if (after[-5] == 0xE8) {  // call rel32
            call = back - 5;
        } else if (after[-7] == 0xFF && after[-6] == 0x94 && after[-5] == 0x24) {
            call = back - 7;  // call [esp+disp32]
        } else {
            continue;
        }
        Place place = at(call, Place::kCalled);
        place.callee = callee.empty() ? "a function it called" : callee;
        return place;
    }
    return Place();
}

// Prints the line for a fault or a stop and ends brix at once: the script's
// thread may hold any lock, so nothing may wait for it.
[[noreturn]] void end_brix(const CheckedScript& script, const Place& place, const char* what,
                           DWORD code, unsigned seconds) {
    std::fflush(stdout);
    const char* name = script.name();
    if (what != nullptr && place.kind != Place::kOutside) {
        g_known_line = place.line;
        lstrcpynA(g_known_function, place.function.c_str(), sizeof g_known_function);
    }
    const char* hint =
        code == EXCEPTION_STACK_OVERFLOW ? " (does a function call itself without end?)" : "";
    const unsigned long offset = place.offset;
    const unsigned long number = code;
    const char* unit = seconds == 1 ? "second" : "seconds";
    if (code == kFaultRanTooLong && place.kind == Place::kInScript) {
        say(stderr,
            "%s:%d: the script ran too long in '%s' at image offset %08lx: does a loop never "
            "end? (a confined call may take %lu steps)\n",
            name, place.line, place.function.c_str(), offset,
            static_cast<unsigned long>(kSandboxStepBudget));
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), kExitScriptProblem);
        for (;;) Sleep(INFINITE);
    }
    if (what == nullptr) {  // stopped
        if (place.kind == Place::kInScript)
            say(stderr,
                "%s:%d: the script was stopped after %u %s in '%s' at image offset "
                "%08lx: does a loop never end? (--timeout SECONDS allows longer, 0 no "
                "limit)\n",
                name, place.line, seconds, unit, place.function.c_str(), offset);
        else if (place.kind == Place::kCalled)
            say(stderr,
                "%s:%d: the script was stopped after %u %s in %s, called from '%s' at "
                "image offset %08lx: does a loop never end? (--timeout SECONDS allows "
                "longer, 0 no limit)\n",
                name, place.line, seconds, unit, place.callee.c_str(), place.function.c_str(),
                offset);
        else
            say(stderr,
                "%s: the script was stopped after %u %s outside the script: does a loop "
                "never end? (--timeout SECONDS allows longer, 0 no limit)\n",
                name, seconds, unit);
    } else if (place.kind == Place::kInScript) {
        say(stderr, "%s:%d: the script crashed: %s (0x%08lX) in '%s' at image offset %08lx%s\n",
            name, place.line, what, number, place.function.c_str(), offset, hint);
    } else if (place.kind == Place::kCalled) {
        say(stderr,
            "%s:%d: the script crashed: %s (0x%08lX) in %s, called from '%s' at image offset "
            "%08lx%s\n",
            name, place.line, what, number, place.callee.c_str(), place.function.c_str(), offset,
            hint);
    } else {
        say(stderr, "%s: the script crashed: %s (0x%08lX) outside the script%s\n", name, what,
            number, hint);
    }
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), kExitScriptProblem);
    for (;;) Sleep(INFINITE);
}

}  // namespace

bool parse_timeout(const char* text, unsigned* seconds) {
    if (text == nullptr || *text == '\0') return false;
    unsigned value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 86400) return false;
    }
    *seconds = value;
    return true;
}

namespace {

// Of the scripts a job may call, the one that holds the place where its
// thread stopped, with the place; the last script when none does.
std::pair<const CheckedScript*, Place> place_among(const std::vector<const CheckedScript*>& scripts,
                                                   uintptr_t address, const StackCopy& stack) {
    for (const CheckedScript* script : scripts) {
        Place place = place_of(*script, address, stack);
        if (place.kind != Place::kOutside) return {script, place};
    }
    return {scripts.back(), Place()};
}

// The function and line of a crash at `address` inside a script's code, kept
// for the line of last resort before anything that needs the heap is done.
void note_place(const std::vector<const CheckedScript*>& scripts, uintptr_t address) {
    for (const CheckedScript* script : scripts) {
        const ScriptCompiler& compiler = script->compiler();
        const char* function = script_function_holding(compiler, address);
        if (function == nullptr) continue;
        lstrcpynA(g_last_script, script->name(), MAX_PATH);
        lstrcpynA(g_known_function, function, sizeof g_known_function);
        g_known_line = script->analysis().line_at(
            static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(compiler.image)));
        return;
    }
}

}  // namespace

void run_watched(const CheckedScript& script, unsigned timeout_seconds, void (*job)(void*),
                 void* context) {
    run_watched(std::vector<const CheckedScript*>{&script}, timeout_seconds, job, context);
}

void run_watched(const std::vector<const CheckedScript*>& scripts, unsigned timeout_seconds,
                 void (*job)(void*), void* context) {
    static Watch watch;
    watch = Watch{};
    watch.job = job;
    watch.context = context;
    watch.stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_watch = &watch;
    lstrcpynA(g_last_script, scripts.back()->name(), MAX_PATH);
    PVOID first = AddVectoredExceptionHandler(1, first_chance);
    SetUnhandledExceptionFilter(last_chance);
    ScriptHeap heap;
    HANDLE thread =
        CreateThread(nullptr, kScriptStack, watched_thread, nullptr,
                     CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &watch.thread_id);
    if (thread == nullptr || watch.stopped == nullptr) {
        // No thread to watch: run it here, unwatched.
        job(context);
    } else {
        ResumeThread(thread);
        HANDLE waits[2] = {thread, watch.stopped};
        const DWORD limit = timeout_seconds == 0 ? INFINITE : timeout_seconds * 1000u;
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, limit);
        if (woken == WAIT_OBJECT_0 + 1) {
            g_reported_code = watch.code;
            note_place(scripts, watch.address);
            const auto found = place_among(scripts, watch.address, copy_stack(watch.esp));
            const DWORD code =
                confined_fault_code(found.first->compiler(), watch.code, watch.address);
            const char* confined_text = confined_fault_text(code);
            end_brix(*found.first, found.second,
                     confined_text != nullptr ? confined_text : describe(code), code, 0);
        }
        if (woken == WAIT_TIMEOUT) {
            SuspendThread(thread);
            CONTEXT now = {};
            now.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
            const bool seen = GetThreadContext(thread, &now) != FALSE;
            const StackCopy stack = seen ? copy_stack(now.Esp) : StackCopy();
            // It may have stopped inside the heap or the C library holding a
            // lock that the report needs to take: it runs on until the end.
            ResumeThread(thread);
            std::pair<const CheckedScript*, Place> found = {scripts.back(), Place()};
            if (seen) found = place_among(scripts, now.Eip, stack);
            end_brix(*found.first, found.second, nullptr, 0, timeout_seconds);
        }
        CloseHandle(thread);
    }
    if (first != nullptr) RemoveVectoredExceptionHandler(first);
    if (watch.stopped != nullptr) CloseHandle(watch.stopped);
    g_watch = nullptr;
}
