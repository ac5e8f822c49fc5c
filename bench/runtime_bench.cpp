// Throughput of strstr, stristr, jstrnchr, jstrncspn and strncmp over a few MB
// of Shift-JIS-like text (table rows: ASCII fields, double-byte runs with
// trail bytes that are also ASCII, commas and line ends). Each search is made
// to run to the end of the text, so the figure is bytes scanned per second.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "runtime/builtins.h"
#include "runtime/heap.h"

namespace {

constexpr size_t kTextBytes = 4 << 20;

std::string make_text(size_t size) {
    std::mt19937 rng(2024);
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        // One row: an id, a name in ASCII, then a run of double-byte text.
        text +=
            "id_" + std::to_string(rng() % 100000) + ",name_" + std::to_string(rng() % 1000) + ",";
        const size_t run = 4 + rng() % 40;
        for (size_t i = 0; i < run; ++i) {
            const unsigned lead = (rng() % 4 == 0) ? 0x88 + rng() % 0x18 : 0x82 + rng() % 2;
            unsigned trail = 0x40 + rng() % 0xBD;
            if (trail == 0x7F) trail = 0x5C;  // a trail byte that is also a backslash
            text += static_cast<char>(lead);
            text += static_cast<char>(trail);
        }
        text += (rng() % 8 == 0) ? " ascii words here\r\n" : "\r\n";
    }
    text.resize(size);
    return text;
}

template <typename F>
void measure(const char* label, size_t bytes_per_call, F call) {
    using Clock = std::chrono::steady_clock;
    volatile uintptr_t sink = 0;
    int calls = 0;
    const auto start = Clock::now();
    double seconds = 0;
    do {
        sink = sink + call();
        ++calls;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.5);
    const double mb_per_s = static_cast<double>(bytes_per_call) * calls / seconds / 1e6;
    std::printf("%-44s %9.0f MB/s  (%d calls)\n", label, mb_per_s, calls);
}

}  // namespace

int main() {
    const std::string built = make_text(kTextBytes);
    // The text lives in a heap block of the module's own heap, as a file read
    // for a script does.
    auto* text = static_cast<char*>(heap_alloc(built.size() + 1));
    if (text == nullptr) return 1;
    std::memcpy(text, built.c_str(), built.size() + 1);
    auto* copy = static_cast<char*>(heap_alloc(built.size() + 1));
    if (copy == nullptr) return 1;
    std::memcpy(copy, text, built.size() + 1);
    // The same text one byte further on, so the two strings differ in phase.
    auto* shifted = static_cast<char*>(heap_alloc(built.size() + 2));
    if (shifted == nullptr) return 1;
    std::memcpy(shifted + 1, text, built.size() + 1);
    const size_t n = built.size();

    std::printf("runtime builtins over %zu bytes of Shift-JIS-like text\n", n);
    measure("strstr (absent ASCII needle)", n, [&] { return (uintptr_t)rt_strstr(text, "zq!"); });
    measure("strstr (absent needle, common first byte)", n,
            [&] { return (uintptr_t)rt_strstr(text, "\x82\xA0\x82\xA0\x82\xA0"); });
    measure("stristr (absent needle)", n, [&] { return (uintptr_t)rt_stristr(text, "Zq!"); });
    measure("jstrnchr (absent ASCII char, no bound)", n,
            [&] { return (uintptr_t)rt_jstrnchr(text, '|', 0xFFFFFFFFu); });
    measure("jstrnchr (absent double-byte char)", n,
            [&] { return (uintptr_t)rt_jstrnchr(text, 0x82 + 256 * 0xFD, 0xFFFFFFFFu); });
    measure("jstrncspn (set \"|\")", n,
            [&] { return (uintptr_t)rt_jstrncspn(text, "|", 0xFFFFFFFFu); });
    measure("jstrncspn (set \"|\\t\" + double-byte char)", n,
            [&] { return (uintptr_t)rt_jstrncspn(text, "|\t\x82\xFD", 0xFFFFFFFFu); });
    measure("strncmp (equal texts, same alignment)", n,
            [&] { return (uintptr_t)rt_strncmp(text, copy, 0xFFFFFFFFu); });
    measure("strncmp (equal texts, phases differ)", n,
            [&] { return (uintptr_t)rt_strncmp(text, shifted + 1, 0xFFFFFFFFu); });
    measure("strnicmp (equal texts)", n,
            [&] { return (uintptr_t)rt_strnicmp(text, copy, 0xFFFFFFFFu); });

    heap_free(shifted);
    heap_free(copy);
    heap_free(text);
    return 0;
}
