#pragma once
// A script compiled as the module compiles its own (builtin table, 65536-byte
// areas, the system libraries for other names), with its functions called
// through call_compiled.

#include <gtest/gtest.h>

#include <cstring>

#include "compiler/script_compiler.h"

class CompiledScript {
  public:
    explicit CompiledScript(const char* source, uint32_t area_size = 65536, bool confined = false) {
        compiler_.prepare(kBuiltinTable, area_size);
        compiler_.confined = confined;
        compiled_ = compiler_.compile(source, static_cast<uint32_t>(std::strlen(source)));
    }
    ~CompiledScript() { compiler_.release(); }
    CompiledScript(const CompiledScript&) = delete;
    CompiledScript& operator=(const CompiledScript&) = delete;

    // Compiled, with no undefined name: what the module would accept.
    ::testing::AssertionResult accepted() const {
        if (!compiled_) {
            return ::testing::AssertionFailure()
                   << "compile failed at line " << compiler_.error_line() << ": "
                   << compiler_.error_message();
        }
        if (compiler_.undefined_names[0] != nullptr) {
            return ::testing::AssertionFailure()
                   << "undefined name '" << compiler_.undefined_names[0] << "'";
        }
        return ::testing::AssertionSuccess();
    }

    uintptr_t function(const char* name) const { return compiler_.find_symbol(name); }

    // Calls `name` with up to four arguments (the rest are 0 and ignored by a
    // function with fewer parameters). A missing function is a test failure.
    int32_t call(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
        uintptr_t f = function(name);
        EXPECT_NE(f, 0u) << "no function " << name;
        if (f == 0) return 0;
        if (compiler_.confined) {
            const uint32_t args[4] = {a, b, c, d};
            return static_cast<int32_t>(call_confined(&compiler_, f, args, 4));
        }
        return static_cast<int32_t>(call_compiled(&compiler_, f, a, b, c, d));
    }

    ScriptCompiler& compiler() { return compiler_; }

  private:
    ScriptCompiler compiler_;
    bool compiled_;
};

inline uint32_t address_of(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
