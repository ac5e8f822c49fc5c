// call_compiled, the page protection and the system-library lookup, exercised
// with hand-assembled machine code so that they are checked independently of
// the compiler's own output.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "compiler/exec_fixtures/register_probe.h"
#include "compiler/executable_memory.h"
#include "compiler/script_compiler.h"
#include "compiler/system_libraries.h"
#include "runtime/heap.h"

namespace {

// Machine code in a block of its own with execute/read/write pages.
class Code {
  public:
    explicit Code(const std::vector<uint8_t>& bytes) {
        block_ = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
        if (block_ != nullptr) std::memcpy(block_, bytes.data(), bytes.size());
    }
    ~Code() {
        if (block_ != nullptr) VirtualFree(block_, 0, MEM_RELEASE);
    }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    uintptr_t address() const { return reinterpret_cast<uintptr_t>(block_); }

  private:
    void* block_;
};

void append32(std::vector<uint8_t>* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

const std::vector<uint8_t> kReturnConstant = {
    0xB8, 0x78, 0x56, 0x34, 0x12,  // mov eax, 0x12345678
    0xC3,                          // ret
};

const std::vector<uint8_t> kNegateFirst = {
    0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
    0xF7, 0xD8,              // neg eax
    0xC3,                    // ret
};

// Packs the low bytes of four arguments, the first one highest, so that any
// change of their order shows in the result.
const std::vector<uint8_t> kPackFour = {
    0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
    0xC1, 0xE0, 0x08,        // shl eax, 8
    0x0B, 0x44, 0x24, 0x08,  // or eax, [esp+8]
    0xC1, 0xE0, 0x08,        // shl eax, 8
    0x0B, 0x44, 0x24, 0x0C,  // or eax, [esp+12]
    0xC1, 0xE0, 0x08,        // shl eax, 8
    0x0B, 0x44, 0x24, 0x10,  // or eax, [esp+16]
    0xC3,                    // ret
};

// Changes every register a called function may change, then returns its first
// argument.
const std::vector<uint8_t> kTrashRegisters = {
    0xBB, 0x01, 0xAD, 0xDB, 0xBA,  // mov ebx, 0xBADBAD01
    0xB9, 0x02, 0xAD, 0xDB, 0xBA,  // mov ecx, 0xBADBAD02
    0xBA, 0x03, 0xAD, 0xDB, 0xBA,  // mov edx, 0xBADBAD03
    0xBE, 0x04, 0xAD, 0xDB, 0xBA,  // mov esi, 0xBADBAD04
    0x8B, 0x44, 0x24, 0x04,        // mov eax, [esp+4]
    0xC3,                          // ret
};

// Shaped like a generated function: a frame with a local, arguments through
// EBP, EBX changed as the base routine does.
const std::vector<uint8_t> kFramedDifference = {
    0x55,                                // push ebp
    0x89, 0xE5,                          // mov ebp, esp
    0x81, 0xEC, 0x04, 0x00, 0x00, 0x00,  // sub esp, 4
    0x8B, 0x85, 0x08, 0x00, 0x00, 0x00,  // mov eax, [ebp+8]
    0x2B, 0x85, 0x0C, 0x00, 0x00, 0x00,  // sub eax, [ebp+12]
    0x89, 0x85, 0xFC, 0xFF, 0xFF, 0xFF,  // mov [ebp-4], eax
    0xBB, 0x11, 0x22, 0x33, 0x44,        // mov ebx, 0x44332211
    0x8B, 0x85, 0xFC, 0xFF, 0xFF, 0xFF,  // mov eax, [ebp-4]
    0xC9,                                // leave
    0xC3,                                // ret
};

// The same frame with one argument, which it returns.
const std::vector<uint8_t> kFramedFirst = {
    0x55,                                // push ebp
    0x89, 0xE5,                          // mov ebp, esp
    0x81, 0xEC, 0x04, 0x00, 0x00, 0x00,  // sub esp, 4
    0x8B, 0x85, 0x08, 0x00, 0x00, 0x00,  // mov eax, [ebp+8]
    0x89, 0x85, 0xFC, 0xFF, 0xFF, 0xFF,  // mov [ebp-4], eax
    0xBB, 0x11, 0x22, 0x33, 0x44,        // mov ebx, 0x44332211
    0x8B, 0x85, 0xFC, 0xFF, 0xFF, 0xFF,  // mov eax, [ebp-4]
    0xC9,                                // leave
    0xC3,                                // ret
};

// Adds 1 to the counter at `counter` and returns 42.
std::vector<uint8_t> counting_code(volatile LONG* counter) {
    std::vector<uint8_t> bytes = {0xFF, 0x05};  // inc dword [counter]
    append32(&bytes, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(counter)));
    bytes.insert(bytes.end(), {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});  // mov eax, 42; ret
    return bytes;
}

}  // namespace

namespace {

// Heap hooks that serve blocks from the process heap and count them, or refuse.
struct HeapLog {
    bool refuse = false;
    int allocs = 0;
    int frees = 0;
    size_t last_size = 0;
    bool last_zeroed = false;
};
void* log_alloc(size_t size, bool zeroed, void* context) {
    HeapLog* log = static_cast<HeapLog*>(context);
    if (log->refuse) return nullptr;
    ++log->allocs;
    log->last_size = size;
    log->last_zeroed = zeroed;
    return HeapAlloc(GetProcessHeap(), zeroed ? HEAP_ZERO_MEMORY : 0, size);
}
void* log_resize(void* block, size_t size, void* context) {
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}
bool log_free(void* block, void* context) {
    ++static_cast<HeapLog*>(context)->frees;
    return HeapFree(GetProcessHeap(), 0, block) != FALSE;
}

class HookedHeap {
  public:
    explicit HookedHeap(HeapLog* log) {
        HeapHooks hooks = {log_alloc, log_resize, log_free, log, nullptr};
        set_heap_hooks(&hooks);
    }
    ~HookedHeap() { set_heap_hooks(nullptr); }
};

}  // namespace

TEST(CallCompiled, PassesArgumentsInCallOrderAndReturnsTheResult) {
    Code constant(kReturnConstant), negate(kNegateFirst), pack(kPackFour);
    EXPECT_EQ(call_compiled(nullptr, constant.address()), 0x12345678u);
    EXPECT_EQ(static_cast<int32_t>(call_compiled(nullptr, negate.address(), 5)), -5);
    EXPECT_EQ(call_compiled(nullptr, negate.address(), 0x80000000u), 0x80000000u);
    EXPECT_EQ(call_compiled(nullptr, pack.address(), 0x11, 0x22, 0x33, 0x44), 0x11223344u);
    // Extra arguments are the caller's to remove; the function reads its own.
    EXPECT_EQ(call_compiled(nullptr, pack.address(), 1, 2, 3, 4, 5, 6), 0x01020304u);
}

TEST(CallCompiled, WorksWithAFrameLikeGeneratedCode) {
    Code framed(kFramedDifference);
    ScriptCompiler* some_compiler = reinterpret_cast<ScriptCompiler*>(0x1234);
    EXPECT_EQ(static_cast<int32_t>(call_compiled(some_compiler, framed.address(), 10, 25)), -15);
}

TEST(CallCompiled, KeepsTheCallersRegisters) {
    Code trash(kTrashRegisters), framed(kFramedFirst);
    struct Case {
        const char* what;
        uintptr_t function;
        uint32_t expected;
    } cases[] = {
        {"function changing EBX, ECX, EDX and ESI", trash.address(), 0xCAFE},
        {"function with a frame", framed.address(), 0xCAFE},
        {"null function, refused", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registers r;
        std::memset(&r, 0xFF, sizeof r);
        EXPECT_EQ(probe_call_compiled(nullptr, c.function, 0xCAFE, &r), c.expected);
        expect_registers_kept(r);
    }
}

TEST(CallCompiled, RefusesANullFunctionWithoutTouchingTheHeap) {
    HeapLog log;
    HookedHeap hooked(&log);
    EXPECT_EQ(call_compiled(nullptr, 0), 0u);
    EXPECT_EQ(call_compiled(nullptr, 0, 1, 2, 3, 4), 0u);
    EXPECT_EQ(log.allocs, 0);
    EXPECT_EQ(log.frees, 0);
}

TEST(CallCompiled, TakesAndGivesBackOneZeroFilledBlockPerCall) {
    volatile LONG counter = 0;
    Code counting(counting_code(&counter));
    HeapLog log;
    {
        HookedHeap hooked(&log);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(call_compiled(nullptr, counting.address()), 42u);
    }
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(log.allocs, 3);
    EXPECT_EQ(log.frees, 3);
    EXPECT_EQ(log.last_size, 24u);
    EXPECT_TRUE(log.last_zeroed);
}

TEST(CallCompiled, GivesZeroWithoutCallingWhenTheSaveBlockIsRefused) {
    volatile LONG counter = 0;
    Code counting(counting_code(&counter));
    HeapLog log;
    log.refuse = true;
    Registers r;
    {
        HookedHeap hooked(&log);
        EXPECT_EQ(call_compiled(nullptr, counting.address(), 7, 8), 0u);
        EXPECT_EQ(probe_call_compiled(nullptr, counting.address(), 7, &r), 0u);
    }
    EXPECT_EQ(counter, 0);
    expect_registers_kept(r);
    // The same code runs once the heap gives blocks again.
    EXPECT_EQ(call_compiled(nullptr, counting.address()), 42u);
    EXPECT_EQ(counter, 1);
}

namespace {
uintptr_t g_inner_function;
extern "C" uint32_t nested_callback(uint32_t x) {
    return call_compiled(nullptr, g_inner_function, x + 1) + 100;
}
}  // namespace

TEST(CallCompiled, NestedCallsKeepTheirOwnSaveBlocks) {
    // The outer function calls back into C, which makes an inner call_compiled
    // while the outer one is still under way.
    Code inner(kTrashRegisters);
    g_inner_function = inner.address();
    std::vector<uint8_t> outer_bytes = {
        0x8B, 0x44, 0x24, 0x04,  // mov eax, [esp+4]
        0x50,                    // push eax
        0xB8,                    // mov eax, nested_callback
    };
    append32(&outer_bytes, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&nested_callback)));
    outer_bytes.insert(outer_bytes.end(), {
                                              0xFF, 0xD0,        // call eax
                                              0x83, 0xC4, 0x04,  // add esp, 4
                                              0xC3,              // ret
                                          });
    Code outer(outer_bytes);
    Registers r;
    EXPECT_EQ(probe_call_compiled(nullptr, outer.address(), 5, &r), 106u);
    expect_registers_kept(r);
}

TEST(CallCompiled, ThreadsCallingAtOnceGetTheirOwnResults) {
    Code pack(kPackFour);
    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < 20000; ++i) {
                uint32_t a = t, b = i & 0xFF, c = (i >> 8) & 0xFF, d = 0xF0 | t;
                uint32_t expected = (a << 24) | (b << 16) | (c << 8) | d;
                if (call_compiled(nullptr, pack.address(), a, b, c, d) != expected) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ExecutableMemory, MakesEverySpannedPageExecutableAndRestoresIt) {
    uint8_t* pages = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    uint8_t* block = pages + 4096 - 3;  // the code straddles the page boundary
    std::memcpy(block, kReturnConstant.data(), kReturnConstant.size());

    uint32_t old_protect = 0;
    ASSERT_TRUE(
        make_executable(block, static_cast<uint32_t>(kReturnConstant.size()), &old_protect));
    EXPECT_EQ(old_protect, static_cast<uint32_t>(PAGE_READWRITE));
    for (uint8_t* page : {pages, pages + 4096}) {
        MEMORY_BASIC_INFORMATION info;
        ASSERT_NE(VirtualQuery(page, &info, sizeof info), 0u);
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
    }
    EXPECT_EQ(call_compiled(nullptr, reinterpret_cast<uintptr_t>(block)), 0x12345678u);

    restore_protection(block, static_cast<uint32_t>(kReturnConstant.size()), old_protect);
    for (uint8_t* page : {pages, pages + 4096}) {
        MEMORY_BASIC_INFORMATION info;
        ASSERT_NE(VirtualQuery(page, &info, sizeof info), 0u);
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

namespace {
DWORD protection_of(const void* page) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(page, &info, sizeof info) == 0) return 0;
    return info.Protect;
}
}  // namespace

TEST(ExecutableMemory, APageSharedByTwoBlocksStaysExecutableWhileEitherLives) {
    uint8_t* pages = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    uint8_t* page0 = pages;
    uint8_t* page1 = pages + 4096;
    struct Case {
        const char* what;
        uint8_t* first;   // released first; the second must still run
        uint8_t* second;  // on page 1
    } cases[] = {
        {"both in one page", page1 + 16, page1 + 128},
        {"the first spans two pages", page1 - 8, page1 + 128},
        {"the second released first", page1 + 128, page1 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(c.first, kReturnConstant.data(), kReturnConstant.size());
        std::memcpy(c.second, kNegateFirst.data(), kNegateFirst.size());
        uint32_t first_old = 0, second_old = 0;
        ASSERT_TRUE(make_executable(c.first, 16, &first_old));
        ASSERT_TRUE(make_executable(c.second, 16, &second_old));
        // Both report the protection the pages had before either was made
        // executable.
        EXPECT_EQ(first_old, static_cast<uint32_t>(PAGE_READWRITE));
        EXPECT_EQ(second_old, static_cast<uint32_t>(PAGE_READWRITE));

        restore_protection(c.first, 16, first_old);
        EXPECT_EQ(protection_of(page1), static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
        EXPECT_EQ(protection_of(page0), static_cast<DWORD>(PAGE_READWRITE));
        EXPECT_EQ(
            static_cast<int32_t>(call_compiled(nullptr, reinterpret_cast<uintptr_t>(c.second), 5)),
            -5);

        restore_protection(c.second, 16, second_old);
        EXPECT_EQ(protection_of(page0), static_cast<DWORD>(PAGE_READWRITE));
        EXPECT_EQ(protection_of(page1), static_cast<DWORD>(PAGE_READWRITE));
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(ExecutableMemory, FailsWhereNoPageCanBeChanged) {
    void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(reserved, nullptr);
    uint8_t committed[16];
    struct Case {
        const char* what;
        void* block;
        uint32_t size;
    } cases[] = {
        {"reserved, not committed", reserved, 16},
        {"null block", nullptr, 16},
        {"empty range", committed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t old_protect = 0xFFFFFFFF;
        EXPECT_FALSE(make_executable(c.block, c.size, &old_protect));
        EXPECT_EQ(old_protect, 0xFFFFFFFFu);
    }
    // Restoring nothing, or with no former protection, is harmless.
    restore_protection(nullptr, 16, PAGE_READWRITE);
    restore_protection(committed, 16, 0);
    VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST(SystemLibraries, FindsExportsOfKernel32ThenUser32) {
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    HMODULE user32 = LoadLibraryA("user32.dll");
    ASSERT_NE(kernel32, nullptr);
    ASSERT_NE(user32, nullptr);
    struct Case {
        const char* name;
        HMODULE library;
        bool callee_removes;
    } cases[] = {
        {"lstrlenA", kernel32, true},     {"lstrlen", kernel32, true},
        {"lstrcpy", kernel32, true},      {"lstrcmpi", kernel32, true},
        {"GetTickCount", kernel32, true}, {"MessageBoxA", user32, true},
        {"wsprintfA", user32, false},     {"wsprintfW", user32, false},
        {"wvsprintfA", user32, true},     {"CharNextA", user32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool preset : {false, true}) {
            bool callee_removes = preset;
            uint32_t address = lookup_system_function(c.name, &callee_removes);
            EXPECT_EQ(address, static_cast<uint32_t>(
                                   reinterpret_cast<uintptr_t>(GetProcAddress(c.library, c.name))));
            EXPECT_NE(address, 0u);
            // Only ever set, never cleared: a preset true stays true.
            EXPECT_EQ(callee_removes, c.callee_removes || preset);
        }
    }
}

TEST(SystemLibraries, UnknownNamesGiveZeroAndLeaveTheFlag) {
    for (const char* name : {"NoSuchFunctionAnywhere", "lstrlena", "", "wsprintf"}) {
        SCOPED_TRACE(name);
        bool callee_removes = false;
        EXPECT_EQ(lookup_system_function(name, &callee_removes), 0u);
        EXPECT_FALSE(callee_removes);
    }
    bool callee_removes = false;
    EXPECT_EQ(lookup_system_function(nullptr, &callee_removes), 0u);
    EXPECT_FALSE(callee_removes);
}
