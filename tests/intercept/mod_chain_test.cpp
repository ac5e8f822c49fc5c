// The module's file calls through a chain of mods' scripts and the module's
// own, in this process: every content a script made goes to that script's
// Destroy exactly once, whether a later script replaced it, the table served
// it until its close, the rewrite cache kept it, or the table's end let it go.
// The scripts count what they make and destroy in environment variables, so
// they are compiled as the module compiles its own script.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/script_compiler.h"
#include "intercept/file_table.h"
#include "intercept/intercept.h"
#include "runtime/builtins.h"
#include "temp_tree.h"
#include "virtual_file_reads.h"

namespace {

// A script tagged `tag` that chooses every file whose name holds the letter
// `chooses` and appends its tag, or with `in_place` marks the first byte '#' in
// its input block; it counts each content in MADE_<tag> and each Destroy in
// DESTROYED_<tag>.
std::string counting_script(const std::string& tag, const std::string& chooses, bool in_place) {
    const std::string made = in_place ? R"(
    *(char*)p = 35;
    *(int*)pje = p + size;
    o = p;)"
                                      : R"(
    o = malloc(size + 1);
    if (!o) return 0;
    memcpy(o, p, size);
    *(char*)(o + size) = )" + std::to_string(tag[0]) +
                                            R"(;
    *(int*)pje = o + size + 1;)";
    return R"(
bump(name)
{
    int v;
    v = malloc(64);
    if (!GetEnvironmentVariableA(name, v, 60)) *(char*)v = 0;
    lstrcatA(v, "x");
    SetEnvironmentVariableA(name, v);
    free(v);
    return 0;
}

Destroy(buf)
{
    if (buf) {
        bump("DESTROYED_)" +
           tag + R"(");
        free(buf);
    }
}

mod_Count(p, size, pje, path)
{
    int o;)" +
           made +
           R"(
    bump("MADE_)" +
           tag + R"(");
    return o;
}

IsModTextFile(path)
{
    int name;
    name = path + lstrlen(path);
    while (name > path && *(char*)(name - 1) != 92) name--;
    if (stristr(name, ")" +
           chooses + R"(")) return &mod_Count;
    return 0;
}
)";
}

int count_of(const std::string& name) {
    char value[128];
    const DWORD n = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
    return n < sizeof value ? static_cast<int>(n) : -1;
}

class ModChainTest : public ::testing::Test {
  protected:
    struct Script {
        std::string tag, chooses;
        bool in_place;
    };
    void compile(ScriptCompiler* compiler, const Script& script) {
        const std::string source = counting_script(script.tag, script.chooses, script.in_place);
        compiler->prepare(kBuiltinTable, 0x10000);
        ASSERT_TRUE(compiler->compile(source.data(), static_cast<uint32_t>(source.size())))
            << compiler->error_message() << " at line " << compiler->error_line();
        ASSERT_EQ(compiler->undefined_names[0], nullptr) << compiler->undefined_names[0];
        SetEnvironmentVariableA(("MADE_" + script.tag).c_str(), nullptr);
        SetEnvironmentVariableA(("DESTROYED_" + script.tag).c_str(), nullptr);
    }
    void TearDown() override {
        destroy_file_table();
        g_script_compiler = saved_;
        module_.release();
        for (ScriptCompiler& mod : mods_) mod.release();
        for (ScriptCompiler& mod : many_) mod.release();
    }
    TempTree tree;
    ScriptCompiler module_{};
    ScriptCompiler mods_[3] = {};
    ScriptCompiler many_[20] = {};
    ScriptCompiler* saved_ = nullptr;
};

TEST_F(ModChainTest, EveryContentGoesToItsMakersDestroyExactlyOnce) {
    // A file's name holds the letters of the scripts that choose it.
    const Script scripts[] = {{"A", "a", false}, {"B", "b", true}, {"C", "c", false}};
    const Script module = {"M", "m", false};
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(compile(&mods_[i], scripts[i]));
    ASSERT_NO_FATAL_FAILURE(compile(&module_, module));
    saved_ = g_script_compiler;
    g_script_compiler = &module_;
    ASSERT_TRUE(create_file_table());
    const std::string folder = tree.path();
    const ModScript in_chain[3] = {{&mods_[0], folder.c_str(), nullptr},
                                   {&mods_[1], folder.c_str(), nullptr},
                                   {&mods_[2], folder.c_str(), nullptr}};
    ASSERT_TRUE(set_mod_scripts(in_chain, 3));

    const struct {
        const char* name;
        const char* served;
    } files[] = {
        {"abcm", "#bcmACM"}, {"abm", "#bmAM"}, {"acm", "acmACM"}, {"bcm", "#cmCM"},
        {"a", "aA"},         {"b", "#"},       {"c", "cC"},       {"none", "none"},
    };
    std::vector<HANDLE> kept;
    for (int round = 0; round < 3; ++round) {
        for (const auto& file : files) {
            SCOPED_TRACE(file.name);
            tree.file(file.name, file.name);
            const HANDLE h = open_for_reading(tree.path(file.name));
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(read_first_bytes(h), file.served);
            // Some stay open until the table's end, the rest are closed now.
            if (round == 1) {
                kept.push_back(h);
            } else {
                EXPECT_TRUE(vf_CloseHandle(h));
            }
        }
    }
    EXPECT_TRUE(destroy_file_table());
    for (const char* tag : {"A", "B", "C", "M"}) {
        SCOPED_TRACE(tag);
        EXPECT_GT(count_of(std::string("MADE_") + tag), 0);
        EXPECT_EQ(count_of(std::string("DESTROYED_") + tag), count_of(std::string("MADE_") + tag));
    }
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

// More mods' scripts than the file calls keep room for on the stack: the
// links and steps of an open then come from the heap, with the same result.
TEST_F(ModChainTest, TwentyModsScriptsRunInCommandLineOrder) {
    const std::string tags = "ABCDEFGHIJKLNOPQRSTU";
    std::vector<ModScript> in_chain;
    const std::string folder = tree.path();
    for (size_t i = 0; i < tags.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(compile(&many_[i], {tags.substr(i, 1), "x", false}));
        in_chain.push_back(ModScript{&many_[i], folder.c_str(), nullptr});
    }
    ASSERT_NO_FATAL_FAILURE(compile(&module_, {"M", "x", false}));
    saved_ = g_script_compiler;
    g_script_compiler = &module_;
    ASSERT_TRUE(create_file_table());
    ASSERT_TRUE(set_mod_scripts(in_chain.data(), static_cast<int>(in_chain.size())));
    tree.file("x", "x");
    for (int open_number = 0; open_number < 2; ++open_number) {
        const HANDLE h = open_for_reading(tree.path("x"));
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(read_first_bytes(h), "x" + tags + "M");
        EXPECT_TRUE(vf_CloseHandle(h));
    }
    EXPECT_TRUE(destroy_file_table());
    for (char tag : tags + "M") {
        SCOPED_TRACE(tag);
        EXPECT_EQ(count_of(std::string("DESTROYED_") + tag), count_of(std::string("MADE_") + tag));
    }
}

}  // namespace
