#pragma once
// The module file as brix reads and writes it: its script resource (type
// "BRIX_SOURCE", name "ID_BRIX", language 1041), loaded as data so that no code
// of the module runs, and the test that two names lead to one file.

#include <string>
#include <vector>

enum class ScriptResource {
    kNotAModule,  // the file cannot be loaded as a module
    kNoScript,    // a module without the script resource
    kFound,       // *script holds its bytes
};

// Reads the script resource of the module file at `path`, byte for byte.
ScriptResource read_script_resource(const char* path, std::vector<char>* script);

// Replaces the script resource of the module file at `path`; true when the
// update was written.
bool replace_script_resource(const char* path, const std::vector<char>& script);

// True when both names lead to one file: the same full path, or (for names
// that differ, such as a short 8.3 name or a hard link) the same file index on
// the same volume.
bool same_file(const char* a, const char* b);

// The message for a module file that read_script_resource could not use
// ("cannot read 'PATH' as a module", "'PATH' holds no script resource; ..."),
// printed on standard error with the "brix: " prefix.
void report_unusable_module(const char* path, ScriptResource outcome);
