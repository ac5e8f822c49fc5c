// Each buffer sits in a block with links to the others, so the detach finds
// the buffers of threads that are still running; the list has a lock of its
// own, taken only when a thread gets or gives back its buffer.
#include "shell/text_buffers.h"

#include <windows.h>

#include "runtime/heap.h"
#include "shell/export_table.h"

namespace {

struct TextBuffer {
    TextBuffer* previous;
    TextBuffer* next;
    char text[VESK2_TEXT_BUFFER_SIZE];
};

DWORD g_slot = TLS_OUT_OF_INDEXES;
CRITICAL_SECTION g_list_lock;
TextBuffer* g_buffers = nullptr;

TextBuffer* take_buffer() {
    TextBuffer* buffer = static_cast<TextBuffer*>(heap_alloc(sizeof(TextBuffer)));
    if (buffer == nullptr) return nullptr;
    EnterCriticalSection(&g_list_lock);
    buffer->previous = nullptr;
    buffer->next = g_buffers;
    if (g_buffers != nullptr) g_buffers->previous = buffer;
    g_buffers = buffer;
    LeaveCriticalSection(&g_list_lock);
    TlsSetValue(g_slot, buffer);
    return buffer;
}

void give_back(TextBuffer* buffer) {
    EnterCriticalSection(&g_list_lock);
    (buffer->previous != nullptr ? buffer->previous->next : g_buffers) = buffer->next;
    if (buffer->next != nullptr) buffer->next->previous = buffer->previous;
    LeaveCriticalSection(&g_list_lock);
    heap_free(buffer);
}

}  // namespace

bool open_text_buffers() {
    if (g_slot != TLS_OUT_OF_INDEXES) return true;
    g_slot = TlsAlloc();
    if (g_slot == TLS_OUT_OF_INDEXES) return false;
    InitializeCriticalSection(&g_list_lock);
    if (take_buffer() == nullptr) {
        close_text_buffers();
        return false;
    }
    return true;
}

void close_text_buffers() {
    if (g_slot == TLS_OUT_OF_INDEXES) return;
    TlsSetValue(g_slot, nullptr);
    while (g_buffers != nullptr) {
        TextBuffer* next = g_buffers->next;
        heap_free(g_buffers);
        g_buffers = next;
    }
    DeleteCriticalSection(&g_list_lock);
    TlsFree(g_slot);
    g_slot = TLS_OUT_OF_INDEXES;
}

void free_thread_text_buffer() {
    if (g_slot == TLS_OUT_OF_INDEXES) return;
    TextBuffer* buffer = static_cast<TextBuffer*>(TlsGetValue(g_slot));
    if (buffer == nullptr) return;
    TlsSetValue(g_slot, nullptr);
    give_back(buffer);
}

char* thread_text_buffer() {
    if (g_slot == TLS_OUT_OF_INDEXES) return nullptr;
    // The wrapped function may read the caller's last error: TlsGetValue
    // clears it, so it is put back.
    const DWORD error = GetLastError();
    TextBuffer* buffer = static_cast<TextBuffer*>(TlsGetValue(g_slot));
    if (buffer == nullptr) buffer = take_buffer();
    SetLastError(error);
    return buffer != nullptr ? buffer->text : nullptr;
}
