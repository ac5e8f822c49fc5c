#pragma once
// What the module may do with memory it is handed (a script's result, the
// host's buffer), told by the system's record of the pages without touching
// them. Internal to the file interception.

#include <windows.h>

#include <cstdint>

// Page protections that allow reading, and those that allow writing.
constexpr DWORD kReadablePages = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                 PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                 PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritablePages =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// True when all `size` bytes at `start` (at least one) lie on committed pages
// with one of `protections`. A guard page does not count: touching it would
// spend the guard. Bytes past the end of the address space never count.
bool pages_allow(uintptr_t start, uintptr_t size, DWORD protections);
