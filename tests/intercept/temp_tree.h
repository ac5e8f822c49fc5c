#pragma once
// A folder of real directories and files for one test, under a drive root
// ("C:\\" or "Z:\\tmp\\"), removed again with everything in it. Names are
// bytes in code page 932, relative to the folder, with '\\' separators.

#include <windows.h>

#include <string>
#include <vector>

class TempTree {
  public:
    explicit TempTree(const char* parent = "C:\\");
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The folder itself for "", else the folder joined with `relative`.
    std::string path(const std::string& relative = "") const;
    // Makes the directory and every missing parent.
    void dir(const std::string& relative);
    // Writes the file, making its directories first. Works for paths of any
    // length (through the wide-character API and the \\?\ prefix).
    void file(const std::string& relative, const std::string& content);
    // The file's content, or "<missing>".
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

  private:
    std::string root_;
};

// Overlay directory nodes as the start-up builds them, from arguments named in
// command-line order (the last one ends up at the head). Installed as
// g_overlay_dirs for the object's lifetime; every change of the list forgets
// what was learnt of the folders' contents, as a new start of the module does.
class OverlayList {
  public:
    OverlayList();
    ~OverlayList();
    OverlayList(const OverlayList&) = delete;
    OverlayList& operator=(const OverlayList&) = delete;

    void set(const std::vector<std::string>& in_command_line_order);
    // Puts a node in front whose 260-byte block holds exactly these bytes.
    void push_raw(const char (&block)[MAX_PATH]);
    void clear();
    // What a new start of the module would do: the contents of the folders are
    // learnt anew, so files added or removed since are seen as they are now.
    void restart();

  private:
    struct OverlayDir* saved_;
};

// A wide-character \\?\ path for a path in code page 932.
std::wstring long_wide_path(const std::string& path);
