// No content can make a rewrite write past its output buffer. While these
// tests run, every heap block is served at the very end of its own pages with
// a no-access page right after it, so one byte written (or read) too far
// faults at once; the input block, too, holds just the content and the one
// zero byte the caller guarantees.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/heap.h"
#include "script/reference_rewrite.h"
#include "script/script_harness.h"

namespace {

// Names the case in hand when a guard page is hit: the process dies there,
// before the test framework can say which case it was.
const char* g_current_case = "";

LONG CALLBACK report_fault(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        std::fprintf(stderr, "access violation at %p during '%s': past a guarded block?\n",
                     reinterpret_cast<void*>(info->ExceptionRecord->ExceptionInformation[1]),
                     g_current_case);
        std::fflush(stderr);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

class GuardedHeap {
  public:
    GuardedHeap() {
        handler_ = AddVectoredExceptionHandler(1, report_fault);
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        hooks_ = {alloc, resize, release, this, nullptr};
        set_heap_hooks(&hooks_);
    }
    ~GuardedHeap() {
        set_heap_hooks(nullptr);
        for (auto& block : blocks_) VirtualFree(block.second.region, 0, MEM_RELEASE);
        if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
    }
    GuardedHeap(const GuardedHeap&) = delete;
    GuardedHeap& operator=(const GuardedHeap&) = delete;

    // The size the block at `p` was taken with, 0 if none.
    size_t size_of(uintptr_t p) const {
        auto it = blocks_.find(p);
        return it == blocks_.end() ? 0 : it->second.size;
    }
    size_t largest() const { return largest_; }

  private:
    struct Block {
        void* region;
        size_t size;
    };

    static void* alloc(size_t size, bool, void* context) {
        GuardedHeap* self = static_cast<GuardedHeap*>(context);
        size_t data = (size + self->page_ - 1) / self->page_ * self->page_;
        if (data == 0) data = self->page_;
        char* region = static_cast<char*>(
            VirtualAlloc(nullptr, data + self->page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (region == nullptr) return nullptr;
        DWORD old;
        VirtualProtect(region + data, self->page_, PAGE_NOACCESS, &old);
        char* block = region + data - size;  // VirtualAlloc'd pages are zero
        self->blocks_[reinterpret_cast<uintptr_t>(block)] = {region, size};
        if (size > self->largest_) self->largest_ = size;
        return block;
    }
    static void* resize(void* block, size_t size, void* context) {
        GuardedHeap* self = static_cast<GuardedHeap*>(context);
        size_t old = self->size_of(reinterpret_cast<uintptr_t>(block));
        void* fresh = alloc(size, false, context);
        if (fresh != nullptr && block != nullptr)
            std::memcpy(fresh, block, old < size ? old : size);
        if (fresh != nullptr) release(block, context);
        return fresh;
    }
    static bool release(void* block, void* context) {
        GuardedHeap* self = static_cast<GuardedHeap*>(context);
        auto it = self->blocks_.find(reinterpret_cast<uintptr_t>(block));
        if (it == self->blocks_.end()) return false;
        VirtualFree(it->second.region, 0, MEM_RELEASE);
        self->blocks_.erase(it);
        return true;
    }

    HeapHooks hooks_;
    void* handler_ = nullptr;
    size_t page_ = 4096;
    size_t largest_ = 0;
    std::map<uintptr_t, Block> blocks_;
};

struct Outcome {
    bool made = false;
    size_t buffer_size = 0;
    std::string text;
};

// One modify call with guarded blocks; checks that the end lies in the block.
Outcome rewrite_guarded(const char* function, const std::string& content) {
    DefaultScript& script = DefaultScript::instance();
    uintptr_t modify = script.function(function);
    Outcome outcome;
    GuardedHeap heap;
    // Exactly the content and one zero byte, against the guard page.
    char* input = static_cast<char*>(heap_alloc_zeroed(content.size() + 1));
    if (input == nullptr) {
        ADD_FAILURE() << "no input block";
        return outcome;
    }
    std::memcpy(input, content.data(), content.size());
    uint32_t end = 0;
    uint32_t buffer = script.call(modify, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input)),
                                  static_cast<uint32_t>(content.size()),
                                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&end)), 0);
    heap_free(input);
    if (buffer == 0) return outcome;
    outcome.made = true;
    outcome.buffer_size = heap.size_of(buffer);
    EXPECT_GE(end, buffer);
    EXPECT_LT(end - buffer, outcome.buffer_size) << "the terminator must lie inside the block";
    if (end >= buffer && end - buffer < outcome.buffer_size) {
        const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(buffer));
        outcome.text.assign(text, end - buffer);
        EXPECT_EQ(text[end - buffer], '\0');
    }
    script.call(script.function("Destroy"), buffer);
    return outcome;
}

struct Generator {
    uint32_t state;
    uint32_t next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    std::string pick(const std::vector<std::string>& pieces, int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += pieces[next() % pieces.size()];
        return s;
    }
};

void check_all(const std::string& content, const char* context) {
    g_current_case = context;
    Outcome table = rewrite_guarded("mod_CSV2", content);
    ASSERT_TRUE(table.made) << context;
    EXPECT_EQ(table.text, reference::rewrite_table(content, 1)) << context;
    Outcome table3 = rewrite_guarded("mod_CSV3", content);
    ASSERT_TRUE(table3.made) << context;
    EXPECT_EQ(table3.text, reference::rewrite_table(content, 2)) << context;
    Outcome braces = rewrite_guarded("mod_Text", content);
    ASSERT_TRUE(braces.made) << context;
    EXPECT_EQ(braces.text, reference::rewrite_braces(content)) << context;
}

TEST(HostileInput, TinyFiles) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    // Every file of 0 to 2 bytes over an alphabet of the bytes that matter,
    // and a sample of 3-byte ones.
    const std::string alphabet =
        std::string("\n\r ;#%{}=\"a\\\x82\xA7\xFF", 16) + std::string(1, '\0');
    check_all("", "empty");
    for (char a : alphabet) {
        check_all(std::string(1, a), "1 byte");
        for (char b : alphabet) {
            check_all(std::string(1, a) + b, "2 bytes");
            for (char c : {'\n', ';', '"', '\x82'}) check_all(std::string(1, a) + b + c, "3 bytes");
        }
    }
}

TEST(HostileInput, GrowingContent) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    const struct {
        const char* context;
        std::string content;
    } cases[] = {
        // Each LF between one-byte items gains a space: 2 * size bytes, the
        // most any rule gives.
        {"LF-only brace file of one-byte lines",
         [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "a\n";
             return s;
         }()},
        {"newlines only", std::string(4096, '\n')},
        {"LF-only brace lines with =",
         [] {
             std::string s;
             for (int i = 0; i < 3000; ++i) s += "a\n=\nb\n";
             return s;
         }()},
        // A % run of two bytes brings the word end 3 bytes nearer: a marker
        // every 5 bytes.
        {"dense % runs in a table",
         [] {
             std::string s;
             for (int i = 0; i < 500; ++i) s += "K;%a%aX%a%aY%a%aZ%a%aW;\n";
             return s;
         }()},
        {"dense % runs in a string",
         [] {
             std::string s = "x \"\x82\xA0";
             for (int i = 0; i < 2000; ++i) s += "%a%aX";
             return s + "\"";
         }()},
        {"8-byte columns, each gets a marker",
         [] {
             std::string s;
             for (int i = 0; i < 1000; ++i) s += "K;abcdefgh;\n";
             return s;
         }()},
        {"a lead byte at the very end", "K;abcdefghij\x82"},
        {"a lead byte at the end of a column", "K;abcdefghij\x82;x\n"},
        {"a lead byte at the end of a string",
         "x \"\x82\xA0\x61\x62\x63\x64\x65\x66\x67\x68\x82\"\n"},
        {"a lead byte before the end", "x \"\x82"},
    };
    for (const auto& c : cases) check_all(c.content, c.context);
}

TEST(HostileInput, RandomContent) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    Generator gen{2024};
    const std::vector<std::string> pieces = {"\n",         "\r\n",
                                             " ",          "\t",
                                             ";",          "#",
                                             "%",          "%1",
                                             "{",          "}",
                                             "=",          "\"",
                                             "a",          "desc",
                                             "K",          "\\n",
                                             "\xA7",       "\x82\xA0",
                                             "\x81\x42",   "\x82",
                                             "\xFF",       std::string(1, '\0'),
                                             "abcdefghij", "\x88\x9F\x88\xA0\x88\xA1"};
    for (int round = 0; round < 400; ++round) {
        std::string content = gen.pick(pieces, static_cast<int>(gen.next() % 60));
        check_all(content, "structured random");
    }
    for (int round = 0; round < 200; ++round) {
        std::string content;
        size_t n = gen.next() % 200;
        for (size_t i = 0; i < n; ++i) content += static_cast<char>(gen.next() & 0xFF);
        check_all(content, "random bytes");
    }
}

// A sweep of the sizes that ended up short before: the buffer taken is always
// 2 * size + 1, whatever comes out.
TEST(HostileInput, BufferIsTwiceTheSizePlusOne) {
    ASSERT_EQ(DefaultScript::instance().problem(), "");
    for (size_t n : {0u, 1u, 2u, 3u, 4u, 100u}) {
        std::string content(n, 'a');
        for (const char* f : {"mod_CSV2", "mod_Text"}) {
            Outcome outcome = rewrite_guarded(f, content);
            ASSERT_TRUE(outcome.made);
            EXPECT_EQ(outcome.buffer_size, 2 * n + 1) << f << " " << n;
        }
    }
}

}  // namespace
