#pragma once
// A builtin table for compiles in tests: the builtins' names with stand-in
// routine addresses (0x00401000 + 0x10 * row; calloc shares malloc's), so
// that emitted calls have known bytes and nothing is ever called.

#include <cstdint>

#include "runtime/builtins.h"

namespace test_support {

const BuiltinEntry* fake_builtins();
// The stand-in address of the builtin `name`, or 0.
uint32_t fake_builtin_address(const char* name);

}  // namespace test_support
