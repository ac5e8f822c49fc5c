// Scripts that fault in each entry point: the file is served as the system
// opened it (rewound), nothing is leaked, the script is not called again, and
// the test program goes on. Compiled by the module's own compiler.
#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>

#include "compiler/script_compiler.h"
#include "compiler/script_faults.h"
#include "intercept/file_table.h"
#include "intercept/intercept.h"
#include "intercept/script_bridge.h"
#include "runtime/builtins.h"
#include "support/failing_heap.h"
#include "temp_tree.h"

namespace {

// The faults, each one statement with `fault` a local to use.
struct Fault {
    const char* what;
    const char* statement;
    DWORD code;
};
const Fault kFaults[] = {
    {"null read", "fault = *(int*)0;", EXCEPTION_ACCESS_VIOLATION},
    {"write to a read-only page", "*(char*)GetModuleHandleA(\"kernel32.dll\") = 1;",
     EXCEPTION_ACCESS_VIOLATION},
    {"division by zero", "fault = 7 / fault;", EXCEPTION_INT_DIVIDE_BY_ZERO},
    {"unbounded recursion", "fault = deeper(1);", EXCEPTION_STACK_OVERFLOW},
    {"unbounded recursion through lstrlen", "fault = deeper_lstrlen(1);", EXCEPTION_STACK_OVERFLOW},
    {"unbounded recursion through wsprintfA", "fault = deeper_wsprintf(1);",
     EXCEPTION_STACK_OVERFLOW},
    {"unbounded recursion through a user32 function with a large frame",
     "fault = deeper_clipboard(1);", EXCEPTION_STACK_OVERFLOW},
    {"short copy through null (in the builtin)", "memcpy(0, path, 4);", EXCEPTION_ACCESS_VIOLATION},
    {"long copy through null (in the C library, for the builtin)", "memcpy(0, path, 100);",
     EXCEPTION_ACCESS_VIOLATION},
};

enum class Entry { kChoose, kModify, kDestroy };
const char* const kEntryNames[] = {"IsModTextFile", "the modify function", "Destroy"};

// A bracketing script whose entry point `entry` first runs `statement`.
std::string faulting_script(Entry entry, const char* statement) {
    auto at = [&](Entry e) { return e == entry ? std::string(statement) : std::string(); };
    // The global keeps rewrites out of the rewrite cache: Destroy runs at the close.
    return R"(
int opens;
deeper(n)
{
    return deeper(n + 1) + 1;
}
deeper_lstrlen(n)
{
    lstrlen("abc");
    return deeper_lstrlen(n + 1) + 1;
}
deeper_wsprintf(n)
{
    wsprintfA("0123456789abcdef", "%d", n);
    return deeper_wsprintf(n + 1) + 1;
}
deeper_clipboard(n)
{
    GetClassInfoA(0, "vesk2 test class", "0123456789abcdef0123456789abcdef0123456789abcdef");
    return deeper_clipboard(n + 1) + 1;
}
Destroy(buf)
{
    int fault, path;
    fault = 0;
    path = buf;
    )" + at(Entry::kDestroy) +
           R"(
    if (buf) free(buf);
}
mod_Bracket(p, size, pje, path)
{
    int o, fault;
    fault = 0;
    )" + at(Entry::kModify) +
           R"(
    o = malloc(size + 2);
    if (!o) return 0;
    *(char*)o = 91;
    memcpy(o + 1, p, size);
    *(char*)(o + size + 1) = 93;
    *(int*)pje = o + size + 2;
    return o;
}
IsModTextFile(path)
{
    int l, fault;
    fault = 0;
    l = lstrlen(path);
    if (l > 4 && !lstrcmpi(path + l - 4, ".txt")) {
        )" +
           at(Entry::kChoose) +
           R"(
        return &mod_Bracket;
    }
    return 0;
}
)";
}

// A handler of the test program's own, called after the module's: it skips
// the faulting two-byte load (8B 00: mov eax, [eax]).
int g_program_handler_reached = 0;
LONG WINAPI skip_faulting_load(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++g_program_handler_reached;
    info->ContextRecord->Eip += 2;
    return EXCEPTION_CONTINUE_EXECUTION;
}

DWORD WINAPI run_function(void* function) {
    (*static_cast<std::function<void()>*>(function))();
    return 0;
}

class ScriptFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(create_file_table());
        saved_ = g_script_compiler;
        tree.file("x.txt", "content");
    }
    void TearDown() override {
        destroy_file_table();
        g_script_compiler = saved_;
        compiler_.release();
    }
    void compile(const std::string& source) {
        compiler_.release();
        compiler_.prepare(kBuiltinTable, 0x10000);
        // As the module compiles its script: system functions behind the door.
        compiler_.system_lookup = &lookup_gated_system_function;
        ASSERT_TRUE(compiler_.compile(source.data(), static_cast<uint32_t>(source.size())))
            << compiler_.error_message() << " at line " << compiler_.error_line();
        ASSERT_EQ(compiler_.undefined_names[0], nullptr) << compiler_.undefined_names[0];
        g_script_compiler = &compiler_;
    }
    HANDLE open() const {
        return vf_CreateFileA(tree.path("x.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static std::string read_all(HANDLE h) {
        char buffer[64];
        DWORD got = 0;
        EXPECT_TRUE(vf_ReadFile(h, buffer, sizeof buffer, &got, nullptr));
        return std::string(buffer, got);
    }
    static bool is_virtual(HANDLE h) {
        return g_file_table->contains(reinterpret_cast<uintptr_t>(h));
    }
    // Opens x.txt and expects it served as the system opened it: a real
    // handle, read from the start.
    void expect_served_unrewritten() {
        SetLastError(0xBAD);
        const HANDLE h = open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_FALSE(is_virtual(h));
        EXPECT_EQ(read_all(h), "content");
        EXPECT_TRUE(vf_CloseHandle(h));
    }

    TempTree tree;
    ScriptCompiler compiler_{};
    ScriptCompiler* saved_ = nullptr;
};

TEST_F(ScriptFaultTest, FaultInEachEntryPointServesTheFileUnrewrittenFromThenOn) {
    for (Entry entry : {Entry::kChoose, Entry::kModify, Entry::kDestroy}) {
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(std::string(kEntryNames[static_cast<int>(entry)]) + ": " + fault.what);
            // A fresh start for each script: the switch is reset with the calls.
            destroy_file_table();
            ASSERT_TRUE(create_file_table());
            compile(faulting_script(entry, fault.statement));
            {
                FailingHeap heap;
                if (entry == Entry::kDestroy) {
                    // Rewritten as usual; the fault comes at the close.
                    const HANDLE h = open();
                    ASSERT_TRUE(is_virtual(h));
                    EXPECT_EQ(read_all(h), "[content]");
                    EXPECT_TRUE(vf_CloseHandle(h));
                    EXPECT_TRUE(script_switched_off());
                    // Destroy faulted before its free: the script's block stays.
                    EXPECT_EQ(heap.outstanding(), 1);
                    rt_free(reinterpret_cast<void*>(h));
                } else {
                    expect_served_unrewritten();
                    EXPECT_TRUE(script_switched_off());
                    EXPECT_EQ(heap.outstanding(), 0) << "the content block or a save block leaked";
                }
                // The script is not asked again: later opens are served as they are.
                expect_served_unrewritten();
                expect_served_unrewritten();
                EXPECT_LE(heap.outstanding(), 0);
            }
            EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
        }
    }
}

TEST_F(ScriptFaultTest, ContainedCallReportsTheFault) {
    compile(faulting_script(Entry::kChoose, "fault = 7 / fault;"));
    const uintptr_t choose = compiler_.find_symbol("IsModTextFile");
    const std::string path = tree.path("x.txt");
    const uint32_t argument = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(path.c_str()));
    uint32_t result = 0xDEAD;
    ScriptFault fault = {};
    EXPECT_FALSE(call_contained(&compiler_, choose, &argument, 1, &result, &fault));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(fault.code, static_cast<uint32_t>(EXCEPTION_INT_DIVIDE_BY_ZERO));
    EXPECT_EQ(fault.function, choose);
    const uintptr_t image = reinterpret_cast<uintptr_t>(compiler_.image);
    EXPECT_EQ(fault.address, image + fault.image_offset);
    EXPECT_GT(fault.address, choose) << "the division lies inside IsModTextFile";
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(fault.address) & 0xFF, 0xF7)
        << "the faulting instruction is the division";
    // A fault inside a builtin has no image offset.
    compile(faulting_script(Entry::kChoose, "memcpy(0, path, 4);"));
    EXPECT_FALSE(call_contained(&compiler_, compiler_.find_symbol("IsModTextFile"), &argument, 1,
                                &result, &fault));
    EXPECT_EQ(fault.code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(fault.image_offset, kOutsideImage);
}

TEST_F(ScriptFaultTest, SecondOverflowOnTheSameThreadIsCaughtToo) {
    for (const char* recursion : {"fault = deeper(1);", "fault = deeper_lstrlen(1);",
                                  "fault = deeper_wsprintf(1);", "fault = deeper_clipboard(1);"}) {
        SCOPED_TRACE(recursion);
        compile(faulting_script(Entry::kChoose, recursion));
        const uintptr_t choose = compiler_.find_symbol("IsModTextFile");
        const std::string path = tree.path("x.txt");
        const uint32_t argument = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(path.c_str()));
        // Three overflows in a row: on this thread, and on a thread of its own
        // with a small stack, as a game's loading thread may have.
        auto overflow_three_times = [&] {
            int caught = 0;
            for (int round = 0; round < 3; ++round) {
                uint32_t result = 0xDEAD;
                ScriptFault fault = {};
                if (!call_contained(&compiler_, choose, &argument, 1, &result, &fault) &&
                    fault.code == EXCEPTION_STACK_OVERFLOW && fault.image_offset != kOutsideImage) {
                    ++caught;
                }
            }
            return caught;
        };
        EXPECT_EQ(overflow_three_times(), 3);
        int caught_on_thread = 0;
        std::function<void()> work = [&] {
            caught_on_thread = overflow_three_times();
            release_thread_script_stack();
        };
        const HANDLE thread = CreateThread(nullptr, 64 * 1024, run_function, &work,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, 60000);
        CloseHandle(thread);
        EXPECT_EQ(caught_on_thread, 3);
        // The thread's stack still works, guard page and all, for ordinary code.
        expect_served_unrewritten();
    }
}

// The plain recursion, started from many depths of the thread's own stack
// (so that it meets the end of the stack at every offset within a page).
TEST_F(ScriptFaultTest, PlainRecursionIsContainedEveryTime) {
    compile(faulting_script(Entry::kChoose, "fault = deeper(1);"));
    const uintptr_t choose = compiler_.find_symbol("IsModTextFile");
    const std::string path = tree.path("x.txt");
    const uint32_t argument = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(path.c_str()));
    int caught = 0;
    constexpr int kRounds = 150;
    for (int round = 0; round < kRounds; ++round) {
        volatile char* depth = static_cast<volatile char*>(alloca(4 + round * 28));
        depth[0] = 1;
        uint32_t result = 0xDEAD;
        ScriptFault fault = {};
        if (!call_contained(&compiler_, choose, &argument, 1, &result, &fault) &&
            fault.code == EXCEPTION_STACK_OVERFLOW) {
            ++caught;
        }
    }
    EXPECT_EQ(caught, kRounds);
}

TEST_F(ScriptFaultTest, FaultOutsideAContainedCallIsLeftToTheProgram) {
    compile(faulting_script(Entry::kChoose, "fault = *(int*)0;"));
    expect_served_unrewritten();  // contained: never reaches the program's handler
    void* handler = AddVectoredExceptionHandler(0, skip_faulting_load);
    g_program_handler_reached = 0;
    int value = 0;
    __asm__ volatile("xor %%eax, %%eax\n\t.byte 0x8B, 0x00" : "=a"(value) : : "memory");
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(g_program_handler_reached, 1);
}

}  // namespace
