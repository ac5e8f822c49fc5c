// A host for the module in a folder of its own, started by the tests. It loads
// _vesk2.dll from its folder, reports what happened on standard output (one
// fact per line; message texts in hex), optionally calls every export, and
// unloads the module again.
//
//   loaded 0|1                 LoadLibraryA gave a module
//   wrapped 0|1                "_vesk.org.dll" is loaded in the process
//   message <owner> <type> <caption hex> <text hex>
//   call <slot> <eax> <edx> <bytes removed> <callee-saved kept 0|1>   (with "call-all")
//   unloaded-wrapped 0|1       "_vesk.org.dll" is still loaded after FreeLibrary
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "shell/child_host.h"
#include "shell/export_table.h"
#include "shell/message_capture.h"
#include "shell/register_call.h"
#include "shell/standin/standin_record.h"

namespace {

bool wrapped_loaded() {
    return GetModuleHandleA("_vesk.org.dll") != nullptr;
}

void call_every_export(HMODULE module) {
    static char text[] =
        "A \xFF"
        "B";
    for (int slot = 0; slot < kStandinFunctions; ++slot) {
        const StandinSignature& signature = kStandinSignatures[slot];
        RegisterCall& call =
            register_call_to(reinterpret_cast<void*>(GetProcAddress(module, signature.name)));
        call.argc = static_cast<uint32_t>(signature.arguments);
        for (int i = 0; i < signature.arguments; ++i) call.args[i] = 0x100u * (slot + 1) + i;
        if (slot == 6) call.args[2] = reinterpret_cast<uintptr_t>(text);
        if (slot == 7) call.args[0] = reinterpret_cast<uintptr_t>(text);
        call_with_registers();
        const bool kept = call.out_ebx == call.in_ebx && call.out_esi == call.in_esi &&
                          call.out_edi == call.in_edi && call.out_ebp == call.in_ebp;
        std::printf("call %d %08X %08X %u %d\n", slot, call.out_eax, call.out_edx,
                    call.esp_after - call.esp_at_call, kept ? 1 : 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    capture_message_boxes();
    HMODULE module = LoadLibraryA("_vesk2.dll");
    std::printf("loaded %d\n", module != nullptr ? 1 : 0);
    std::printf("wrapped %d\n", wrapped_loaded() ? 1 : 0);
    for (const CapturedMessage& message : captured_messages()) {
        std::printf("message %p %u %s %s\n", static_cast<void*>(message.owner), message.type,
                    hex_text(message.caption).c_str(), hex_text(message.text).c_str());
    }
    if (module != nullptr && argc > 1 && std::strcmp(argv[1], "call-all") == 0) {
        call_every_export(module);
    }
    if (module != nullptr) FreeLibrary(module);
    std::printf("unloaded-wrapped %d\n", wrapped_loaded() ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
