#pragma once
// The eight functions the module exports in the wrapped library's name, as one
// table. The forward stubs (forward_stubs.S), the slot names given to
// GetProcAddress (binding.cpp) and the checks of resources/_vesk2.def and of
// the built export directory all expand this list, so they cannot drift apart.
// Plain preprocessor text: the assembler includes it too.
//
// X(slot, name, ordinal, kind, string_argument)
//   slot             index into g_forward_slots, in the order the slots are filled
//   kind             PASS: one indirect jump through the slot;
//                    FILTER: the string argument is stripped of break markers first
//   string_argument  1-based position of the filtered string on the stack (0: none)
#define VESK2_FORWARDED_EXPORTS(X)      \
    X(0, mciSendCommandA, 55, PASS, 0)  \
    X(1, timeBeginPeriod, 152, PASS, 0) \
    X(2, timeGetDevCaps, 154, PASS, 0)  \
    X(3, timeGetTime, 156, PASS, 0)     \
    X(4, timeKillEvent, 157, PASS, 0)   \
    X(5, timeSetEvent, 158, PASS, 0)    \
    X(6, TextOutDC0, 250, FILTER, 3)    \
    X(7, GetTextWidth, 251, FILTER, 1)

#define VESK2_FORWARD_SLOT_COUNT 8
// Lowest and highest ordinal: the export directory spans 55..251, 197 entries.
#define VESK2_ORDINAL_BASE 55
#define VESK2_ORDINAL_LAST 251
// Bytes of the one output buffer shared by the two filtered exports, terminator included.
#define VESK2_TEXT_BUFFER_SIZE 30720
