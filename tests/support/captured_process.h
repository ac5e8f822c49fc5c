#pragma once
// Starts a host program and collects its standard output, for the tests and
// the benchmarks that drive the module through a host of its own.

#include <windows.h>

#include <string>

enum class ChildErrors { kInherited, kWithOutput };

// Runs `image` with `arguments` (after its quoted path) in `folder`; appends
// its standard output (and its standard error with kWithOutput), raw, to
// *output and gives its exit code, waiting at most two minutes for it to end
// once its output is closed. False when the program does not start.
inline bool run_captured(const std::string& image, const std::string& arguments,
                         const std::string& folder, std::string* output, DWORD* exit_code,
                         ChildErrors errors = ChildErrors::kInherited) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError =
        errors == ChildErrors::kWithOutput ? write_end : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + image + "\" " + arguments;
    const bool started = CreateProcessA(image.c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, folder.c_str(), &startup, &process) != 0;
    CloseHandle(write_end);
    if (started) {
        char chunk[65536];
        DWORD got = 0;
        while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got != 0) {
            output->append(chunk, got);
        }
        WaitForSingleObject(process.hProcess, 120000);
        GetExitCodeProcess(process.hProcess, exit_code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(read_end);
    return started;
}
