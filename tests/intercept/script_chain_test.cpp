// The chain of scripts on its own: three compiled scripts, each choosing what
// to do from the host path, run over one file in every combination of what a
// step can do; the served bytes are checked against the steps applied in
// order, and every content against its maker's Destroy.
#include "intercept/script_chain.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "compiler/script_faults.h"
#include "runtime/builtins.h"
#include "temp_tree.h"

namespace {

// Link K reads its instruction from the host path's character K:
// 'a' appends its tag, 'i' rewrites its input in place (first byte '#'),
// 'n' gives no content, 'f' faults in its modify function, 'c' faults in
// IsModTextFile, anything else chooses nothing.
std::string link_script(int k) {
    const std::string tag = "<" + std::to_string(k) + ">";
    return R"(
Destroy(buf)
{
    if (buf) free(buf);
}

mod_Add(p, size, pje, path)
{
    int o;
    o = malloc(size + 3);
    if (!o) return 0;
    memcpy(o, p, size);
    memcpy(o + size, ")" +
           tag + R"(", 3);
    *(int*)pje = o + size + 3;
    return o;
}

mod_InPlace(p, size, pje, path)
{
    *(char*)p = 35;
    *(int*)pje = p + size;
    return p;
}

mod_Nothing(p, size, pje, path)
{
    return 0;
}

mod_Fault(p, size, pje, path)
{
    *(int*)0 = 1;
    return 0;
}

IsModTextFile(path)
{
    int c;
    c = *(char*)(path + )" +
           std::to_string(k) + R"();
    if (c == 99) *(int*)0 = 1;
    if (c == 97) return &mod_Add;
    if (c == 105) return &mod_InPlace;
    if (c == 110) return &mod_Nothing;
    if (c == 102) return &mod_Fault;
    return 0;
}
)";
}

// What one link's script was asked to do and did.
struct LinkRecord {
    ScriptCompiler compiler{};
    std::vector<uintptr_t> made;       // every content its modify function gave
    std::vector<uintptr_t> destroyed;  // every Destroy argument
    bool slack_was_zero = true;        // the 10 bytes after each input were 0
};

bool recorded_call(void* context, const char* entry, uintptr_t function, const uint32_t* args,
                   int count, uint32_t* result, ScriptFault* fault) {
    LinkRecord& link = *static_cast<LinkRecord*>(context);
    if (count == 4) {
        const uint8_t* after = reinterpret_cast<const uint8_t*>(args[0]) + args[1];
        for (int i = 0; i < 10; ++i) link.slack_was_zero = link.slack_was_zero && after[i] == 0;
    }
    if (std::strcmp(entry, "Destroy") == 0) link.destroyed.push_back(args[0]);
    if (!call_contained(&link.compiler, function, args, count, result, fault)) return false;
    if (count == 4 && *result != 0) link.made.push_back(*result);
    return true;
}

// The content after the steps the host path asks for, applied in order.
std::string expected_content(const std::string& file, const std::string& path, int links) {
    std::string content = file;
    for (int k = 0; k < links; ++k) {
        if (path[k] == 'a') content += "<" + std::to_string(k) + ">";
        if (path[k] == 'i' && !content.empty()) content[0] = '#';
    }
    return content;
}

class ScriptChainTest : public ::testing::Test {
  protected:
    static constexpr int kLinks = 3;

    void SetUp() override {
        ASSERT_TRUE(start_containing_script_faults());
        for (int k = 0; k < kLinks; ++k) {
            LinkRecord& link = records_[k];
            link.compiler.prepare(kBuiltinTable, 0x10000);
            const std::string source = link_script(k);
            ASSERT_TRUE(link.compiler.compile(source.data(), static_cast<uint32_t>(source.size())))
                << link.compiler.error_message() << " at line " << link.compiler.error_line();
            ASSERT_EQ(link.compiler.undefined_names[0], nullptr);
            links_[k] = ChainLink{{recorded_call, &link, &link.compiler}, nullptr};
        }
        tree_.file("table.csv", "base");
    }
    void TearDown() override {
        stop_containing_script_faults();
        for (LinkRecord& link : records_) link.compiler.release();
    }

    HANDLE open_table() {
        return CreateFileA(tree_.path("table.csv").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    }

    LinkRecord records_[kLinks];
    ChainLink links_[kLinks];
    TempTree tree_;
};

TEST_F(ScriptChainTest, EveryCombinationOfStepsGivesTheStepsAppliedInOrder) {
    const char kinds[] = {'a', 'i', 'n', 'f', 'c', '-'};
    for (char k0 : kinds) {
        for (char k1 : kinds) {
            for (char k2 : kinds) {
                const std::string path = std::string{k0, k1, k2} + ".csv";
                SCOPED_TRACE(path);
                for (LinkRecord& link : records_) {
                    link.made.clear();
                    link.destroyed.clear();
                }
                const HANDLE file = open_table();
                ASSERT_NE(file, INVALID_HANDLE_VALUE);
                ChainStep steps[kLinks];
                ChainServed served = ask_chain(links_, kLinks, path.c_str(), steps);
                const int chosen =
                    static_cast<int>(std::count_if(path.begin(), path.begin() + kLinks, [](char c) {
                        return c == 'a' || c == 'i' || c == 'n' || c == 'f';
                    }));
                EXPECT_EQ(served.chosen, chosen);
                rewrite_through_chain(links_, file, path.c_str(), &served);
                CloseHandle(file);

                const std::string expected = expected_content("base", path, kLinks);
                const bool any_content =
                    path.substr(0, kLinks).find_first_of("ai") != std::string::npos;
                if (chosen == 0) {
                    EXPECT_EQ(served.outcome, ServeOutcome::kNotChosen);
                } else if (!any_content) {
                    EXPECT_EQ(served.outcome, ServeOutcome::kNoContent);
                } else {
                    ASSERT_EQ(served.outcome, ServeOutcome::kRewritten);
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(served.content),
                                          served.content_size),
                              expected);
                    const int last = static_cast<int>(path.substr(0, kLinks).find_last_of("ai"));
                    EXPECT_EQ(served.owner, last);
                }
                uint32_t bytes = 4;
                for (int k = 0; k < kLinks; ++k) {
                    const ChainStep& step = steps[k];
                    switch (path[k]) {
                        case 'a':
                            EXPECT_EQ(step.outcome, ServeOutcome::kRewritten);
                            EXPECT_EQ(step.bytes_in, bytes);
                            EXPECT_EQ(step.bytes_out, bytes + 3);
                            bytes += 3;
                            break;
                        case 'i':
                            EXPECT_EQ(step.outcome, ServeOutcome::kRewritten);
                            EXPECT_EQ(step.bytes_out, bytes);
                            break;
                        case 'n':
                            EXPECT_EQ(step.outcome, ServeOutcome::kNoContent);
                            EXPECT_EQ(step.bytes_in, bytes);
                            break;
                        case 'f':
                        case 'c':
                            EXPECT_EQ(step.outcome, ServeOutcome::kFaulted);
                            EXPECT_STREQ(step.faulted_entry,
                                         path[k] == 'c' ? "IsModTextFile" : "the modify function");
                            break;
                        default:
                            EXPECT_EQ(step.outcome, ServeOutcome::kNotChosen);
                    }
                }
                finish_chain(links_, &served, false);
                for (int k = 0; k < kLinks; ++k) {
                    std::vector<uintptr_t> made = records_[k].made;
                    std::vector<uintptr_t> destroyed = records_[k].destroyed;
                    std::sort(made.begin(), made.end());
                    std::sort(destroyed.begin(), destroyed.end());
                    EXPECT_EQ(destroyed, made) << "link " << k;
                    EXPECT_TRUE(records_[k].slack_was_zero) << "link " << k;
                }
            }
        }
    }
}

TEST_F(ScriptChainTest, AKeptContentGoesToNoDestroyAndTheOthersToTheirMakers) {
    const HANDLE file = open_table();
    ChainStep steps[kLinks];
    ChainServed served = ask_chain(links_, kLinks, "aai.csv", steps);
    rewrite_through_chain(links_, file, "aai.csv", &served);
    CloseHandle(file);
    ASSERT_EQ(served.outcome, ServeOutcome::kRewritten);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(served.content), served.content_size),
              "#ase<0><1>");
    EXPECT_EQ(served.owner, 2);
    uint8_t* const kept = served.content;
    finish_chain(links_, &served, true);
    EXPECT_EQ(records_[0].destroyed, records_[0].made);
    EXPECT_EQ(records_[1].destroyed, records_[1].made);
    EXPECT_TRUE(records_[2].destroyed.empty());
    ScriptFault fault;
    EXPECT_TRUE(destroy_content(links_[2].call, kept, &fault));
    EXPECT_EQ(records_[2].destroyed, records_[2].made);
}

TEST_F(ScriptChainTest, AnAskedChainReadsNothingAndHoldsNothing) {
    ChainStep steps[kLinks];
    ChainServed served = ask_chain(links_, kLinks, "-a-.csv", steps);
    EXPECT_EQ(served.outcome, ServeOutcome::kOnlyAsked);
    EXPECT_EQ(steps[1].outcome, ServeOutcome::kOnlyAsked);
    EXPECT_EQ(served.read, nullptr);
    finish_chain(links_, &served, false);
    for (const LinkRecord& link : records_) EXPECT_TRUE(link.destroyed.empty());
}

}  // namespace
