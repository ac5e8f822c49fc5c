#pragma once
// The shipped script compiled a second time, confined, and served through the
// serve step as the module serves a confined script: the harness compares
// every content it serves with what the confined twin makes of it.

#include <string>

struct ConfinedServed {
    bool made = false;  // the serve step gave new content
    std::string text;
};

// `modify` is the name of a modify function of the script.
ConfinedServed serve_confined(const char* modify, const std::string& content);
