// A host for the module in a folder of its own, started by the tests. It loads
// _vesk2.dll from its folder (its command line being the overlay directories,
// as for the game), reports what happened on standard output, one fact per
// line, and unloads the module again.
//
//   loaded 0|1                 LoadLibraryA gave a module
//   wrapped 0|1                "_vesk.org.dll" is loaded in the process
//   message <owner> <type> <caption hex> <text hex>
//   redirected 0|1             this program's CreateFileA import points into the module
//   call <slot> <eax> <edx> <bytes removed> <callee-saved kept 0|1>
//                              for each export, with SHELL_HOST_CALLS set
//   read <path> <ok 0|1> <content hex>
//                              for each '|'-separated path of SHELL_HOST_READ, read
//                              through this program's own imports
//   folder <hex>               the current directory, with SHELL_HOST_FOLDER set
//   unloaded-wrapped 0|1       "_vesk.org.dll" is still loaded after FreeLibrary
//   unloaded-redirected 0|1    the import still points where the module had put it
//                              (0: the module put it back)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/child_host.h"
#include "shell/message_capture.h"
#include "shell/register_call.h"
#include "shell/standin/standin_record.h"

// This program's import address table entry for CreateFileA.
extern "C" void* host_create_file_import __asm__("__imp__CreateFileA@28");

namespace {

bool wrapped_loaded() {
    return GetModuleHandleA("_vesk.org.dll") != nullptr;
}

bool import_points_into(HMODULE module) {
    HMODULE owner = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCSTR>(host_create_file_import), &owner);
    return owner != nullptr && owner == module;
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

void read_file(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string content;
    if (file != INVALID_HANDLE_VALUE) {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            content.append(chunk, got);
        }
        CloseHandle(file);
    }
    std::printf("read %s %d %s\n", hex_text(path).c_str(), file != INVALID_HANDLE_VALUE ? 1 : 0,
                hex_text(content).c_str());
}

void read_files(const char* list) {
    std::string paths = list;
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find('|', start);
        if (end == std::string::npos) end = paths.size();
        if (end > start) read_file(paths.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY);
    if (std::getenv("SHELL_HOST_FOLDER") != nullptr) {
        char folder[MAX_PATH];
        const DWORD n = GetCurrentDirectoryA(MAX_PATH, folder);
        std::printf("folder %s\n", hex_text(std::string(folder, n < MAX_PATH ? n : 0)).c_str());
    }
    capture_message_boxes();
    HMODULE module = LoadLibraryA("_vesk2.dll");
    std::printf("loaded %d\n", module != nullptr ? 1 : 0);
    std::printf("wrapped %d\n", wrapped_loaded() ? 1 : 0);
    for (const CapturedMessage& message : captured_messages()) {
        std::printf("message %p %u %s %s\n", static_cast<void*>(message.owner), message.type,
                    hex_text(message.caption).c_str(), hex_text(message.text).c_str());
    }
    if (module != nullptr) {
        std::printf("redirected %d\n", import_points_into(module) ? 1 : 0);
        if (std::getenv("SHELL_HOST_CALLS") != nullptr) call_every_export(module);
        if (const char* list = std::getenv("SHELL_HOST_READ")) read_files(list);
        void* const replacement = host_create_file_import;
        FreeLibrary(module);
        std::printf("unloaded-wrapped %d\n", wrapped_loaded() ? 1 : 0);
        std::printf("unloaded-redirected %d\n", host_create_file_import == replacement ? 1 : 0);
    } else {
        std::printf("unloaded-wrapped %d\n", wrapped_loaded() ? 1 : 0);
    }
    std::fflush(stdout);
    // Everything is printed: leave without the C library's exit.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
