/*
 * Reads each named file whole and runs the target on it before opening the next, stopping at the
 * first that cannot be opened.
 */
#include "support/fuzz_replay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace test_support {

int replay_fuzz_inputs(const char* program, int argc, char** argv,
                       int (*one)(const uint8_t* data, size_t size)) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        FILE* f = std::fopen(argv[i], "rb");
        if (!f) {
            std::fprintf(stderr, "%s: cannot read %s\n", program, argv[i]);
            return 2;
        }
        std::vector<uint8_t> bytes;
        uint8_t chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
        // A vector may have spare capacity that hides an overrun, hence the separate block. An
        // empty file asks for one byte, since malloc(0) may return null.
        uint8_t* exact = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
        if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
        one(exact, bytes.size());
        std::free(exact);
        ++replayed;
    }
    std::printf("%s: %d inputs replayed\n", program, replayed);
    return 0;
}

}  // namespace test_support
