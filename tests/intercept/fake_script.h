#pragma once
// A stand-in for a compiled script: plain C functions listed in a
// ScriptCompiler's code symbol table, so the module finds them with
// find_symbol and enters them through call_compiled exactly as it enters
// generated code. Installed as g_script_compiler for the object's lifetime;
// one made while another is installed stands in for it until it goes.

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"

enum class ModifyMode {
    kWrap,     // "<" + content + ">" in a fresh rt_malloc block
    kNull,     // gives 0
    kFixed,    // gives the address of a static block (its content "fixed")
    kBadEnd,   // a fresh block, with the end stored before its start
    kInPlace,  // the content block itself, its first byte made '#'
};

struct ScriptCalls {
    std::vector<std::string> asked;        // IsModTextFile's path, per call
    std::vector<std::string> modified;     // the modify function's path, per call
    std::vector<uint32_t> modified_sizes;  // its size argument, per call
    std::vector<uintptr_t> made;           // every block it gave
    std::vector<uintptr_t> destroyed;      // Destroy's argument, per call
    bool slack_was_zero = true;            // the 10 bytes after every content were 0
};

class FakeScript {
  public:
    struct Options {
        bool has_is_mod_text_file = true;
        bool has_destroy = true;
        ModifyMode mode = ModifyMode::kWrap;
        bool destroy_frees = true;  // false: Destroy only records its argument
        // A global variable in the data symbols keeps every rewrite out of the
        // rewrite cache, so each open is rewritten anew.
        bool has_globals = true;
        void (*destroy_hook)(uint8_t* buffer) = nullptr;  // run first by every Destroy
    };
    FakeScript();
    explicit FakeScript(const Options& options);
    ~FakeScript();
    FakeScript(const FakeScript&) = delete;
    FakeScript& operator=(const FakeScript&) = delete;

    ScriptCalls& calls() { return calls_; }
    void set_mode(ModifyMode mode) { options_.mode = mode; }
    ModifyMode mode() const { return options_.mode; }
    bool destroy_frees() const { return options_.destroy_frees; }
    void (*destroy_hook() const)(uint8_t*) { return options_.destroy_hook; }
    // The block kFixed gives, and its content.
    static uintptr_t fixed_block();
    static const char* fixed_content() { return "fixed"; }

  private:
    Options options_;
    ScriptCalls calls_;
    ScriptCompiler compiler_{};
    SymbolEntry symbols_[6] = {};  // code symbols, null, data symbols, null
    uint32_t global_ = 0;
    ScriptCompiler* saved_ = nullptr;
    FakeScript* saved_active_ = nullptr;
};

// Builds the rule the fake IsModTextFile follows: a path ending in ".txt"
// (any case) is claimed, every other path is not.
bool fake_claims(const std::string& path);
