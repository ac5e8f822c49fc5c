/*
 * Plays the part of a compiled script by giving the module the addresses of C functions through a
 * symbol table. The module asks fake_is_mod_text_file about a path, calls the fake_modify address
 * it gets back with the content, and later passes the result to fake_destroy. These functions have
 * no context argument, so they reach their FakeScript through g_active. What they were called with
 * and what they returned is recorded there for the tests to compare.
 */
#include "fake_script.h"

#include <windows.h>

#include <cstring>

#include "intercept/intercept.h"
#include "runtime/builtins.h"

namespace {

FakeScript* g_active = nullptr;
char g_fixed[16] = "fixed";

extern "C" uint32_t fake_modify(uint8_t* p, uint32_t size, uintptr_t* end, const char* path);

// Like a script that calls system functions, each entry point leaves a last
// error of its own; the host must not see it.
constexpr DWORD kScriptsLastError = 0x5C5C;

extern "C" uint32_t fake_is_mod_text_file(const char* path) {
    SetLastError(kScriptsLastError);
    g_active->calls().asked.push_back(path);
    return fake_claims(path) ? reinterpret_cast<uint32_t>(&fake_modify) : 0;
}

extern "C" uint32_t fake_modify(uint8_t* p, uint32_t size, uintptr_t* end, const char* path) {
    SetLastError(kScriptsLastError);
    ScriptCalls& calls = g_active->calls();
    calls.modified.push_back(path);
    calls.modified_sizes.push_back(size);
    // The module must supply 10 zero bytes after the content; any other value clears the flag for
    // good.
    for (uint32_t i = size; i < size + 10; ++i) {
        if (p[i] != 0) calls.slack_was_zero = false;
    }
    uint8_t* out = nullptr;
    switch (g_active->mode()) {
        case ModifyMode::kNull:
            return 0;
        case ModifyMode::kFixed:
            *end = reinterpret_cast<uintptr_t>(g_fixed) + strlen(g_fixed);
            calls.made.push_back(reinterpret_cast<uintptr_t>(g_fixed));
            return reinterpret_cast<uint32_t>(g_fixed);
        case ModifyMode::kInPlace:
            // An empty content has no first byte to change, so it goes back unchanged.
            if (size != 0) p[0] = '#';
            *end = reinterpret_cast<uintptr_t>(p) + size;
            calls.made.push_back(reinterpret_cast<uintptr_t>(p));
            return reinterpret_cast<uint32_t>(p);
        case ModifyMode::kWrap:
        case ModifyMode::kBadEnd:
            // Allocated from the runtime heap, because fake_destroy gives it back with rt_free and
            // a FailingHeap can then count it.
            out = static_cast<uint8_t*>(rt_malloc(size + 2));
            if (out == nullptr) return 0;
            out[0] = '<';
            memcpy(out + 1, p, size);
            out[size + 1] = '>';
            *end = g_active->mode() == ModifyMode::kWrap
                       ? reinterpret_cast<uintptr_t>(out) + size + 2
                       : reinterpret_cast<uintptr_t>(out) - 1;
            calls.made.push_back(reinterpret_cast<uintptr_t>(out));
            return reinterpret_cast<uint32_t>(out);
    }
    return 0;
}

extern "C" uint32_t fake_destroy(uint8_t* buffer) {
    SetLastError(kScriptsLastError);
    // The hook runs before the call is recorded and before the block is freed, so it still sees
    // the buffer intact.
    if (g_active->destroy_hook() != nullptr) g_active->destroy_hook()(buffer);
    g_active->calls().destroyed.push_back(reinterpret_cast<uintptr_t>(buffer));
    // g_fixed is static storage and must not reach rt_free.
    if (buffer != reinterpret_cast<uint8_t*>(g_fixed) && g_active->destroy_frees()) rt_free(buffer);
    return 0;
}

}  // namespace

bool fake_claims(const std::string& path) {
    return path.size() >= 4 && _stricmp(path.c_str() + path.size() - 4, ".txt") == 0;
}

uintptr_t FakeScript::fixed_block() {
    return reinterpret_cast<uintptr_t>(g_fixed);
}

FakeScript::FakeScript() : FakeScript(Options{}) {}

// Lays both symbol lists out in one array, each ended by a null name. With all options on, n is 3:
// code symbols in 0 to 2, null in 3, "calls" in 4, null in 5, which fills the array's 6 entries.
FakeScript::FakeScript(const Options& options) : options_(options) {
    int n = 0;
    if (options.has_is_mod_text_file) {
        symbols_[n++] = {"IsModTextFile", reinterpret_cast<uintptr_t>(&fake_is_mod_text_file)};
    }
    // A function the module never asks for, between the two it does.
    symbols_[n++] = {"mod_Fake", reinterpret_cast<uintptr_t>(&fake_modify)};
    if (options.has_destroy) {
        symbols_[n++] = {"Destroy", reinterpret_cast<uintptr_t>(&fake_destroy)};
    }
    symbols_[n] = {nullptr, 0};
    compiler_.code_symbols = symbols_;
    compiler_.data_symbols = symbols_ + n + 1;
    if (options.has_globals) {
        symbols_[n + 1] = {"calls", reinterpret_cast<uintptr_t>(&global_)};
        symbols_[n + 2] = {nullptr, 0};
    } else {
        symbols_[n + 1] = {nullptr, 0};
    }
    // An empty list: no name is left undefined.
    static const char* const kNoNames[] = {nullptr};
    compiler_.undefined_names = const_cast<const char**>(kNoNames);
    saved_ = g_script_compiler;
    saved_active_ = g_active;
    g_script_compiler = &compiler_;
    g_active = this;
}

FakeScript::~FakeScript() {
    // Puts back what was installed before, so nested fakes have to be destroyed in reverse order
    // of their creation.
    g_script_compiler = saved_;
    g_active = saved_active_;
}
