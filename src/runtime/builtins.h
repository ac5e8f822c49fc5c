#pragma once
// The fourteen routines a compiled script calls by name, which are also the
// module's own string and heap routines. Each has the C calling convention with
// 32-bit arguments and result on i386, so generated code calls them directly;
// none removes its arguments and none keeps state.
//
// Shift-JIS: a lead byte is 0x81..0x9F or 0xE0..0xFC; a character code is the
// byte value, or lead + 256 * trail for a double-byte character.

#include <cstdint>

extern "C" {
// Zero-filled block of n bytes from the process heap; 0 when the heap refuses.
// `calloc` is bound to this same routine.
void* rt_malloc(uint32_t n);
// Returns the block to the process heap: 1 on success, else 0. An address that
// is no live block of the heap (made up, inside a block, already freed) is
// not given to the heap at all and gives 0.
int32_t rt_free(void* p);
// First whole occurrence of needle in haystack, or 0. An empty haystack gives 0
// even for an empty needle; an empty needle matches at the first byte of any
// other haystack. Plain bytes: a Shift-JIS trail byte can be matched.
char* rt_strstr(const char* haystack, const char* needle);
// As rt_strstr, with 'A'..'Z' matched as 'a'..'z'; no byte from 0x80 up folds.
char* rt_stristr(const char* haystack, const char* needle);
// First character of p that matches c, or 0, walking by characters (a lead
// byte takes the next byte with it, unless that is the terminator). A character
// matches when c equals its first byte as a signed value (-128..127) or that byte
// plus 256 times the next one. Only characters that start before p + n are
// examined, each whole; a p + n past the top of the address space is no bound
// (n = -1). n = 0 and c = 0 give 0.
char* rt_jstrnchr(const char* p, int32_t c, uint32_t n);
// The classifiers take c as a signed 32-bit value: 1 inside their ranges, else 0
// (negative values and values above 0xFF are in none).
// 1 for a lead byte, 0x81..0x9F or 0xE0..0xFC.
int32_t rt_iskanji1(int32_t c);
// Compares at most n bytes and gives 0 as soon as either string ends (the
// terminators are never compared: "ab" equals "abc" for n = 3); otherwise the
// difference of the first differing bytes, each as a signed 8-bit value.
int32_t rt_strncmp(const char* a, const char* b, uint32_t n);
// As rt_strncmp with 'A'..'Z' folded for the comparison only: the result is the
// difference of the bytes as they stand ('B' against 'a' gives -31).
int32_t rt_strnicmp(const char* a, const char* b, uint32_t n);
// 1 for 0x09..0x0D and 0x20.
int32_t rt_isspace(int32_t c);
// 1 for 'A'..'Z' and 'a'..'z'.
int32_t rt_isalpha(int32_t c);
// 1 for 'A'..'Z', 'a'..'z' and '0'..'9'.
int32_t rt_isalnum(int32_t c);
// Bytes of p before its first character that is in set, counting whole
// characters while the count is below n (so the result can be n + 1); stops at
// the terminator. Characters are read as in rt_jstrnchr, but single bytes compare
// unsigned; a set character matches as its byte or as its byte pair. n = 0 gives 0.
uint32_t rt_jstrncspn(const char* p, const char* set, uint32_t n);
// Copies n bytes, overlapping ranges included, and gives d.
void* rt_memcpy(void* d, const void* s, uint32_t n);
}

#if defined(_WIN32) && defined(__i386__)
// Marks the copies memcpy leaves to the C library (more than 16 bytes): while
// one runs on a thread, the TLS slot `slot` holds a non-zero value on that
// thread. TLS_OUT_OF_INDEXES, as at the start, marks nothing.
void rt_mark_library_copies(unsigned long slot);
#endif

// One row of the builtin table: the name a script uses and the routine.
struct BuiltinEntry {
    const char* name;
    uintptr_t routine;
};

// Fourteen rows in their fixed order, then a row of nulls.
extern const BuiltinEntry kBuiltinTable[15];
