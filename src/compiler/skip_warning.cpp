#include "compiler/skip_warning.h"

namespace {

bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool starts_with(const char* text, const char* start) {
    while (*start != '\0' && *text == *start) {
        ++text;
        ++start;
    }
    return *start == '\0';
}

bool is_alnum(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Appends to a bounded, always terminated text.
class Text {
  public:
    Text(char* out, uint32_t room) : out_(out), room_(room) {
        if (room_ > 0) out_[0] = '\0';
    }
    Text& add(const char* s, uint32_t length) {
        for (uint32_t i = 0; i < length && length_ + 1 < room_; ++i) out_[length_++] = s[i];
        if (room_ > 0) out_[length_] = '\0';
        return *this;
    }
    Text& add(const char* s) {
        uint32_t n = 0;
        while (s[n] != '\0') ++n;
        return add(s, n);
    }
    Text& add(char c) { return add(&c, 1); }
    uint32_t length() const { return length_; }

  private:
    char* out_;
    uint32_t room_;
    uint32_t length_ = 0;
};

// The punctuation a skip wants: the quoted characters that begin `expected`,
// joined by " or " ("')' after the condition", "'*' or '(' in the cast").
uint32_t wanted_characters(const char* expected, char* wanted, uint32_t room) {
    uint32_t count = 0;
    const char* p = expected;
    while (p[0] == '\'' && p[1] != '\0' && p[2] == '\'' && count < room) {
        wanted[count++] = p[1];
        p += 3;
        if (!starts_with(p, " or '")) break;
        p += 4;
    }
    return count;
}

void add_found(Text& text, const SkippedToken& found) {
    const uint8_t first = found.length > 0 ? static_cast<uint8_t>(found.text[0]) : 0;
    if (found.kind == ObservedToken::kEnd) {
        text.add("the end of input");
    } else if (found.kind == ObservedToken::kCharacter && (first < 33 || first >= 127)) {
        static const char kDigits[] = "0123456789ABCDEF";
        text.add("the byte 0x").add(kDigits[first >> 4]).add(kDigits[first & 15]);
    } else {
        text.add('\'').add(found.text, found.length).add('\'');
    }
}

}  // namespace

uint32_t token_spelling(const ObservedToken& token, const uint8_t* source_end, char* out,
                        uint32_t room) {
    Text text(out, room);
    switch (token.kind) {
        case ObservedToken::kEnd:
            break;
        case ObservedToken::kCharacter:
        case ObservedToken::kOperator:
            text.add(token.spelling);
            break;
        case ObservedToken::kKeyword:
        case ObservedToken::kName:
            text.add(token.name, token.name_length);
            break;
        case ObservedToken::kNumber: {
            const uint8_t* p = token.where;
            if (token.from_macro || p == nullptr || p >= source_end) {
                char digits[12];
                char* first = digits + sizeof digits;
                uint32_t value = static_cast<uint32_t>(token.value);
                const bool negative = token.value < 0;
                if (negative) value = 0u - value;
                do {
                    *--first = static_cast<char>('0' + value % 10);
                    value /= 10;
                } while (value != 0);
                if (negative) *--first = '-';
                text.add(first, static_cast<uint32_t>(digits + sizeof digits - first));
                break;
            }
            const uint8_t* q = p;
            if (*p == '\'') {
                q = p + 1;
                while (q < source_end && q < p + 6 && *q != '\'' && *q != '\n') ++q;
                if (q < source_end && *q == '\'') ++q;
            } else {
                while (q < source_end && is_alnum(*q)) ++q;
            }
            text.add(reinterpret_cast<const char*>(p), static_cast<uint32_t>(q - p));
            break;
        }
    }
    return text.length();
}

bool word_skip_warning(const char* expected, const SkippedToken& found, char* out, uint32_t room) {
    if (same(expected, "a type name in the cast")) {
        if (found.kind == ObservedToken::kName || found.kind == ObservedToken::kKeyword)
            return false;
        Text text(out, room);
        text.add("expected ").add(expected).add(", found ");
        add_found(text, found);
        return true;
    }
    char wanted[8];
    const uint32_t count = wanted_characters(expected, wanted, sizeof wanted);
    if (count == 0) return false;
    if (found.kind == ObservedToken::kCharacter && found.length > 0) {
        for (uint32_t i = 0; i < count; ++i)
            if (wanted[i] == found.text[0]) return false;
    }
    Text text(out, room);
    text.add("expected ");
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) text.add(" or ");
        text.add('\'').add(wanted[i]).add('\'');
    }
    text.add(", found ");
    add_found(text, found);
    return true;
}
