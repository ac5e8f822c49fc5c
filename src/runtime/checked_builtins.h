#pragma once
// The routines a confined script calls by name: the builtins and the string
// functions it may use, each taking and giving sandbox offsets and checking
// its pointers against the sandbox. A pointer outside, or a length or string
// that a write would take past it, gives 0 and touches nothing. A routine
// that only reads needs only its start inside: a read that runs past the
// sandbox's committed part faults there (contained, as the script's fault),
// since the pages after it have no access up to the region's guard page.
//
// Confined code calls the table's routines with the C calling convention and
// EBX holding the region's base; on i386 Windows each routine is a short stub
// that passes the sandbox named in the control page on to its checked form.
// Elsewhere the table holds the checked forms themselves (they are only
// inspected there, and tested directly).

#include <cstdint>

#include "runtime/builtins.h"

struct Sandbox;

// The names a confined script may call, and their routines; ended by a row
// of nulls.
extern const BuiltinEntry kConfinedBuiltinTable[];

// The checked forms.
extern "C" {
uint32_t checked_malloc(Sandbox* sandbox, uint32_t n);
uint32_t checked_free(Sandbox* sandbox, uint32_t p);
uint32_t checked_strstr(Sandbox* sandbox, uint32_t haystack, uint32_t needle);
uint32_t checked_stristr(Sandbox* sandbox, uint32_t haystack, uint32_t needle);
uint32_t checked_jstrnchr(Sandbox* sandbox, uint32_t p, int32_t c, uint32_t n);
int32_t checked_strncmp(Sandbox* sandbox, uint32_t a, uint32_t b, uint32_t n);
int32_t checked_strnicmp(Sandbox* sandbox, uint32_t a, uint32_t b, uint32_t n);
uint32_t checked_jstrncspn(Sandbox* sandbox, uint32_t p, uint32_t set, uint32_t n);
uint32_t checked_memcpy(Sandbox* sandbox, uint32_t d, uint32_t s, uint32_t n);
int32_t checked_lstrlen(Sandbox* sandbox, uint32_t s);
uint32_t checked_lstrcpy(Sandbox* sandbox, uint32_t d, uint32_t s);
uint32_t checked_lstrcpyn(Sandbox* sandbox, uint32_t d, uint32_t s, int32_t n);
uint32_t checked_lstrcat(Sandbox* sandbox, uint32_t d, uint32_t s);
int32_t checked_lstrcmp(Sandbox* sandbox, uint32_t a, uint32_t b);
int32_t checked_lstrcmpi(Sandbox* sandbox, uint32_t a, uint32_t b);
}
