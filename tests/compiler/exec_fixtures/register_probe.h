#pragma once
// The register probe: loads known values into EBX, ECX, EDX, ESI, EDI and EBP,
// calls call_compiled(compiler, function, argument) and records what the
// registers hold afterwards, with ESP before the arguments were pushed and
// after the caller removed them.

#include <cstdint>

#include "compiler/script_compiler.h"

struct Registers {
    uint32_t ebx, ecx, edx, esi, edi, ebp, esp_before, esp_after;
};

extern "C" uint32_t probe_call_compiled(ScriptCompiler* compiler, uintptr_t function,
                                        uint32_t argument, Registers* out);

// A test failure for every register that does not hold the probe's value.
void expect_registers_kept(const Registers& r);
