#pragma once
// Source lines of the compiled script, so that the log can name the line of a
// fault. While the log is on, the start-up compiles with the compiler's line
// table (compiler/line_table.h, brix's too) as its observer. Nothing of it
// reaches the image, and with the log off the compile has no observer at all.

#include <cstdint>

class ScriptCompiler;

// Starts recording the lines of `source` (`length` bytes) for the next
// compile of `compiler`; what was recorded before is dropped.
void record_script_lines(ScriptCompiler* compiler, const char* source, uint32_t length);
// Ends the recording: the compiler's observer is cleared; `keep` keeps the
// table for script_line_at (the compile succeeded and its image is the one in
// use), otherwise it is dropped.
void stop_recording_script_lines(ScriptCompiler* compiler, bool keep);
// The source line of the code at `image_offset`; 0 when unknown (no table, or
// an offset before the first recorded code).
int script_line_at(uint32_t image_offset);
// Frees the table (detach).
void forget_script_lines();

// The last warning for a token the parser passed over by its position
// (compiler/skip_warning.h, brix's words) on a line before `before_line`,
// found by compiling `source` again with an observer (the compiler's result is
// replaced): its line, with its text in `out` (`room` bytes); 0 and an empty
// text when there is none. A missing ';' shows so, one line above the line
// where the compile then fails.
int skip_warning_before(ScriptCompiler* compiler, const char* source, uint32_t length,
                        int before_line, char* out, uint32_t room);

// The line where `name` is first used in `source`, found by compiling it
// again with an observer (the compiler's result is replaced); 0 when the name
// never appears as a token.
int first_use_line(ScriptCompiler* compiler, const char* source, uint32_t length, const char* name);
