// Telling the traps of confined code apart.

#include "compiler/confined_traps.h"

#include <cstring>

#include "compiler/script_compiler.h"

namespace {

constexpr uint32_t kIllegalInstruction = 0xC000001Du;

bool preceded_by(const uint8_t* at, const uint8_t* start, const uint8_t* bytes, uint32_t count) {
    return static_cast<uint32_t>(at - start) >= count && std::memcmp(at - count, bytes, count) == 0;
}

}  // namespace

uint32_t confined_fault_code(const ScriptCompiler& compiler, uint32_t code, uintptr_t address) {
    if (!compiler.confined || compiler.image == nullptr || code != kIllegalInstruction) return code;
    const uintptr_t image = reinterpret_cast<uintptr_t>(compiler.image);
    if (address - image > compiler.image_size - 2) return code;
    const uint8_t* at = compiler.image + (address - image);
    if (at[0] != 0x0F || at[1] != 0x0B) return code;
    static const uint8_t kStep[] = {0x4F, 0x75, 0x02};               // dec edi; jnz +2
    static const uint8_t kStack[] = {0x3B, 0x4B, 0xF4, 0x72, 0x02};  // cmp ecx, [ebx-12]; jb +2
    static const uint8_t kEntry[] = {0x0F, 0xA3, 0x01, 0x72, 0x02};  // bt [ecx], eax; jc +2
    if (preceded_by(at, compiler.image, kStep, sizeof kStep)) return kFaultRanTooLong;
    if (preceded_by(at, compiler.image, kStack, sizeof kStack)) return kFaultStackSpent;
    if (preceded_by(at, compiler.image, kEntry, sizeof kEntry)) return kFaultNotAnEntry;
    return code;
}

const char* confined_fault_text(uint32_t code) {
    switch (code) {
        case kFaultRanTooLong:
            return "the script ran too long";
        case kFaultNotAnEntry:
            return "a call to something that is no function of the script";
        default:
            return nullptr;
    }
}
