#include "shell/overlay_list.h"

#include <shlwapi.h>

#include <cstring>

#include "runtime/builtins.h"
#include "runtime/heap.h"
#include "runtime/shift_jis.h"

namespace {

constexpr char kQuote = '"';
constexpr char kSpace = ' ';
// The count given to jstrnchr for "no length limit".
constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

bool is_blank(char c) {
    return c == kSpace || (c >= 0x09 && c <= 0x0D);
}

// Where the search for the end mark begins: after the argument's first
// character, which is two bytes when it is a double-byte character. Starting at
// its trail byte would read a trail byte in 0x81..0x9F or 0xE0..0xFC as a lead
// byte and step over the space after it.
const char* after_first_character(const char* argument) {
    if (is_lead_byte(static_cast<unsigned char>(argument[0])) && argument[1] != '\0') {
        return argument + 2;
    }
    return argument + 1;
}

void free_overlay_node(OverlayDir* node) {
    heap_free(node->path);
    heap_free(node);
}

}  // namespace

void copy_bounded(char* out, const char* source, size_t n) {
    size_t i = 0;
    for (; i < n && source[i] != '\0'; ++i) out[i] = source[i];
    for (; i < n; ++i) out[i] = '\0';
}

bool build_overlay_list(const char* command_line, OverlayDir** head, size_t* failed_size) {
    if (command_line == nullptr) return true;
    const char* p = PathGetArgsA(command_line);
    if (p == nullptr) return true;

    bool all_made = true;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == '\0') return all_made;

        const char mark = *p == kQuote ? kQuote : kSpace;
        const char* found = rt_jstrnchr(after_first_character(p), mark, kUnbounded);
        // The argument's own bytes: up to and including a closing quote, up to a
        // space (which the blank removal would drop again), or to the end.
        size_t length = strlen(p);
        if (found != nullptr) length = static_cast<size_t>(found - p) + (mark == kQuote ? 1 : 0);
        const char* next = found != nullptr ? found + 1 : nullptr;

        OverlayDir* node = nullptr;
        if (length < MAX_PATH) {
            node = static_cast<OverlayDir*>(heap_alloc(sizeof(OverlayDir)));
            if (node == nullptr) {
                *failed_size = sizeof(OverlayDir);
                all_made = false;
            } else if ((node->path = static_cast<char*>(heap_alloc(MAX_PATH))) == nullptr) {
                heap_free(node);
                node = nullptr;
                *failed_size = MAX_PATH;
                all_made = false;
            }
        }
        if (node != nullptr) {
            if (found != nullptr) {
                memcpy(node->path, p, length);
                node->path[length] = '\0';
            } else {
                copy_bounded(node->path, p, MAX_PATH);
            }
            PathRemoveBlanksA(node->path);
            PathUnquoteSpacesA(node->path);
            node->next = *head;
            *head = node;
        }

        if (next == nullptr) return all_made;
        p = next;
    }
}

void anchor_overlay_list(OverlayDir** head, const char* base) {
    for (OverlayDir** link = head; *link != nullptr;) {
        OverlayDir* node = *link;
        if (anchor_overlay_dir(node->path, base)) {
            link = &node->next;
        } else {
            *link = node->next;
            free_overlay_node(node);
        }
    }
}

void free_overlay_list(OverlayDir** head) {
    OverlayDir* node = *head;
    while (node != nullptr) {
        OverlayDir* next = node->next;
        free_overlay_node(node);
        node = next;
    }
    *head = nullptr;
}
