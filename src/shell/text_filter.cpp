/*
 * Copies a Shift-JIS string in one forward pass that steps by whole characters and leaves out the
 * 0x20 0xFF pairs, so a space byte is tested as the start of a marker only where a character
 * begins.
 */
#include "shell/text_filter.h"

#include "runtime/shift_jis.h"

namespace {

constexpr unsigned char kMarkerSpace = 0x20;
constexpr unsigned char kMarkerTail = 0xFF;

}  // namespace

size_t strip_markers(char* out, size_t out_size, const char* text) {
    if (out == nullptr || out_size == 0) return 0;
    if (text == nullptr) {
        out[0] = '\0';
        return 0;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const size_t room = out_size - 1;  // bytes available before the terminator
    size_t n = 0;

    if (*p == kMarkerTail) ++p;
    for (;;) {
        const unsigned char c = p[0];
        if (c == 0) break;
        // p[1] is readable whenever c is not the terminator.
        if (c == kMarkerSpace && p[1] == kMarkerTail) {
            p += 2;
            continue;
        }
        if (is_lead_byte(c) && p[1] != 0) {
            // n never exceeds room, so this subtraction cannot wrap. With one byte left, a
            // double-byte character is dropped whole.
            if (room - n < 2) break;
            out[n] = static_cast<char>(c);
            out[n + 1] = static_cast<char>(p[1]);
            n += 2;
            p += 2;
            continue;
        }
        if (n == room) break;
        out[n++] = static_cast<char>(c);
        ++p;
    }
    out[n] = '\0';
    return n;
}
