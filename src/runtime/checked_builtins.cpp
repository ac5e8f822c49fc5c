// The checked builtins of confined scripts.

#include "runtime/checked_builtins.h"

#include <cstring>

#include "runtime/sandbox.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <strings.h>
#endif

namespace {

const char* text(const Sandbox* sandbox, uint32_t offset) {
    return reinterpret_cast<const char*>(sandbox->base + offset);
}

uint32_t offset_of(const Sandbox* sandbox, const void* p) {
    return p == nullptr ? 0 : static_cast<uint32_t>(static_cast<const uint8_t*>(p) - sandbox->base);
}

bool is_string(const Sandbox* sandbox, uint32_t offset) {
    return sandbox_string_length(sandbox, offset) >= 0;
}

// Where a routine only reads, from a start inside the sandbox: it reads
// upwards, and the region's pages past its committed part (up to the guard
// page after its end) have no access, so a read that runs past every
// terminator and bound faults inside the routine, where the fault is
// contained as the script's, and never reads outside the region. Checking
// the start alone keeps the cost of a call that of the routine.
bool reads_from(const Sandbox* sandbox, uint32_t offset) {
    return offset >= kSandboxNullZone && offset < sandbox->committed;
}

#if !defined(_WIN32)
int32_t sign_of(int value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}
#endif

}  // namespace

extern "C" {

uint32_t checked_malloc(Sandbox* sandbox, uint32_t n) {
    return sandbox_malloc(sandbox, n);
}

uint32_t checked_free(Sandbox* sandbox, uint32_t p) {
    return static_cast<uint32_t>(sandbox_free(sandbox, p));
}

uint32_t checked_strstr(Sandbox* sandbox, uint32_t haystack, uint32_t needle) {
    if (!reads_from(sandbox, haystack) || !reads_from(sandbox, needle)) return 0;
    return offset_of(sandbox, rt_strstr(text(sandbox, haystack), text(sandbox, needle)));
}

uint32_t checked_stristr(Sandbox* sandbox, uint32_t haystack, uint32_t needle) {
    if (!reads_from(sandbox, haystack) || !reads_from(sandbox, needle)) return 0;
    return offset_of(sandbox, rt_stristr(text(sandbox, haystack), text(sandbox, needle)));
}

uint32_t checked_jstrnchr(Sandbox* sandbox, uint32_t p, int32_t c, uint32_t n) {
    if (!reads_from(sandbox, p)) return 0;
    return offset_of(sandbox, rt_jstrnchr(text(sandbox, p), c, n));
}

int32_t checked_strncmp(Sandbox* sandbox, uint32_t a, uint32_t b, uint32_t n) {
    if (!reads_from(sandbox, a) || !reads_from(sandbox, b)) return 0;
    return rt_strncmp(text(sandbox, a), text(sandbox, b), n);
}

int32_t checked_strnicmp(Sandbox* sandbox, uint32_t a, uint32_t b, uint32_t n) {
    if (!reads_from(sandbox, a) || !reads_from(sandbox, b)) return 0;
    return rt_strnicmp(text(sandbox, a), text(sandbox, b), n);
}

uint32_t checked_jstrncspn(Sandbox* sandbox, uint32_t p, uint32_t set, uint32_t n) {
    if (!reads_from(sandbox, set) || !reads_from(sandbox, p)) return 0;
    return rt_jstrncspn(text(sandbox, p), text(sandbox, set), n);
}

uint32_t checked_memcpy(Sandbox* sandbox, uint32_t d, uint32_t s, uint32_t n) {
    if (!sandbox_holds(sandbox, d, n) || !sandbox_holds(sandbox, s, n)) return 0;
    rt_memcpy(sandbox->base + d, sandbox->base + s, n);
    return d;
}

int32_t checked_lstrlen(Sandbox* sandbox, uint32_t s) {
    const int32_t length = sandbox_string_length(sandbox, s);
    return length < 0 ? 0 : length;
}

uint32_t checked_lstrcpy(Sandbox* sandbox, uint32_t d, uint32_t s) {
    const int32_t length = sandbox_string_length(sandbox, s);
    if (length < 0 || !sandbox_holds(sandbox, d, static_cast<uint32_t>(length) + 1)) return 0;
    std::memmove(sandbox->base + d, sandbox->base + s, static_cast<uint32_t>(length) + 1);
    return d;
}

uint32_t checked_lstrcpyn(Sandbox* sandbox, uint32_t d, uint32_t s, int32_t n) {
    // As the system's: at most n - 1 bytes, then a terminator unless n is 0;
    // n is taken unsigned, so a negative one copies the whole string.
    const uint32_t count = static_cast<uint32_t>(n);
    if (count == 0) return sandbox_holds(sandbox, d, 0) ? d : 0;
    const int32_t length = sandbox_string_length(sandbox, s);
    uint32_t copied = count - 1;
    if (length >= 0 && static_cast<uint32_t>(length) < copied)
        copied = static_cast<uint32_t>(length);
    if (!sandbox_holds(sandbox, s, copied) || !sandbox_holds(sandbox, d, copied + 1)) return 0;
    char* to = reinterpret_cast<char*>(sandbox->base + d);
    const char* from = text(sandbox, s);
    for (uint32_t i = 0; i < copied; ++i) to[i] = from[i];
    to[copied] = 0;
    return d;
}

uint32_t checked_lstrcat(Sandbox* sandbox, uint32_t d, uint32_t s) {
    const int32_t head = sandbox_string_length(sandbox, d);
    const int32_t tail = sandbox_string_length(sandbox, s);
    if (head < 0 || tail < 0) return 0;
    const uint32_t end = d + static_cast<uint32_t>(head);
    if (!sandbox_holds(sandbox, end, static_cast<uint32_t>(tail) + 1)) return 0;
    std::memmove(sandbox->base + end, sandbox->base + s, static_cast<uint32_t>(tail) + 1);
    return d;
}

// The system's compare is no routine of the module: a fault inside it would
// not be the script's. Both strings are checked to end inside first.
int32_t checked_lstrcmp(Sandbox* sandbox, uint32_t a, uint32_t b) {
    if (!is_string(sandbox, a) || !is_string(sandbox, b)) return 0;
#if defined(_WIN32)
    return lstrcmpA(text(sandbox, a), text(sandbox, b));
#else
    return sign_of(std::strcmp(text(sandbox, a), text(sandbox, b)));
#endif
}

int32_t checked_lstrcmpi(Sandbox* sandbox, uint32_t a, uint32_t b) {
    if (!is_string(sandbox, a) || !is_string(sandbox, b)) return 0;
#if defined(_WIN32)
    return lstrcmpiA(text(sandbox, a), text(sandbox, b));
#else
    return sign_of(strcasecmp(text(sandbox, a), text(sandbox, b)));
#endif
}

}  // extern "C"

#if defined(_WIN32) && defined(__i386__)
// Each stub calls the checked form with the sandbox of the control page and
// copies of the script's first three arguments (a C callee may write over
// its arguments, and the script's return address must stay as it is); the
// words read past a shorter argument list are the script's own stack or
// data. The script's call stays a plain C call that removes its arguments.
#define VESK2_CONFINED_STUB(name)                 \
    ".globl _confined_" #name                     \
    "\n"                                          \
    "_confined_" #name                            \
    ":\n"                                         \
    "    pushl 12(%esp)\n"                        \
    "    pushl 12(%esp)\n"                        \
    "    pushl 12(%esp)\n"                        \
    "    pushl -28(%ebx)\n" /* kControlSandbox */ \
    "    call _checked_" #name                    \
    "\n"                                          \
    "    addl $16, %esp\n"                        \
    "    ret\n"
__asm__(".text\n" VESK2_CONFINED_STUB(malloc) VESK2_CONFINED_STUB(free) VESK2_CONFINED_STUB(strstr)
            VESK2_CONFINED_STUB(stristr) VESK2_CONFINED_STUB(jstrnchr) VESK2_CONFINED_STUB(strncmp)
                VESK2_CONFINED_STUB(strnicmp) VESK2_CONFINED_STUB(jstrncspn)
                    VESK2_CONFINED_STUB(memcpy) VESK2_CONFINED_STUB(lstrlen)
                        VESK2_CONFINED_STUB(lstrcpy) VESK2_CONFINED_STUB(lstrcpyn)
                            VESK2_CONFINED_STUB(lstrcat) VESK2_CONFINED_STUB(lstrcmp)
                                VESK2_CONFINED_STUB(lstrcmpi));
#undef VESK2_CONFINED_STUB
extern "C" {
extern const char confined_malloc[], confined_free[], confined_strstr[], confined_stristr[],
    confined_jstrnchr[], confined_strncmp[], confined_strnicmp[], confined_jstrncspn[],
    confined_memcpy[], confined_lstrlen[], confined_lstrcpy[], confined_lstrcpyn[],
    confined_lstrcat[], confined_lstrcmp[], confined_lstrcmpi[];
}
#define VESK2_CONFINED(name) reinterpret_cast<uintptr_t>(confined_##name)
#else
#define VESK2_CONFINED(name) reinterpret_cast<uintptr_t>(&checked_##name)
#endif
#define VESK2_PLAIN(f) reinterpret_cast<uintptr_t>(&f)

// The builtins in the order of the plain table, then the string functions
// of the system under both of their names.
const BuiltinEntry kConfinedBuiltinTable[] = {
    {"malloc", VESK2_CONFINED(malloc)},
    {"calloc", VESK2_CONFINED(malloc)},
    {"free", VESK2_CONFINED(free)},
    {"strstr", VESK2_CONFINED(strstr)},
    {"stristr", VESK2_CONFINED(stristr)},
    {"jstrnchr", VESK2_CONFINED(jstrnchr)},
    {"iskanji1", VESK2_PLAIN(rt_iskanji1)},
    {"strncmp", VESK2_CONFINED(strncmp)},
    {"strnicmp", VESK2_CONFINED(strnicmp)},
    {"isspace", VESK2_PLAIN(rt_isspace)},
    {"isalpha", VESK2_PLAIN(rt_isalpha)},
    {"isalnum", VESK2_PLAIN(rt_isalnum)},
    {"jstrncspn", VESK2_CONFINED(jstrncspn)},
    {"memcpy", VESK2_CONFINED(memcpy)},
    {"lstrlenA", VESK2_CONFINED(lstrlen)},
    {"lstrlen", VESK2_CONFINED(lstrlen)},
    {"lstrcpyA", VESK2_CONFINED(lstrcpy)},
    {"lstrcpy", VESK2_CONFINED(lstrcpy)},
    {"lstrcpynA", VESK2_CONFINED(lstrcpyn)},
    {"lstrcpyn", VESK2_CONFINED(lstrcpyn)},
    {"lstrcatA", VESK2_CONFINED(lstrcat)},
    {"lstrcat", VESK2_CONFINED(lstrcat)},
    {"lstrcmpA", VESK2_CONFINED(lstrcmp)},
    {"lstrcmp", VESK2_CONFINED(lstrcmp)},
    {"lstrcmpiA", VESK2_CONFINED(lstrcmpi)},
    {"lstrcmpi", VESK2_CONFINED(lstrcmpi)},
    {nullptr, 0},
};
#undef VESK2_CONFINED
#undef VESK2_PLAIN
