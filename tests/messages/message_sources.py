#!/usr/bin/env python3
"""Every English message of the compiler, brix and the module has its Japanese.

Reads the formats that the sources pass to the compiler's fail() and to brix's
say(), and the English of each table entry (src/compiler/messages_ja.cpp,
tools/brix/messages_ja.cpp, src/shell/messages.cpp); a format with no entry is
a message that a Japanese user would get in English, and fails the test.
"""

import os
import re
import sys

STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n == "x":
            m = re.match(r"[0-9A-Fa-f]+", text[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
            continue
        out.append({"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}.get(n, n))
        i += 2
    return "".join(out)


def literal_at(text, pos):
    """The string literal (adjacent pieces joined) that starts at pos, after blanks."""
    pieces = []
    while True:
        m = re.compile(r"\s*").match(text, pos)
        pos = m.end()
        m = STRING.match(text, pos)
        if not m:
            break
        pieces.append(unescape(m.group(1)))
        pos = m.end()
    return "".join(pieces) if pieces else None, pos


def call_formats(path, function, argument):
    """The literal formats passed as argument number `argument` (0-based) of `function`."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"//[^\n]*", "", text)
    found = []
    for m in re.finditer(r"\b%s\(" % function, text):
        pos = m.end()
        # Skip the arguments before the format: no commas inside them here.
        for _ in range(argument):
            comma = text.find(",", pos)
            if comma < 0:
                break
            pos = comma + 1
        literal, _ = literal_at(text, pos)
        if literal is not None:
            found.append(literal)
    return found


def call_targets(path, function):
    """(first argument, literal second argument) of each call of `function`."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = []
    for m in re.finditer(r"\b%s\(([^,()]*(?:\([^()]*\))?[^,()]*)," % function, text):
        literal, _ = literal_at(text, m.end())
        if literal is not None:
            found.append((m.group(1), literal))
    return found


def table_english(path):
    """The first literal of each {"...", ...} pair of a table source."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"//[^\n]*", "", text)
    found = []
    for m in re.finditer(r"\{\s*\"", text):
        literal, _ = literal_at(text, m.start() + 1)
        if literal is not None:
            found.append(literal)
    return found


def table_pairs(path):
    """(English, Japanese) of each {"...", "..."} pair of a table source."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"//[^\n]*", "", text)
    pairs = []
    for m in re.finditer(r"\{\s*\"", text):
        english, pos = literal_at(text, m.start() + 1)
        m2 = re.compile(r"\s*,").match(text, pos)
        if english is None or not m2:
            continue
        japanese, _ = literal_at(text, m2.end())
        if japanese is not None:
            pairs.append((english, japanese))
    return pairs


def main():
    root = sys.argv[1]
    compiler = os.path.join(root, "src", "compiler")
    brix = os.path.join(root, "tools", "brix")
    known = set(table_english(os.path.join(compiler, "messages_ja.cpp")))
    known |= set(table_english(os.path.join(brix, "messages_ja.cpp")))
    known |= set(table_english(os.path.join(root, "src", "shell", "messages.cpp")))
    failures = []
    count = 0
    for name in sorted(os.listdir(compiler)):
        if name.endswith((".cpp", ".h")) and name != "messages_ja.cpp":
            for fmt in call_formats(os.path.join(compiler, name), "fail", 2):
                count += 1
                if fmt not in known:
                    failures.append("src/compiler/%s: no Japanese for %r" % (name, fmt))
            for fmt in call_formats(os.path.join(compiler, name), "skip_token", 1):
                count += 1
                if fmt not in known:
                    failures.append("src/compiler/%s: no Japanese for %r" % (name, fmt))
    for name in sorted(os.listdir(brix)):
        if name.endswith(".cpp") and name not in ("messages_ja.cpp", "say.cpp"):
            for fmt in call_formats(os.path.join(brix, name), "say", 1):
                count += 1
                line = fmt[:-1] if fmt.endswith("\n") else fmt
                if not fmt.endswith("\n"):
                    failures.append("tools/brix/%s: %r is no whole line" % (name, fmt))
                elif line not in known:
                    failures.append("tools/brix/%s: no Japanese for %r" % (name, line))
    # brix's lines made without the C library (when its memory may be damaged).
    for name in sorted(os.listdir(brix)):
        if name.endswith(".cpp") and name not in ("messages_ja.cpp", "say.cpp"):
            for target, fmt in call_targets(os.path.join(brix, name), "wsprintfA"):
                if not fmt.endswith("\n"):
                    continue
                count += 1
                if fmt[:-1] not in known:
                    failures.append("tools/brix/%s: no Japanese for %r" % (name, fmt[:-1]))
    # What the module says is wrong with a script, put into its messages.
    shell = os.path.join(root, "src", "shell")
    for name in sorted(os.listdir(shell)):
        if name.endswith(".cpp") and name != "messages.cpp":
            path = os.path.join(shell, name)
            for function in ("wsprintfA", "lstrcpyA"):
                for target, fmt in call_targets(path, function):
                    if "problem" not in target:
                        continue
                    count += 1
                    if fmt not in known:
                        failures.append("src/shell/%s: no Japanese for %r" % (name, fmt))
    for failure in failures:
        print("FAIL " + failure)
    print("%d passed, %d failed" % (count - len(failures), len(failures)))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
