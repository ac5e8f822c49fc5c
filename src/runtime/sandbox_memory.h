#pragma once
// Pages for the sandbox regions: reserved address space, committed on demand.
// The Windows form uses VirtualAlloc; the host form maps anonymous memory, so
// the heap and the checked builtins are tested under the sanitizers too.

#include <cstdint>

// Reserves `bytes` of address space, no access; null when refused.
uint8_t* reserve_pages(uint32_t bytes);
// Makes [at, at + bytes) readable and writable (committed); false when refused.
bool commit_pages(uint8_t* at, uint32_t bytes);
// Gives the pages back to the reservation, no access.
void decommit_pages(uint8_t* at, uint32_t bytes);
// Makes committed pages read-only.
bool protect_pages_read_only(uint8_t* at, uint32_t bytes);
// Gives a whole reservation back.
void release_pages(uint8_t* at, uint32_t bytes);
