// The emitters on their own, on a fresh code area: opcode words, the three
// addressing forms, jump chains.

#include "compiler/emitter.h"

#include <gtest/gtest.h>

#include <vector>

#include "compiler/work_areas.h"
#include "compiler_test_support.h"

using compiler_test::parse_hex;
using compiler_test::same_bytes;

namespace {

class Emitter : public ::testing::Test {
  protected:
    void SetUp() override {
        owner.prepare(test_support::fake_builtins(), 4096);
        ASSERT_TRUE(start_state(s, &owner, "", 0));
    }
    void TearDown() override {
        finish_state(s);
        owner.release();
    }
    std::vector<uint8_t> emitted() const {
        return std::vector<uint8_t>(s.code.bytes + kCodeStart, s.code.bytes + s.code.pos);
    }
    ScriptCompiler owner;
    CompilerState s{};
};

TEST_F(Emitter, OpcodeWords) {
    struct Row {
        uint32_t word;
        const char* bytes;
    };
    const Row rows[] = {{0, ""},
                        {0x0100, "00 01"},
                        {0xFF, "FF"},
                        {0xE58955, "55 89 E5"},
                        {0xF9F79991, "91 99 F7 F9"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        s.code.pos = kCodeStart;
        emit(s, row.word);
        EXPECT_TRUE(same_bytes(parse_hex(row.bytes, kCodeStart), emitted(), kCodeStart));
    }
}

TEST_F(Emitter, FixedForms) {
    emit_load_const(s, 0x12345678);
    emit_branch(s, 1, 0);
    emit_branch(s, 0, 0);
    emit_compare(s, 0x0C);
    EXPECT_TRUE(
        same_bytes(parse_hex("B8 78 56 34 12 85 C0 0F 85 00 00 00 00 85 C0 0F 84 00 00 00 00 "
                             "39 C1 B8 00 00 00 00 0F 9C C0",
                             kCodeStart),
                   emitted(), kCodeStart));
}

TEST_F(Emitter, AddressingByKind) {
    // The class follows the kind of the name, whatever the value: a frame
    // offset of 600, a global at data offset 8, a function at code offset 14.
    struct Row {
        AccessForm access;
        SlotKind kind;
        int32_t value;
        const char* bytes;
    };
    const Row rows[] = {
        {kAccessLoad, kSlotLocal, -4, "8B 85 FC FF FF FF"},
        {kAccessLoad, kSlotParameter, 600, "8B 85 58 02 00 00"},
        {kAccessStore, kSlotGlobal, 8, "BASE 89 83 08 00 00 00"},
        {kAccessAddress, kSlotGlobal, 0, "BASE 8D 83 00 00 00 00"},
        {kAccessAddress, kSlotFunction, 14, "BASE 8D 82 05 00 00 00"},
        {kAccessAdd, kSlotParameter, 8, "83 85 08 00 00 00"},
        {kAccessAdd, kSlotGlobal, 4, "BASE 83 83 04 00 00 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        s.code.pos = kCodeStart;
        emit_var_access(s, row.access, row.kind, row.value);
        EXPECT_TRUE(same_bytes(parse_hex(row.bytes, kCodeStart), emitted(), kCodeStart));
    }
}

TEST_F(Emitter, Chains) {
    patch_chain(s, 0);  // no chain: nothing happens
    EXPECT_EQ(s.code.pos, kCodeStart);
    // A jump resolved to right after its own field gets displacement 0.
    uint32_t head = emit_jump(s, 0);
    patch_chain(s, head);
    // Three fields in one chain, from a jump and two branches, all to one target.
    head = emit_jump(s, 0);
    head = emit_branch(s, 0, head);
    head = emit_branch(s, 1, head);
    emit_load_const(s, 7);
    patch_chain(s, head);
    // A backward jump and one that skips the next 5-byte instruction.
    emit_jump_back(s, kCodeStart);
    emit_jump(s, 5);
    EXPECT_FALSE(s.diag.failed) << s.diag.text;
    EXPECT_TRUE(
        same_bytes(parse_hex("E9 00 00 00 00 "
                             "E9 15 00 00 00 85 C0 0F 84 0D 00 00 00 85 C0 0F 85 05 00 00 00 "
                             "B8 07 00 00 00 E9 DC FF FF FF E9 05 00 00 00",
                             kCodeStart),
                   emitted(), kCodeStart));
}

TEST_F(Emitter, BrokenChainIsReportedNotWritten) {
    emit_jump(s, 0);
    const std::vector<uint8_t> before = emitted();
    patch_chain(s, 3);  // inside the head, not a field
    EXPECT_TRUE(s.diag.failed);
    EXPECT_EQ(emitted(), before);
}

TEST_F(Emitter, FullAreaIsReportedNotWritten) {
    s.code.pos = 4096 - 3;
    emit_load_const(s, 1);  // five bytes do not fit in three
    EXPECT_TRUE(s.diag.failed);
    EXPECT_EQ(s.code.pos, 4096u - 3);
}

}  // namespace
