// Placeholder until the rewrite command is written.
#include <cstdio>

#include "commands.h"

int cmd_rewrite(int argc, char** argv) {
    std::fputs("brix: 'rewrite' is not available yet\n", stderr);
    return kExitUsage;
}
