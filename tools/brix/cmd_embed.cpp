// brix embed SCRIPT IN.dll OUT.dll: writes a copy of the module whose script
// resource holds SCRIPT, after making sure the module will accept the script.
// IN.dll is only read: the copy is made first, and only the copy is updated.

#include <windows.h>

#include <cstdio>
#include <vector>

#include "commands.h"
#include "compiler/script_compiler.h"

namespace {

// Where the module looks for its script at start-up.
const char kResourceType[] = "BRIX_SOURCE";
const char kResourceName[] = "ID_BRIX";
const WORD kResourceLanguage = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);  // 1041
static_assert(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT) == 1041, "language of the resource");

constexpr uint32_t kAreaSize = 65536;  // the module's area size
// Far beyond what the module's areas can compile; keeps sizes in 32 bits.
constexpr DWORD kLargestScript = 64u * 1024 * 1024;

// The functions the module calls by name; without them it could not use the script.
const char* const kEntryPoints[] = {"IsModTextFile", "Destroy"};

bool read_whole_file(const char* path, std::vector<char>* bytes) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= kLargestScript;
    if (ok) {
        bytes->resize(size);
        DWORD got = 0;
        ok = size == 0 || (ReadFile(file, bytes->data(), size, &got, nullptr) && got == size);
    }
    CloseHandle(file);
    return ok;
}

// True when both names lead to one file: the same full path, or (for names
// that differ, such as a short 8.3 name or a hard link) the same file index on
// the same volume.
bool same_file(const char* a, const char* b) {
    char full_a[MAX_PATH];
    char full_b[MAX_PATH];
    DWORD la = GetFullPathNameA(a, MAX_PATH, full_a, nullptr);
    DWORD lb = GetFullPathNameA(b, MAX_PATH, full_b, nullptr);
    if (la > 0 && la < MAX_PATH && lb > 0 && lb < MAX_PATH && lstrcmpiA(full_a, full_b) == 0) {
        return true;
    }
    HANDLE ha = CreateFileA(a, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE hb = CreateFileA(b, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool same = false;
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    if (ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
        GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib)) {
        same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow &&
               (ia.nFileIndexHigh != 0 || ia.nFileIndexLow != 0);
    }
    if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
    return same;
}

enum class ResourceCheck { kNotAModule, kNoScript, kHolds, kDiffers };

// Loads `path` as data (no code runs) and compares its script resource with `expected`.
ResourceCheck check_script_resource(const char* path, const std::vector<char>* expected) {
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return ResourceCheck::kNotAModule;
    ResourceCheck result = ResourceCheck::kNoScript;
    HRSRC found = FindResourceExA(module, kResourceType, kResourceName, kResourceLanguage);
    if (found != nullptr) {
        result = ResourceCheck::kHolds;
        if (expected != nullptr) {
            DWORD size = SizeofResource(module, found);
            HGLOBAL loaded = LoadResource(module, found);
            const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
            bool equal = bytes != nullptr && size == expected->size() &&
                         (size == 0 || memcmp(bytes, expected->data(), size) == 0);
            result = equal ? ResourceCheck::kHolds : ResourceCheck::kDiffers;
        }
    }
    FreeLibrary(module);
    return result;
}

// Replaces the script resource of the file `path`; true when the update was written.
bool replace_script_resource(const char* path, std::vector<char>* script) {
    HANDLE update = BeginUpdateResourceA(path, FALSE);
    if (update == nullptr) return false;
    if (!UpdateResourceA(update, kResourceType, kResourceName, kResourceLanguage, script->data(),
                         static_cast<DWORD>(script->size()))) {
        EndUpdateResourceA(update, TRUE);  // discard
        return false;
    }
    return EndUpdateResourceA(update, FALSE) != FALSE;
}

// Compiles the script exactly as the module will (same areas, builtins and
// libraries) and tells why the module would refuse it; true when it would not.
bool script_is_acceptable(const char* path, const std::vector<char>& source) {
    ScriptCompiler compiler;
    compiler.prepare(kBuiltinTable, kAreaSize);
    bool ok = true;
    if (!compiler.compile(source.data(), static_cast<uint32_t>(source.size()))) {
        const char* message = compiler.error_message();
        std::fprintf(
            stderr, "%s:%d: %s\n", path, compiler.error_line(),
            message != nullptr && message[0] != '\0' ? message : "the script does not compile");
        ok = false;
    } else {
        for (const char** name = compiler.undefined_names; name != nullptr && *name != nullptr;
             ++name) {
            std::fprintf(stderr, "%s: undefined name '%s'\n", path, *name);
            ok = false;
        }
        for (const char* entry : kEntryPoints) {
            if (compiler.find_symbol(entry) == 0) {
                std::fprintf(stderr, "%s: no function '%s' (the module calls it)\n", path, entry);
                ok = false;
            }
        }
    }
    compiler.release();
    return ok;
}

}  // namespace

int cmd_embed(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: brix embed SCRIPT IN.dll OUT.dll\n", stderr);
        return kExitUsage;
    }
    const char* script_path = argv[0];
    const char* in_path = argv[1];
    const char* out_path = argv[2];

    std::vector<char> script;
    if (!read_whole_file(script_path, &script)) {
        std::fprintf(stderr, "brix: cannot read '%s'\n", script_path);
        return kExitUsage;
    }
    // An empty vector may have no storage; the compiler still wants a pointer.
    script.reserve(1);
    if (!script_is_acceptable(script_path, script)) {
        std::fprintf(stderr, "brix: nothing written: the module would not accept '%s'\n",
                     script_path);
        return kExitScriptProblem;
    }

    switch (check_script_resource(in_path, nullptr)) {
        case ResourceCheck::kNotAModule:
            std::fprintf(stderr, "brix: cannot read '%s' as a module\n", in_path);
            return kExitUsage;
        case ResourceCheck::kNoScript:
            std::fprintf(stderr, "brix: '%s' holds no script resource; it is not _vesk2.dll\n",
                         in_path);
            return kExitUsage;
        default:
            break;
    }
    if (same_file(in_path, out_path)) {
        std::fprintf(stderr, "brix: '%s' and '%s' are the same file; IN.dll is never changed\n",
                     in_path, out_path);
        return kExitUsage;
    }

    if (!CopyFileA(in_path, out_path, FALSE)) {
        std::fprintf(stderr, "brix: cannot write '%s' (error %lu)\n", out_path,
                     static_cast<unsigned long>(GetLastError()));
        return kExitUsage;
    }
    // A copy of a read-only file is read-only too, and could not be updated.
    DWORD attributes = GetFileAttributesA(out_path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesA(out_path, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    bool written = replace_script_resource(out_path, &script);
    DWORD error = written ? 0 : GetLastError();
    // Read the copy back: only a copy that holds exactly the script is left behind.
    if (!written || check_script_resource(out_path, &script) != ResourceCheck::kHolds) {
        DeleteFileA(out_path);
        std::fprintf(stderr, "brix: cannot update the script resource of '%s' (error %lu)\n",
                     out_path, static_cast<unsigned long>(error));
        return kExitUsage;
    }
    std::printf("%s: %u bytes of script from %s\n", out_path, static_cast<unsigned>(script.size()),
                script_path);
    return kExitOk;
}
