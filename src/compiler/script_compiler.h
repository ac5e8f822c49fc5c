#pragma once
// Public face of the script compiler: a script text becomes one executable heap
// block (the script image) with symbol tables; compiled functions are found with
// find_symbol and run with call_compiled.
//
// The module shell, the file interception and brix use only what is declared
// here; the state of a compile in progress lives in compiler_state.h.

#include <cstdint>

#include "runtime/builtins.h"

// A name and an absolute address inside the script image.
struct SymbolEntry {
    const char* name;
    uintptr_t address;
};

// Looks a name up in the system libraries (kernel32.dll, then user32.dll).
// Gives the 32-bit address or 0; sets *callee_removes to true for a function
// that removes its own arguments. The default (null) seam uses the platform's
// libraries on Windows and finds nothing on other systems.
using SystemLookup = uint32_t (*)(const char* name, bool* callee_removes);

struct CompilerState;   // the lexer, emitter and parser state of one compile
class CompileObserver;  // compile_observer.h

class ScriptCompiler {
  public:
    // Results of the last successful compile; null after a failed one.
    const char** undefined_names;  // ended by a null pointer
    SymbolEntry* data_symbols;     // ended by an entry with a null name
    SymbolEntry* code_symbols;     // ended by an entry with a null name

    uint8_t* image;       // the script image, or null
    void* symbol_block;   // holds the three tables and their names, or null
    uint32_t image_size;  // byte size of the image block
    uint32_t image_old_protect;
    uint32_t area_size;            // the most each work area may hold (65536 in the module); a
                                   // multiple of 4 from 1024 to 16 MB
    const BuiltinEntry* builtins;  // consulted first for names the script does not define
    SystemLookup system_lookup;
    // Told what the compile meets (compile_observer.h): brix's warnings and
    // the line table (line_table.h), which the module's log uses while it is
    // on; null otherwise.
    // prepare() clears it; set it after.
    CompileObserver* observer;
    // Compile the script confined: its code reaches only its own sandbox
    // memory, its own functions and the checked builtins, and runs within a
    // step budget. prepare() clears it; set it after prepare() and before
    // compile(). A confined script is run only through the serve step
    // (intercept/serve_step.h) and call_contained: for a confined compiler
    // the serve step itself copies the arguments into the sandbox and checks
    // and copies out the results, so callers of serve_file and finish_serve
    // need no change.
    bool confined;
    // After a successful confined compile: the script's memory
    // (runtime/sandbox.h), which holds its globals and literals and lives as
    // long as the image; null otherwise. The image then holds the code and
    // the bitmap of its function entries, executable and read-only.
    struct Sandbox* sandbox;

    // The owner may take the object's memory uncleared; prepare() sets every
    // field the object needs before its first compile.
    void prepare(const BuiltinEntry* builtin_table, uint32_t areas);

    // Replaces any previous result. True when an image and tables were built
    // (undefined names may remain: check undefined_names[0]). False leaves a
    // diagnostic: error_message() and error_line() (1-based source line).
    // The work areas a compile takes (only as large as the script needs)
    // stay with the object for its next compile.
    bool compile(const char* source, uint32_t length);
    // Gives back the image, the symbol block and the work areas; safe in any
    // state.
    void release();
    // Gives back only the work areas and keeps the result: for an owner that
    // compiles once, so that the next compiler is handed the same warm heap
    // blocks instead of fresh pages. Safe in any state.
    void release_work_areas();
    // Address of the script function `name` (exact, case-sensitive), or 0.
    uintptr_t find_symbol(const char* name) const;

    const char* error_message() const { return error_text; }
    int error_line() const { return error_at_line; }

    // Blocks of work areas a compiler keeps between its compiles.
    static constexpr int kWorkBlocks = 7;

  private:
    char error_text[128];
    int error_at_line;
    // The work areas of the last compile (work_areas.cpp), for the next one.
    void* work_areas[kWorkBlocks];
    uint32_t work_area_bytes[kWorkBlocks];
    friend struct WorkAreas;
    bool confined_image;  // `image` came from take_confined_image
    bool alloc_image(uint32_t size);
    bool place_confined_image(CompilerState& s);
    bool seal_confined(CompilerState& s);
    void release_result();
};

// Calls a compiled function as a C caller would, shielding the caller's EBX,
// ECX, EDX, ESI and EDI from the generated code. Stack contract: arguments
// pushed last first, then `function`, then `compiler`; the caller removes all
// of them. Gives 0 without calling when `function` is 0 or the save block
// cannot be taken. i386 Windows only.
extern "C" uint32_t call_compiled(ScriptCompiler* compiler, uintptr_t function, ...);

// Calls a function of a confined compile inside its sandbox, with up to 16
// arguments (numbers or sandbox offsets) and a fresh step budget. Callers
// go through the serve step or call_contained, which use it; i386 Windows only.
uint32_t call_confined(ScriptCompiler* compiler, uintptr_t function, const uint32_t* args,
                       int count);
