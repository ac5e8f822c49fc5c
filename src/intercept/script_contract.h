#pragma once
// What the module and a rewrite script agree on, in one place for the module,
// brix and the tests: where the script is stored, how it is compiled, the
// names the module calls, and what a modify function is given.
//
//   IsModTextFile(path)            -> a modify function of the script, or 0
//   modify(p, size, pje, path)     -> the new content; its end stored at *pje
//   Destroy(buffer)                   frees what a modify function gave
//
// `path` is the host's own file name as it passed it to CreateFileA. `p` holds
// the file's `size` bytes followed by kScriptContentSlack zero bytes; a modify
// function may rewrite it in place and give it back as its result.

#include <cstdint>

// The script resource in the module: type, name and language (Japanese, 1041).
constexpr char kScriptResourceType[] = "BRIX_SOURCE";
constexpr char kScriptResourceName[] = "ID_BRIX";
constexpr uint16_t kScriptResourceLanguage = 0x0411;

// Bytes of each of the compiler's temporary areas when the module compiles.
constexpr uint32_t kScriptAreaSize = 0x10000;

// Zero bytes the modify function finds after the content.
constexpr uint32_t kScriptContentSlack = 10;

// The script functions the module calls by name.
constexpr char kChooseEntryName[] = "IsModTextFile";
constexpr char kDestroyEntryName[] = "Destroy";
