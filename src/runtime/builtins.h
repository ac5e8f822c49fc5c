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
// Returns the block to the process heap: 1 on success, else 0.
int32_t rt_free(void* p);
char* rt_strstr(const char* haystack, const char* needle);
char* rt_stristr(const char* haystack, const char* needle);
char* rt_jstrnchr(const char* p, int32_t c, uint32_t n);
int32_t rt_iskanji1(int32_t c);
int32_t rt_strncmp(const char* a, const char* b, uint32_t n);
int32_t rt_strnicmp(const char* a, const char* b, uint32_t n);
int32_t rt_isspace(int32_t c);
int32_t rt_isalpha(int32_t c);
int32_t rt_isalnum(int32_t c);
uint32_t rt_jstrncspn(const char* p, const char* set, uint32_t n);
void* rt_memcpy(void* d, const void* s, uint32_t n);
}

// One row of the builtin table: the name a script uses and the routine.
struct BuiltinEntry {
    const char* name;
    uintptr_t routine;
};

// Fourteen rows in their fixed order, then a row of nulls.
extern const BuiltinEntry kBuiltinTable[15];
