// The compiler's output must not depend on where its areas lie. This program
// is linked large-address-aware, so blocks can lie above 2 GiB; a heap hook
// serves every block of the compile from the top of the address space, and the
// image must come out byte for byte as in an ordinary compile (but for the
// absolute data pointer in bytes 0 to 3), and run.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "runtime/heap.h"

namespace {

constexpr uintptr_t kTwoGiB = 0x80000000u;

// Blocks from VirtualAlloc with MEM_TOP_DOWN; a 16-byte header keeps the size.
struct HighHeap {
    std::vector<uintptr_t> blocks;  // every block handed out
    int live = 0;
};
void* high_alloc(size_t size, bool zeroed, void* context) {
    uint8_t* base = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size + 16, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE));
    if (base == nullptr) return nullptr;  // pages come zero-filled
    std::memcpy(base, &size, sizeof size);
    HighHeap* heap = static_cast<HighHeap*>(context);
    heap->blocks.push_back(reinterpret_cast<uintptr_t>(base + 16));
    ++heap->live;
    return base + 16;
}
bool high_free(void* block, void* context) {
    --static_cast<HighHeap*>(context)->live;
    return VirtualFree(static_cast<uint8_t*>(block) - 16, 0, MEM_RELEASE) != FALSE;
}
void* high_resize(void* block, size_t size, void* context) {
    size_t old_size;
    std::memcpy(&old_size, static_cast<uint8_t*>(block) - 16, sizeof old_size);
    void* moved = high_alloc(size, false, context);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, old_size < size ? old_size : size);
    high_free(block, context);
    return moved;
}

std::string read_file(const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
        std::fclose(file);
    }
    return text;
}

// Uses globals, string literals (one from a macro), forward calls, recursion,
// the address of a function, builtins and system functions: every kind of
// address the code holds.
const char kEveryAddressKind[] = R"brx(
#define GREETING "hi there"
int total, calls;
square(x) { calls++; return x * x; }
apply(f, x) { return (f)(x); }
check() {
    int buf, n;
    buf = malloc(64);
    wsprintfA(buf, "%s/%d", GREETING, later(3));
    n = lstrlen(buf) * 1000 + *(char*)(buf + 1);
    free(buf);
    total = total + apply(&square, 9) + fact(5);
    return n * 1000 + total + calls;
}
later(x) { return x + 40; }
fact(n) { if (n <= 1) return 1; return n * fact(n - 1); }
)brx";

std::string hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char two[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X ", bytes[i]);
        text += two;
    }
    return text;
}

uint32_t offset_of(const ScriptCompiler& c, uintptr_t address) {
    return static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(c.image));
}

// The same result in the image's own terms: tables by name and image offset.
void expect_same_tables(const SymbolEntry* low_table, const ScriptCompiler& low,
                        const SymbolEntry* high_table, const ScriptCompiler& high) {
    for (;; ++low_table, ++high_table) {
        ASSERT_EQ(low_table->name == nullptr, high_table->name == nullptr);
        if (low_table->name == nullptr) break;
        EXPECT_STREQ(low_table->name, high_table->name);
        EXPECT_EQ(offset_of(low, low_table->address), offset_of(high, high_table->address))
            << low_table->name;
    }
}

void expect_same_image(const ScriptCompiler& low, const ScriptCompiler& high) {
    ASSERT_EQ(low.image_size, high.image_size);
    for (uint32_t i = 4; i < low.image_size; ++i) {
        if (low.image[i] != high.image[i]) {
            uint32_t from = i > 8 ? i - 8 : 4;
            uint32_t count = low.image_size - from < 24 ? low.image_size - from : 24;
            ADD_FAILURE() << "images differ at offset " << i << " (bytes from offset " << from
                          << ")\n  low:  " << hex(low.image + from, count)
                          << "\n  high: " << hex(high.image + from, count);
            return;
        }
    }
    expect_same_tables(low.code_symbols, low, high.code_symbols, high);
    expect_same_tables(low.data_symbols, low, high.data_symbols, high);
    EXPECT_EQ(low.undefined_names[0] == nullptr, high.undefined_names[0] == nullptr);
}

class HighAddresses : public ::testing::Test {
  protected:
    void SetUp() override {
        // The compiler object itself lies high too, taken uncleared as the
        // module takes it.
        void* memory = high_alloc(sizeof(ScriptCompiler), false, &heap_);
        ASSERT_NE(memory, nullptr);
        std::memset(memory, 0xCC, sizeof(ScriptCompiler));
        high_ = static_cast<ScriptCompiler*>(memory);
        low_.prepare(kBuiltinTable, 65536);
        high_->prepare(kBuiltinTable, 65536);
        ASSERT_GE(reinterpret_cast<uintptr_t>(high_), kTwoGiB)
            << "no block above 2 GiB: is the program large-address-aware?";
    }
    void TearDown() override {
        low_.release();
        if (high_ != nullptr) {
            hook();
            high_->release();
            unhook();
            high_free(high_, &heap_);
        }
    }
    void hook() {
        HeapHooks hooks = {high_alloc, high_resize, high_free, &heap_, nullptr};
        set_heap_hooks(&hooks);
    }
    void unhook() { set_heap_hooks(nullptr); }

    // Compiles `source` twice: on the process heap and entirely above 2 GiB.
    void compile_both(const std::string& source) {
        ASSERT_TRUE(low_.compile(source.data(), static_cast<uint32_t>(source.size())))
            << low_.error_line() << ": " << low_.error_message();
        size_t first = heap_.blocks.size();
        hook();
        bool compiled = high_->compile(source.data(), static_cast<uint32_t>(source.size()));
        unhook();
        ASSERT_TRUE(compiled) << high_->error_line() << ": " << high_->error_message();
        ASSERT_GT(heap_.blocks.size(), first) << "the compile took no block from the hook";
        for (size_t i = first; i < heap_.blocks.size(); ++i) {
            EXPECT_GE(heap_.blocks[i], kTwoGiB) << "block " << i;
        }
        EXPECT_GE(reinterpret_cast<uintptr_t>(high_->image), kTwoGiB);
        EXPECT_LT(reinterpret_cast<uintptr_t>(low_.image), kTwoGiB)
            << "the ordinary compile should lie low for the comparison to mean anything";
    }

    HighHeap heap_;
    ScriptCompiler low_;
    ScriptCompiler* high_ = nullptr;
};

}  // namespace

TEST_F(HighAddresses, EveryAddressKindGivesTheSameBytesAndRuns) {
    compile_both(kEveryAddressKind);
    expect_same_image(low_, *high_);

    uintptr_t low_check = low_.find_symbol("check");
    uintptr_t high_check = high_->find_symbol("check");
    ASSERT_NE(high_check, 0u);
    EXPECT_GE(high_check, kTwoGiB);
    // "hi there/43": 11 characters, the second one 'i'; 81 + 120 + 1 calls.
    const int32_t expected = (11 * 1000 + 'i') * 1000 + 201 + 1;
    EXPECT_EQ(static_cast<int32_t>(call_compiled(&low_, low_check)), expected);
    hook();  // the save block comes from above 2 GiB as well
    EXPECT_EQ(static_cast<int32_t>(call_compiled(high_, high_check)), expected);
    unhook();
}

TEST_F(HighAddresses, TheDefaultScriptGivesTheSameBytesAndRuns) {
    std::string source = read_file(VESK2_DEFAULT_SCRIPT);
    ASSERT_FALSE(source.empty()) << "cannot read " << VESK2_DEFAULT_SCRIPT;
    compile_both(source);
    expect_same_image(low_, *high_);

    const char* paths[] = {"config\\text.csv", "db\\units.txt", "sound\\bgm.ogg"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        uint32_t low_result = call_compiled(&low_, low_.find_symbol("IsModTextFile"), path);
        uint32_t high_result = call_compiled(high_, high_->find_symbol("IsModTextFile"), path);
        ASSERT_EQ(low_result == 0, high_result == 0);
        if (low_result != 0) {
            EXPECT_EQ(offset_of(low_, low_result), offset_of(*high_, high_result));
        }
    }
}
