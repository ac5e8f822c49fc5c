#pragma once
// Page protection for the script image. On Windows the pages become
// execute/read/write; on other systems the image is only inspected, never run,
// and these succeed without changing anything.

#include <cstdint>

// Makes the pages spanned by [block, block + size) executable; keeps the former
// protection in *old_protect. False when the protection cannot be changed.
bool make_executable(void* block, uint32_t size, uint32_t* old_protect);
// Puts the former protection back; failures are ignored.
void restore_protection(void* block, uint32_t size, uint32_t old_protect);
