// Reading a formatted line back into its format, on a table of its own: both
// presets (natively under the sanitizers).

#include "messages/message_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "J" stands for the Japanese: the tests read which entry and which texts came out.
const MessagePair kPairs[] = {
    {"%s:%d: %s", "%s:%d: J(%t)"},
    {"expected %s, found %s", "J-found(%t|%t)"},
    {"expected an expression, found '%c'", "J-expression('%c')"},
    {"';' after the condition", "J-semicolon"},
    {"the byte 0x%02X", "J-byte(%02X)"},
    {"offset %08lx in '%.*s'", "J-offset(%08lx|%.*s)"},
    {"%d%% done, %u left", "J-done(%d%%|%u)"},
    {"a \xE3\x81\x82\xE3\x81\x84 \xE3\x81\x86", "\x82\xA0\x82\xA2\x82\xA4\x82\xA6"},
};
const MessageTable kTable[] = {{kPairs, sizeof kPairs / sizeof kPairs[0]}};

std::string translated(const char* english, size_t room = 256) {
    char out[256];
    translate_message(english, kTable, 1, out, room);
    return out;
}

TEST(MessageCatalogue, EachConversionTakesItsTextAndTheMostSpecificEntryWins) {
    struct Case {
        const char* english;
        const char* japanese;
    } cases[] = {
        {"expected an expression, found '='", "J-expression('=')"},  // not "expected %s, ..."
        {"expected ';' after the condition, found 'b'", "J-found(J-semicolon|'b')"},
        {"expected ')', found the byte 0x9F", "J-found(')'|J-byte(9F))"},
        {"C:\\a:b\\x.brx:12: expected an expression, found '@'",
         "C:\\a:b\\x.brx:12: J(J-expression('@'))"},
        {"offset 0040a01f in 'f'", "J-offset(0040a01f|f)"},
        {"50% done, 7 left", "J-done(50%|7)"},
        {"-3% done, 7 left", "J-done(-3%|7)"},
        {"x.brx:3: no such message", "x.brx:3: J(no such message)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(translated(c.english), c.japanese);
    }
}

TEST(MessageCatalogue, AMismatchLeavesTheTextAsItIs) {
    for (const char* english :
         {"", "no such message", "x.brx:z: no line number", "offset 40a01f in 'f' and more",
          "-3 done, 7 left", "expected an expression"}) {
        SCOPED_TRACE(english);
        char out[64];
        EXPECT_FALSE(translate_message(english, kTable, 1, out, sizeof out));
        EXPECT_STREQ(out, english);
        EXPECT_EQ(find_message(english, kTable, 1), nullptr);
    }
}

TEST(MessageCatalogue, ACutIsTerminatedAndKeepsDoubleByteCharactersWhole) {
    const char* english = "a \xE3\x81\x82\xE3\x81\x84 \xE3\x81\x86";
    EXPECT_EQ(translated(english), "\x82\xA0\x82\xA2\x82\xA4\x82\xA6");
    for (size_t room = 1; room <= 9; ++room) {
        SCOPED_TRACE(room);
        const std::string cut = translated(english, room);
        EXPECT_EQ(cut.size(), (room - 1) / 2 * 2);
        EXPECT_EQ(std::string("\x82\xA0\x82\xA2\x82\xA4\x82\xA6").rfind(cut, 0), 0u);
    }
    char none[1] = {'x'};
    translate_message(english, kTable, 1, none, 1);
    EXPECT_EQ(none[0], '\0');
}

TEST(MessageCatalogue, SameConversionsInTheSameOrder) {
    EXPECT_TRUE(same_conversions("%s:%d: %s", "%s:%d: J(%t)"));
    EXPECT_TRUE(same_conversions("offset %08lx in '%.*s'", "J(%08lx|%.*s)"));
    EXPECT_TRUE(same_conversions("%d%% done", "J(%d%%)"));
    EXPECT_TRUE(same_conversions("no conversion", "J"));
    EXPECT_FALSE(same_conversions("%s:%d", "%d:%s"));
    EXPECT_FALSE(same_conversions("%s %s", "%s"));
    EXPECT_FALSE(same_conversions("%s", "%s %d"));
    EXPECT_FALSE(same_conversions("%s", "%q"));
}

}  // namespace
