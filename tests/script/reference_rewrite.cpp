/*
 * Works out, in plain C++, the output the tests compare the script's with. mark_span places the
 * markers in one run of text. rewrite_table finds those runs by counting ';' columns and
 * rewrite_braces by parsing names, strings and nested blocks; both pass mark_span the run and the
 * byte that ends it, and copy the rest themselves. choose stands apart and picks a rewrite from
 * the path alone.
 */
#include "script/reference_rewrite.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace reference {

const std::string kMarker = " \xff";

namespace {

unsigned byte_at(const std::string& s, size_t i) {
    // The file is always followed by a zero byte.
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
}

bool is_lead(unsigned b) {
    return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
}
bool is_blank(unsigned b) {
    return (b >= 0x09 && b <= 0x0d) || b == 0x20;
}
bool is_letter(unsigned b) {
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}
bool is_digit(unsigned b) {
    return b >= '0' && b <= '9';
}

// Characters before which no marker goes, as (first byte, second byte or 0).
bool holds_no_break(unsigned first, unsigned second) {
    static const unsigned char kAscii[] = ".,;:!)";
    static const unsigned char kWide[] = {0x42, 0x41, 0x44, 0x43, 0x47, 0x46, 0x49, 0x6a, 0x76};
    if (second == 0) return std::memchr(kAscii, static_cast<int>(first), 6) != nullptr;
    return first == 0x81 && std::memchr(kWide, static_cast<int>(second), sizeof kWide) != nullptr;
}

}  // namespace

// Walks the span by characters. The first character after a break sets the due index to its own
// plus 10, and a marker goes before the first ordinary character at or past it. In 24 ASCII bytes
// that is index 10; the character there is copied, the next word starts at 11 and its marker falls
// at 21.
std::string mark_span(const std::string& span, char after) {
    const size_t n = span.size();
    if (n <= 7) return span;
    std::string out;
    std::optional<long> due;  // index at which a marker is due
    bool broke = false;
    size_t i = 0;
    auto copy = [&](size_t count) {
        // A lead byte that ends the span has length 2 but one byte left; the clamp keeps i from
        // passing n.
        count = std::min(count, n - i);
        out.append(span, i, count);
        i += count;
    };
    while (i < n) {
        unsigned b = byte_at(span, i);
        unsigned trail = i + 1 < n ? byte_at(span, i + 1) : static_cast<unsigned char>(after);
        size_t len = is_lead(b) ? 2 : 1;
        if (!due) due = static_cast<long>(i) + 10;
        if (len == 1 && is_blank(b)) {
            due.reset();
            broke = true;
        } else if (b == '\\' && trail == 'n') {
            // The backslash goes out here and the n with the copy at the end of the loop, so no
            // marker comes between them. broke is not set, so a long span whose only break is this
            // pair still gets a marker at its end.
            copy(1);
            due.reset();
        } else if (b == '%') {
            while (i < n && byte_at(span, i) < 0x80 && !is_letter(byte_at(span, i))) copy(1);
            *due -= 3;
            // The run has taken everything below 0x80 but letters, blanks included. The character
            // that stopped it is copied whole without a look at the due index. In %a%aX two runs
            // pull that index from 10 to 4, so X gets the marker.
            len = i >= n ? 0 : (is_lead(byte_at(span, i)) ? 2 : 1);
        } else if (b == 0xa7) {
            copy(1);
            *due += 2;
            len = i < n && is_lead(byte_at(span, i)) ? 2 : 1;
        } else if (static_cast<long>(i) >= *due) {
            // Moving the due index on by the character's own length keeps the next character due,
            // so the marker lands after a whole run of no-break characters.
            if (holds_no_break(b, len == 2 ? trail : 0)) {
                *due += static_cast<long>(len);
            } else {
                out += kMarker;
                due.reset();
                broke = true;
            }
        }
        copy(len);
    }
    if (!broke) out += kMarker;
    return out;
}

namespace {

// End of a column: the first ';', newline or zero byte, stepping over
// double-byte characters (a lead byte before a zero byte stands alone).
size_t column_end(const std::string& s, size_t k) {
    while (k < s.size()) {
        unsigned b = byte_at(s, k);
        if (b == 0 || b == ';' || b == '\n') break;
        // A lead byte takes a following ';' or newline along as its trail byte, so the column runs
        // on past it.
        k += (is_lead(b) && byte_at(s, k + 1) != 0) ? 2 : 1;
    }
    return k;
}

size_t line_end(const std::string& s, size_t k) {
    size_t nl = s.find('\n', k);
    return nl == std::string::npos ? s.size() : nl + 1;
}

}  // namespace

std::string rewrite_table(const std::string& s, int skipped) {
    std::string out;
    size_t p = 0;
    while (p < s.size()) {
        size_t q = p;
        if (s[p] != '#') {
            for (int col = 0; col < skipped; ++col) {
                size_t end = column_end(s, q);
                bool empty_key = col == 0 && end == q;
                // An empty first column, as on a blank line, or a skipped column without its ';'
                // ends the whole rewrite: the result is what the lines before this one gave.
                if (empty_key || end >= s.size() || s[end] != ';') return out;
                q = end + 1;
            }
            out.append(s, p, q - p);
            size_t end = column_end(s, q);
            if (end < s.size() && s[end] == ';') {
                out += mark_span(s.substr(q, end - q), ';');
                q = end;
            }
        }
        size_t le = line_end(s, q);
        out.append(s, q, le - q);
        p = le;
    }
    return out;
}

namespace {

enum Item { kError, kEquals, kClose, kName, kString, kBlock, kEnd };

// A recursive reader of the brace format that writes as it reads.
class BraceReader {
  public:
    explicit BraceReader(const std::string& s) : s_(s) {}

    // A '}' too many at the top level ends body with kClose, so only reaching the end of the
    // content counts as success.
    bool whole_file() { return body(0) == kEnd; }
    const std::string& output() const { return out_; }

  private:
    static bool name_char(unsigned b) {
        return is_letter(b) || is_digit(b) ||
               (b != 0 && std::strchr("_+-!$%&.,", static_cast<int>(b)));
    }

    // Blanks (CR too) and comments are dropped, newlines are kept, and one space is added for the
    // whole gap. So "a # x", newline, "b" becomes "a", newline, space, "b".
    void skip_gap() {
        size_t start = pos_;
        for (;;) {
            while (pos_ < s_.size() && s_[pos_] != '\n' && is_blank(byte_at(s_, pos_))) ++pos_;
            if (pos_ >= s_.size()) break;
            if (s_[pos_] == '\n') {
                out_ += '\n';
                ++pos_;
            } else if (s_[pos_] == '#') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
        if (pos_ != start) out_ += ' ';
    }

    Item string_item(bool mark) {
        out_ += s_[pos_++];
        while (pos_ < s_.size() && s_[pos_] != '"' && !is_lead(byte_at(s_, pos_)))
            out_ += s_[pos_++];
        if (pos_ >= s_.size()) return kError;
        // The span starts at the first lead byte: ASCII before it is already written and does not
        // count towards the first marker, and an all-ASCII string gets none.
        if (s_[pos_] != '"') {
            size_t q = pos_;
            while (q < s_.size() && s_[q] != '"') {
                if (s_[q] == 0) return kError;
                // Going by characters keeps a quote that is a trail byte from ending the string. A
                // lead byte at the very end takes q past the size, which is refused below.
                q += is_lead(byte_at(s_, q)) ? 2 : 1;
            }
            if (q >= s_.size()) return kError;
            std::string text = s_.substr(pos_, q - pos_);
            out_ += mark ? mark_span(text, '"') : text;
            pos_ = q;
        }
        out_ += s_[pos_++];
        return kString;
    }

    Item item(bool mark, int depth) {
        skip_gap();
        if (pos_ >= s_.size()) return kEnd;
        unsigned b = byte_at(s_, pos_);
        if (b == '=' || b == '}') {
            out_ += s_[pos_++];
            return b == '=' ? kEquals : kClose;
        }
        if (name_char(b)) {
            while (pos_ < s_.size() && name_char(byte_at(s_, pos_))) out_ += s_[pos_++];
            return kName;
        }
        if (b == '"') return string_item(mark);
        if (b == '{') {
            // Bounds the recursion: 256 nested blocks are read, and one more makes the file count
            // as not parsed.
            if (depth >= 256) return kError;
            out_ += s_[pos_++];
            return body(depth + 1) == kClose ? kBlock : kError;
        }
        return kError;
    }

    // Reads items up to this block's '}' or the end of the content. A string is marked unless it
    // is the direct value of a key that does not end in "desc": long_desc = "..." is marked, name
    // = "..." is not, but strings inside name = { ... } are.
    Item body(int depth) {
        for (;;) {
            size_t name_start = pos_;
            Item it = item(true, depth);
            if (it == kError || it == kEquals) return kError;
            if (it == kClose || it == kEnd) return it;
            if (it != kName) continue;
            // The key is the run of name characters that ends where the item
            // ended; the byte before it is never one (it would belong to it).
            size_t key_start = pos_;
            while (key_start > name_start && name_char(byte_at(s_, key_start - 1))) --key_start;
            std::string key = s_.substr(key_start, pos_ - key_start);
            bool desc = key.size() >= 4 && key.compare(key.size() - 4, 4, "desc") == 0;
            Item next = item(true, depth);
            if (next == kError) return kError;
            if (next == kEquals) {
                Item value = item(desc, depth);
                if (value == kError || value == kEquals || value == kClose) return kError;
                if (value == kEnd) return kEnd;
            } else if (next == kClose || next == kEnd) {
                return next;
            }
        }
    }

    const std::string& s_;
    std::string out_;
    size_t pos_ = 0;
};

bool ends_with_nocase(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    }
    return true;
}

// First whole occurrence of `word`, A to Z in either case.
size_t find_nocase(const std::string& s, const std::string& word) {
    for (size_t i = 0; i + word.size() <= s.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < word.size() && same; ++k) {
            unsigned a = static_cast<unsigned char>(s[i + k]);
            if (a >= 'A' && a <= 'Z') a += 0x20;
            same = a == static_cast<unsigned char>(word[k]);
        }
        if (same) return i;
    }
    return std::string::npos;
}

bool separator_at(const std::string& s, size_t i) {
    return i < s.size() && (s[i] == '/' || s[i] == '\\');
}

}  // namespace

std::string rewrite_braces(const std::string& content) {
    BraceReader reader(content);
    // A failed read leaves part of the output written, so that is dropped and the content returned
    // whole.
    return reader.whole_file() ? reader.output() : content;
}

Choice choose(const std::string& path) {
    size_t at = find_nocase(path, "config");
    // Only the first "config" in the path counts; at + 6 is the byte after the word, at + 7 the
    // start of what follows the separator.
    if (at != std::string::npos && separator_at(path, at + 6) && ends_with_nocase(path, ".csv")) {
        std::string rest = path.substr(at + 7);
        for (const char* table :
             {"event_text.csv", "extra_txt.csv", "tech_names.csv", "text.csv", "unit_names.csv"}) {
            // Cutting to the table name's length also accepts longer names that begin with it,
            // such as text.csv.csv.
            std::string lower = rest.substr(0, std::strlen(table));
            for (char& c : lower) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
            }
            // Compared over the table name's length; the path may end first.
            if (std::string(table).compare(0, lower.size(), lower) == 0) return Choice::table;
        }
        return Choice::unchanged;
    }
    if (path.size() > 4 && (ends_with_nocase(path, ".txt") || ends_with_nocase(path, ".inc"))) {
        for (const char* word : {"config", "ai", "db", "scenarios"}) {
            size_t w = find_nocase(path, word);
            if (w == std::string::npos) continue;
            return separator_at(path, w + std::strlen(word)) ? Choice::braces : Choice::unchanged;
        }
    }
    return Choice::unchanged;
}

}  // namespace reference
