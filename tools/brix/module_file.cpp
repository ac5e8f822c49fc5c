#include "module_file.h"

#include <windows.h>

#include <cstdio>

#include "intercept/script_contract.h"
#include "say.h"

// 1041 is 0x411: sublanguage 1 shifted left by 10 bits (1024) plus primary language 0x11 (17).
static_assert(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT) == kScriptResourceLanguage,
              "the module's script resource is Japanese (1041)");

ScriptResource read_script_resource(const char* path, std::vector<char>* script) {
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return ScriptResource::kNotAModule;
    ScriptResource result = ScriptResource::kNoScript;
    HRSRC found =
        FindResourceExA(module, kScriptResourceType, kScriptResourceName, kScriptResourceLanguage);
    if (found != nullptr) {
        const DWORD size = SizeofResource(module, found);
        HGLOBAL loaded = LoadResource(module, found);
        const char* bytes =
            static_cast<const char*>(loaded != nullptr ? LockResource(loaded) : nullptr);
        // Size 0 counts as found even without a pointer and empties *script. A null pointer with a
        // larger size leaves the result at kNoScript and *script unchanged.
        if (bytes != nullptr || size == 0) {
            script->assign(bytes, bytes + (bytes != nullptr ? size : 0));
            result = ScriptResource::kFound;
        }
    }
    // `bytes` points into the mapped file, so the copy into *script has to be made before this
    // call.
    FreeLibrary(module);
    return result;
}

bool replace_script_resource(const char* path, const std::vector<char>& script) {
    // FALSE keeps the module's other resources; TRUE would delete them.
    HANDLE update = BeginUpdateResourceA(path, FALSE);
    if (update == nullptr) return false;
    // A null pointer with size 0 would delete the resource: an empty script
    // still points somewhere. UpdateResourceA only reads the bytes.
    static char nothing[1] = {0};
    void* bytes = script.empty() ? nothing : const_cast<char*>(script.data());
    if (!UpdateResourceA(update, kScriptResourceType, kScriptResourceName, kScriptResourceLanguage,
                         bytes, static_cast<DWORD>(script.size()))) {
        EndUpdateResourceA(update, TRUE);  // discard
        return false;
    }
    // The file is changed only here; UpdateResourceA merely queues the new bytes.
    return EndUpdateResourceA(update, FALSE) != FALSE;
}

bool same_file(const char* a, const char* b) {
    char full_a[MAX_PATH];
    char full_b[MAX_PATH];
    DWORD la = GetFullPathNameA(a, MAX_PATH, full_a, nullptr);
    DWORD lb = GetFullPathNameA(b, MAX_PATH, full_b, nullptr);
    // GetFullPathNameA gives 0 on failure and the needed size when the buffer is too small, so
    // these ranges mean that both buffers are filled.
    if (la > 0 && la < MAX_PATH && lb > 0 && lb < MAX_PATH && lstrcmpiA(full_a, full_b) == 0) {
        return true;
    }
    // Access 0 asks for no right to read or write, which is enough to query the file's identity.
    HANDLE ha = CreateFileA(a, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE hb = CreateFileA(b, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool same = false;
    BY_HANDLE_FILE_INFORMATION ia;
    BY_HANDLE_FILE_INFORMATION ib;
    if (ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
        GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib)) {
        // An index of 0 in both halves is not accepted as proof of identity.
        same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow &&
               (ia.nFileIndexHigh != 0 || ia.nFileIndexLow != 0);
    }
    if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
    return same;
}

void report_unusable_module(const char* path, ScriptResource outcome) {
    if (outcome == ScriptResource::kNotAModule) {
        say(stderr, "brix: cannot read '%s' as a module\n", path);
    } else {
        say(stderr, "brix: '%s' holds no script resource; it is not _vesk2.dll\n", path);
    }
}
