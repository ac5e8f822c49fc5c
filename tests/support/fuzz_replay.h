#pragma once
// The fuzz targets built as plain programs: each file named on the command
// line is handed to the target once.

#include <cstddef>
#include <cstdint>

namespace test_support {

// Hands each file named in argv[1..] to `one` as an exact-size copy (so that a
// read past its end shows under a sanitizer); prints the count. Gives the
// exit status: 2 for a file that cannot be read.
int replay_fuzz_inputs(const char* program, int argc, char** argv,
                       int (*one)(const uint8_t* data, size_t size));

}  // namespace test_support
