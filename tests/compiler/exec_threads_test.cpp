// Several threads running compiled functions at once through call_compiled:
// each call has its own save block and frame, so every thread gets its own
// results. The script keeps no globals, as the image's data part is shared.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "compiler/exec_fixtures/compiled_script.h"

namespace {

const char kWork[] = R"brx(
fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
label(t, i) {
    int buf, n, k, sum;
    buf = malloc(32);
    wsprintfA(buf, "%d/%d", t, i);
    n = lstrlen(buf);
    sum = 0;
    for (k = 0; k < n; k++) sum = sum + (*(char*)(buf + k) & 0xff);
    free(buf);
    return fib(t + 3) * 100000 + n * 1000 + sum;
}
)brx";

int32_t expected_label(int t, int i) {
    static const int kFib[] = {0, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55};
    char text[32];
    int n = std::snprintf(text, sizeof text, "%d/%d", t, i);
    int sum = 0;
    for (int k = 0; k < n; ++k) sum += static_cast<unsigned char>(text[k]);
    return kFib[t + 3] * 100000 + n * 1000 + sum;
}

}  // namespace

TEST(ScriptThreads, EightThreadsGetTheirOwnResults) {
    CompiledScript script(kWork);
    ASSERT_TRUE(script.accepted());
    uintptr_t label = script.function("label");
    ASSERT_NE(label, 0u);
    ScriptCompiler* compiler = &script.compiler();

    constexpr int kThreads = 8;
    constexpr DWORD kMilliseconds = 1500;
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            DWORD start = GetTickCount();
            for (int i = 0; GetTickCount() - start < kMilliseconds || i < 1000; ++i) {
                int32_t result = static_cast<int32_t>(call_compiled(compiler, label, t, i));
                if (result != expected_label(t, i)) ++wrong;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
