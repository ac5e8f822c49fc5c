#pragma once
// Sample data in the shape of the host's files, for the benchmarks: a text
// table and a brace-format definition file of Japanese sentences (Shift-JIS),
// as the default script selects and rewrites them.

#include <string>

namespace sample_text {

const char* const kSentences[] = {
    // Shift-JIS, written as bytes so the source stays plain ASCII.
    // 我が軍は北の国境に兵を集めている。
    "\x89\xE4\x82\xAA\x8CR\x82\xCD\x96k\x82\xCC\x8D\x91\x8B\xAB\x82\xC9\x95\xBA\x82\xF0\x8FW\x82"
    "\xDF\x82\xC4\x82\xA2\x82\xE9\x81"
    "B",
    // 弓兵は城壁の上から攻撃すると、命中率+10%のボーナスを得る。
    "\x8B|"
    "\x95\xBA\x82\xCD\x8F\xE9\x95\xC7\x82\xCC\x8F\xE3\x82\xA9\x82\xE7\x8DU\x8C\x82\x82\xB7\x82\xE9"
    "\x82\xC6\x81"
    "A\x96\xBD\x92\x86\x97\xA6+10%\x82\xCC\x83{\x81[\x83i\x83X\x82\xF0\x93\xBE\x82\xE9\x81"
    "B",
    // 兵糧が尽きかけています。早急に補給を送ってください。
    "\x95\xBA\x97\xC6\x82\xAA\x90s\x82\xAB\x82\xA9\x82\xAF\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81"
    "B\x91\x81\x8B}"
    "\x82\xC9\x95\xE2\x8B\x8B\x82\xF0\x91\x97\x82\xC1\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81"
    "B",
    // The quick brown fox jumps over the lazy dog.
    "The quick brown fox jumps over the lazy dog.",
    // 「殿、敵の使者が%d人で和睦を求めております」
    "\x81u\x93"
    "a\x81"
    "A\x93G\x82\xCC\x8Eg\x8E\xD2\x82\xAA%d\x90l\x82\xC5\x98"
    "a\x96r\x82\xF0\x8B\x81\x82\xDF\x82\xC4\x82\xA8\x82\xE8\x82\xDC\x82\xB7\x81v",
    // この技術を研究すると、農地の収穫が15%増加します。
    "\x82\xB1\x82\xCC\x8BZ\x8Fp\x82\xF0\x8C\xA4\x8B\x86\x82\xB7\x82\xE9\x82\xC6\x81"
    "A\x94_\x92n\x82\xCC\x8E\xFB\x8An\x82\xAA"
    "15%\x91\x9D\x89\xC1\x82\xB5\x82\xDC\x82\xB7\x81"
    "B",
    // ｾｰﾌﾞしました。
    "\xBE\xB0\xCC\xDE\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B",
    // 敵の城門が破られた。\n全軍、突撃せよ！
    "\x93G\x82\xCC\x8F\xE9\x96\xE5\x82\xAA\x94j\x82\xE7\x82\xEA\x82\xBD\x81"
    "B\\n\x91S\x8CR\x81"
    "A\x93\xCB\x8C\x82\x82\xB9\x82\xE6\x81I",
};
constexpr size_t kSentenceCount = sizeof kSentences / sizeof kSentences[0];

// Text table lines "KEY_n;<two sentences>;x" with CRLF and a comment line
// every 50 lines, at least `bytes` long. `first` numbers the first line.
inline std::string table(size_t bytes, unsigned first = 0) {
    std::string s;
    for (unsigned n = first; s.size() < bytes; ++n) {
        if (n % 50 == 0) s += "# section " + std::to_string(n / 50) + "\r\n";
        s += "KEY_" + std::to_string(n) + ";" + kSentences[n % kSentenceCount] +
             kSentences[(n * 7 + 3) % kSentenceCount] + ";x\r\n";
    }
    return s;
}

// Unit blocks with a name, a description, a cost and a tag list, with CRLF,
// tab indentation and comments, at least `bytes` long.
inline std::string braces(size_t bytes, unsigned first = 0) {
    std::string s;
    for (unsigned n = first; s.size() < bytes; ++n) {
        s += "# unit " + std::to_string(n) + "\r\nunit_" + std::to_string(n) +
             " = {\r\n\tname = \"" + kSentences[n % kSentenceCount] + "\"\r\n\tdesc = \"" +
             kSentences[(n + 1) % kSentenceCount] + kSentences[(n + 2) % kSentenceCount] +
             "\"\r\n\tcost = " + std::to_string(n % 300) + "\r\n\ttags = { \"" +
             kSentences[(n + 3) % kSentenceCount] + "\" infantry }\r\n}\r\n";
    }
    return s;
}

}  // namespace sample_text
