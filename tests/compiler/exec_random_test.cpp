// Random programs, compiled plain and confined, must give the same results.
// The programs stay inside the rules a confined script keeps: memory only
// through a block of their own from malloc, calls only among their own
// functions, every variable set before it is read, loops bounded.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "compiler/exec_fixtures/compiled_script.h"

namespace {

class ProgramMaker {
  public:
    explicit ProgramMaker(uint32_t seed) : state_(seed * 2654435761u + 1) {}

    std::string program() {
        std::string text = "int g0, g1;\n";
        text += function("f0", 0);
        text += function("f1", 1);
        text += function("run", 2);
        return text;
    }

  private:
    uint32_t next(uint32_t n) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % n;
    }

    // level 0 calls nothing, level 1 calls f0, level 2 (run) calls both and
    // owns the memory block `buf`.
    std::string function(const char* name, int level) {
        level_ = level;
        std::string text = std::string(name) + "(a, b)\n{\n    int x, y, i0, i1, i2, buf;\n";
        text += "    x = 0; y = 0; i0 = 0; i1 = 0; i2 = 0; buf = 0;\n";
        if (level == 2) text += "    buf = malloc(64);\n    if (!buf) return -1;\n";
        const int count = 1 + static_cast<int>(next(5));
        for (int k = 0; k < count; ++k) text += statement(0, 1);
        if (level != 2) return text + "    return " + expression(3) + ";\n}\n";
        // The block is read for the result before it is given back.
        text += "    y = y + *(int*)(buf + 8) + *(char*)(buf + 3);\n";
        return text + "    x = " + expression(3) + ";\n    free(buf);\n    return x + y;\n}\n";
    }

    std::string indent(int depth) { return std::string(4 * (depth + 1), ' '); }

    std::string statement(int loops, int depth) {
        const std::string in = indent(depth);
        switch (next(depth < 3 ? 7 : 4)) {
            case 0:
                return in + "x = " + expression(3) + ";\n";
            case 1:
                return in + "y = " + expression(3) + ";\n";
            case 2:
                return in + (next(2) ? "g0" : "g1") + " = " + expression(2) + ";\n";
            case 3:
                if (level_ == 2) {
                    if (next(2))
                        return in + "*(int*)(buf + ((" + expression(2) +
                               ") & 15) * 4) = " + expression(2) + ";\n";
                    return in + "*(char*)(buf + ((" + expression(2) +
                           ") & 63)) = " + expression(2) + ";\n";
                }
                return in + "x = x + 1;\n";
            case 4:
                return in + "if (" + expression(2) + ")\n" + block(loops, depth) + in + "else\n" +
                       block(loops, depth);
            case 5: {
                if (loops >= 3) return in + "y = y ^ 5;\n";
                const std::string i = "i" + std::to_string(loops);
                std::string body = block(loops + 1, depth);
                if (next(3) == 0) {
                    // A conditional break before the body.
                    body = in + "{\n" + indent(depth + 1) + "if (" + expression(1) + ") break;\n" +
                           body + in + "}\n";
                }
                return in + "for (" + i + " = 0; " + i + " < " + std::to_string(next(6)) + "; " +
                       i + "++)\n" + body;
            }
            default:
                return in + "x = x + " + expression(2) + ";\n";
        }
    }

    std::string block(int loops, int depth) {
        std::string text = indent(depth) + "{\n";
        const int count = 1 + static_cast<int>(next(3));
        for (int k = 0; k < count; ++k) text += statement(loops, depth + 1);
        return text + indent(depth) + "}\n";
    }

    std::string leaf() {
        switch (next(level_ == 2 ? 9 : 7)) {
            case 0:
                return "a";
            case 1:
                return "b";
            case 2:
                return "x";
            case 3:
                return "y";
            case 4:
                return next(2) ? "g0" : "g1";
            case 5:
                return "i" + std::to_string(next(3));
            case 6:
                return std::to_string(static_cast<int>(next(200)) - 50);
            case 7:
                return "*(int*)(buf + ((" + leaf() + ") & 15) * 4)";
            default:
                return "*(char*)(buf + ((" + leaf() + ") & 63))";
        }
    }

    std::string expression(int depth) {
        if (depth == 0 || next(4) == 0) return leaf();
        const std::string l = expression(depth - 1);
        static const char* const kBinary[] = {"+",  "-", "*",  "&",  "|",  "^",  "<",
                                              "<=", ">", ">=", "==", "!=", "&&", "||"};
        switch (next(8)) {
            case 0:
                return "(-(" + l + "))";
            case 1:
                return "(~(" + l + "))";
            case 2:
                return "(!(" + l + "))";
            case 3:
                return "(" + l + (next(2) ? " << (" : " >> (") + expression(depth - 1) + " & 31))";
            case 4:
                return "(" + l + (next(2) ? " / " : " % ") + std::to_string(1 + next(9)) + ")";
            case 5:
                if (level_ >= 1)
                    return std::string(level_ == 2 && next(2) ? "f1(" : "f0(") + l + ", " +
                           expression(depth - 1) + ")";
                return "(" + l + " + 1)";
            default:
                return "(" + l + " " + kBinary[next(14)] + " " + expression(depth - 1) + ")";
        }
    }

    uint32_t state_;
    int level_ = 0;
};

TEST(RandomPrograms, GiveTheSameResultsConfinedAsPlain) {
    const uint32_t kArguments[][2] = {{0, 0}, {7, 0xFFFFFFFDu}, {0x7FFFFFFFu, 12345}};
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const std::string source = ProgramMaker(seed).program();
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + source);
        CompiledScript plain(source.c_str());
        CompiledScript confined(source.c_str(), 65536, true);
        ASSERT_TRUE(plain.accepted());
        ASSERT_TRUE(confined.accepted());
        for (const auto& args : kArguments) {
            const int32_t expected = plain.call("run", args[0], args[1]);
            EXPECT_EQ(confined.call("run", args[0], args[1]), expected)
                << "run(" << args[0] << ", " << args[1] << ")";
        }
    }
}

}  // namespace
