#pragma once
// Image offset → source line, recorded beside a compile by its observer (or
// told the tokens by another observer that is the compile's): the module's log
// and brix name the line of a fault with it. Nothing of it reaches the image.
//
// Code emitted while a token is current finishes what the token before it
// ended, since the parser looks one token ahead: that code gets the line of
// the token before. So the load of `a` in `q = a` / `/ b;` (two lines) is on
// the `a` line, a loop's jump back on the line of its `}`, a function's
// epilogue on the line of its `}` rather than on the next function's head.
//
// Memory from the process heap only; the object holds no memory until its
// first token and gives it back with clear().

#include <cstdint>

#include "compiler/compile_observer.h"

class LineTable {
  public:
    LineTable() = default;
    LineTable(const LineTable&) = delete;
    LineTable& operator=(const LineTable&) = delete;

    // Starts a table for a compile of `source` (`length` bytes); what was
    // recorded before is dropped.
    void start(const char* source, uint32_t length);
    // Frees the table; line_at then knows no line.
    void clear();
    // False when the heap refused to grow the table during the recording: a
    // table with gaps would name wrong lines, so it is then empty.
    bool complete() const { return !failed_; }
    // The source line of the code at `image_offset`; 0 when unknown (no
    // table, or an offset before the first recorded code).
    int line_at(uint32_t image_offset) const;

    // The compile's observer that records into this table.
    CompileObserver* observer();
    // Records one token: for an observer of its own (brix's analysis) that
    // tells the table every token it is told.
    void token(const ObservedToken& token);

  private:
    // Hands the tokens to the table. A class of the compiler library, which is
    // built without run-time type information: only line_table.cpp touches it
    // as an observer, so users of the table need none of it.
    class Recorder final : public CompileObserver {
      public:
        explicit Recorder(LineTable* table) : table_(table) {}
        void token(const ObservedToken& token) override;
        void skipped(const char*) override;
        void string_literal(const uint8_t*, uint32_t, const uint8_t*) override;
        void character_constant(int32_t, int32_t, const uint8_t*) override;
        void declared(ObservedDeclaration, const char*, uint32_t, const uint8_t*) override;
        void function_value(const char*, uint32_t, const uint8_t*) override;

      private:
        LineTable* table_;
    };
    struct Entry {
        uint32_t offset;  // image offset where the code of this entry begins
        int32_t line;
    };
    int line_of(const uint8_t* where);
    bool grow();

    Recorder recorder_{this};
    const uint8_t* source_ = nullptr;
    uint32_t length_ = 0;
    const uint8_t* scanned_ = nullptr;  // lines are counted on from here
    int scanned_line_ = 1;
    int previous_line_ = 0;  // of the token before the current one
    bool failed_ = false;
    Entry* entries_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};
