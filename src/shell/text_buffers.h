#pragma once
// The output buffers of the two filtered exports, one per thread, so that
// threads drawing or measuring text at once each get their own string back.
// A thread's buffer (VESK2_TEXT_BUFFER_SIZE bytes) is taken from the heap on
// its first filtered call and given back when the thread ends; the detach
// gives back every buffer still held.

// Attach: the per-thread slot, and the buffer of the loading thread (the one
// the host most likely draws on), so that a lack of memory shows at start-up.
// False, with nothing kept, when either cannot be had.
bool open_text_buffers();
// Detach: every thread's buffer and the slot. Filtered calls after it pass the
// caller's string on unchanged.
void close_text_buffers();
// Thread detach: the ending thread's buffer, if it has one.
void free_thread_text_buffer();

extern "C" {
// Called by the filter stubs: this thread's buffer, taken on the thread's
// first call; null when there is none (no memory, or the buffers are closed).
// Keeps the thread's last error, and every register a C function keeps.
char* thread_text_buffer();
}
