#pragma once
// A second, independent statement of the rewrite rules, written in C++ from
// the rules themselves so the script is never its own oracle. It works on
// std::string copies with indices instead of pointers and uses none of the
// builtins.

#include <string>

namespace reference {

// The marker the rewrite inserts: a space and the byte 0xFF.
extern const std::string kMarker;

// The span rule. `after` is the byte that follows the span in the file (the
// ';' or '"' that ends it); a lead byte at the very end of the span takes it
// as its trail byte.
std::string mark_span(const std::string& span, char after);

// The text-table rewrite with `skipped` leading columns (1 for the five tables).
std::string rewrite_table(const std::string& content, int skipped);

// The brace-format rewrite; a file that does not parse comes back unchanged.
std::string rewrite_braces(const std::string& content);

enum class Choice { unchanged, table, braces };
// Which rewrite a host path gets.
Choice choose(const std::string& path);

}  // namespace reference
