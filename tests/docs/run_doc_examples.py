#!/usr/bin/env python3
"""Runs every example of the user documentation and compares it with the program.

The Markdown files under docs/ mark their examples in the info string of a fenced block:

  ```bat doc-test         commands, one per line, run in order; `brix` is brix.exe
  ```output [exit=N]      what the commands of the block just before print (stdout and
                          stderr together); N is the exit status of the last command
                          (0 when absent; every earlier command must give 0). A `?`
                          stands for any hex digit (of an address that changes), and
                          %CD% for the folder the commands run in, as Windows names it
  ```c file=PATH          a script that must equal PATH byte for byte (after decoding
                          Shift-JIS and CRLF); it must pass `brix check --strict`
                          (no problem and no warning)
  ```c                    a complete script; it must pass `brix check --strict`
                          (a piece of script that defines neither IsModTextFile nor
                          Destroy, tried with `brix run`, may fail it for the two
                          missing entry points, and for nothing else)
  ```c [file=PATH] expect-error
                          a script that `brix check` must refuse
  ```text file=PATH       any other file shown as it stands (input files of examples)
  ```text messages        start-up messages, one per line, as shown; each must be in
                          _vesk2.dll (in code page 932, as a format where it has one)
  ```text / ```bat        an illustration that is not run (a folder tree, a game's
                          command line)

Any other info string is an error, so no example escapes the test by a typo.

A table that follows the line `<!-- brix-messages -->` lists messages of brix in
its first column, in code spans, and the same messages as brix shows them in
Japanese in its second; each must be printed by brix.exe: it must match one of
the program's message formats (English, or Japanese in code page 932), a printf
conversion (`%s`, `%d`, ...) standing for any text (`'NAME'`, `N`), and the
Japanese must be that of the English: of the entry of brix's message tables
(tools/brix/messages_ja.cpp, src/compiler/messages_ja.cpp) that the English
matches.

The commands of one Markdown file run in order in a fresh folder laid out like the
release archive: _vesk2.dll, default.brx and docs/ (a copy of the documentation).
The same file in docs/en and docs/ja must run the same commands with the same output.
Relative links must lead to existing files and headings, and every file under
docs/examples must be shown or used by some block.

--rebase rewrites the output blocks with what the program printed; review the diff.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(.*)$")


class Block:
    def __init__(self, path, line, info, body, start, end):
        self.path = path  # the Markdown file
        self.line = line  # 1-based line of the opening fence
        self.info = info.split()
        self.body = body  # text between the fences, with a final newline
        self.start = start  # index of the first body line
        self.end = end  # index of the closing fence

    @property
    def lang(self):
        return self.info[0] if self.info else ""

    def attr(self, key):
        for word in self.info[1:]:
            if word == key:
                return ""
            if word.startswith(key + "="):
                return word[len(key) + 1 :]
        return None

    def where(self):
        return "%s:%d" % (self.path, self.line)


def read_blocks(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        info = m.group(1).strip()
        j = i + 1
        while j < len(lines) and lines[j] != "```":
            j += 1
        if j == len(lines):
            raise SystemExit("%s:%d: fenced block is not closed" % (path, i + 1))
        body = "".join(l + "\n" for l in lines[i + 1 : j])
        blocks.append(Block(path, i + 1, info, body, i + 1, j))
        i = j + 1
    return lines, blocks


def split_command(line):
    """Splits a command line as the Windows command prompt does for a program:
    blanks separate words, double quotes group and are removed, backslashes are
    ordinary characters. For `brix run` a word written whole in quotes keeps
    them: brix run reads its own command line for them (a quoted word is a
    string), and they reach it through Wine only inside the word."""
    words, word, quoted, any_char, whole = [], "", False, False, []
    opened_at_start = False
    for ch in line:
        if ch == '"':
            if not any_char:
                opened_at_start = True
            quoted = not quoted
            any_char = True
        elif ch in " \t" and not quoted:
            if any_char:
                words.append(word)
                whole.append(opened_at_start)
            word, any_char, opened_at_start = "", False, False
        else:
            word += ch
            any_char = True
    if any_char:
        words.append(word)
        whole.append(opened_at_start)
    if len(words) > 4 and words[0] == "brix" and words[1] == "run":
        words = words[:4] + [
            '"%s"' % w if q else w for w, q in zip(words[4:], whole[4:])
        ]
    return words


def decode_file(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.decode("cp932").replace("\r\n", "\n")


def normalise_output(data):
    # brix prints its messages in ASCII, file contents as they are (Shift-JIS)
    # and the view of `rewrite --show` in UTF-8; Shift-JIS text is hardly ever
    # valid UTF-8.
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("cp932", errors="replace")
    text = text.replace("\r\n", "\n")
    return "\n".join(l.rstrip() for l in text.split("\n")).strip("\n") + "\n"


def output_matches(expected, actual):
    """The documented output stands for itself, except that `?` stands for any
    hexadecimal digit: the digits of an address that changes from run to run."""
    if expected == actual:
        return True
    pattern = "".join("[0-9a-f]" if ch == "?" else re.escape(ch) for ch in expected)
    return re.fullmatch(pattern, actual) is not None


class Runner:
    def __init__(self, args):
        self.args = args
        self.failures = []
        self.count = 0
        self.referenced = set()  # example files that some block shows or uses

    def fail(self, block, message):
        self.failures.append("%s: %s" % (block.where(), message))

    def fresh_folder(self, name):
        folder = os.path.join(self.args.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(self.args.module, os.path.join(folder, "_vesk2.dll"))
        shutil.copy(
            os.path.join(self.args.source_dir, "resources", "default.brx"),
            os.path.join(folder, "default.brx"),
        )
        shutil.copytree(os.path.join(self.args.source_dir, "docs"), os.path.join(folder, "docs"))
        return folder

    def run(self, words, cwd):
        if words[0] == "brix":
            argv = [self.args.runner, self.args.brix] + words[1:]
        else:
            raise ValueError("only brix commands are run, not %r" % words[0])
        proc = subprocess.run(
            argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120
        )
        # Under Wine the Linux root is drive Z:; the folder differs from run to run.
        here = ("Z:" + os.path.abspath(cwd).replace("/", "\\")).encode()
        return proc.returncode, proc.stdout.replace(here, b"%CD%")

    ENTRY_POINTS = ("IsModTextFile", "Destroy")

    def check_output_of_piece(self, text, status, out):
        """brix check of a piece (a script that defines neither entry point,
        shown for brix run): its only problems may be the two missing entry
        points. Gives the status and output without those two lines."""
        if any(re.search(r"^\s*%s\s*\(" % e, text, re.M) for e in self.ENTRY_POINTS):
            return status, out
        missing = [
            (": no function '%s' (the module calls it)" % e).encode() for e in self.ENTRY_POINTS
        ]
        lines = out.replace(b"\r\n", b"\n").split(b"\n")
        kept = [l for l in lines if l and not any(l.endswith(m) for m in missing)]
        if len(kept) == len([l for l in lines if l]) - 2 and status == 1:
            return (0 if not kept else status), b"\n".join(kept)
        return status, out

    def check_script(self, block, text, cwd, name):
        path = os.path.join(cwd, name)
        with open(path, "wb") as f:
            f.write(text.replace("\n", "\r\n").encode("cp932"))
        return self.run(["brix", "check", "--strict", name], cwd)

    def run_file(self, md):
        """Runs the examples of one Markdown file; gives the transcript of its
        commands and, for --rebase, the new text of its output blocks."""
        rel = os.path.relpath(md, self.args.source_dir)
        lines, blocks = read_blocks(md)
        cwd = self.fresh_folder(rel.replace(os.sep, "_").replace(".md", ""))
        transcript = []
        rebased = {}
        pending = None  # (block, actual output, actual exit) awaiting its output block
        for n, block in enumerate(blocks):
            if pending is not None and block.lang != "output":
                self.fail(pending[0], "an output block must follow")
                pending = None
            lang = block.lang
            if lang == "bat" and block.attr("doc-test") is not None:
                self.count += 1
                output, status = b"", 0
                commands = [l for l in block.body.split("\n") if l.strip()]
                for k, command in enumerate(commands):
                    words = split_command(command)
                    self.referenced.update(w.replace("\\", "/") for w in words)
                    try:
                        status, out = self.run(words, cwd)
                    except ValueError as e:
                        self.fail(block, str(e))
                        break
                    output += out
                    if status != 0 and k + 1 < len(commands):
                        self.fail(block, "%r gave exit status %d" % (command, status))
                        break
                transcript.append((block.body, normalise_output(output), status))
                pending = (block, normalise_output(output), status)
            elif lang == "output":
                if pending is None:
                    self.fail(block, "output block without a doc-test block before it")
                    continue
                source, actual, status = pending
                pending = None
                want_status = int(block.attr("exit") or "0")
                expected = block.body.strip("\n") + "\n" if block.body.strip() else "\n"
                matches = output_matches(expected, actual)
                if self.args.rebase:
                    if not (matches and status == want_status):
                        rebased[block.start, block.end] = (actual, status, block)
                    continue
                if status != want_status:
                    self.fail(block, "exit status %d, documented %d" % (status, want_status))
                if not matches:
                    self.fail(
                        block,
                        "output differs\n--- documented\n%s--- actual\n%s---" % (expected, actual),
                    )
            elif lang == "c":
                self.count += 1
                text = block.body
                path = block.attr("file")
                self.referenced.add(path)
                if path is not None:
                    full = os.path.join(self.args.source_dir, path)
                    if not os.path.isfile(full):
                        self.fail(block, "%s does not exist" % path)
                        continue
                    if decode_file(full) != text:
                        self.fail(block, "block differs from %s" % path)
                    status, out = self.run(["brix", "check", "--strict", path], cwd)
                else:
                    status, out = self.check_script(block, text, cwd, "block%d.brx" % n)
                status, out = self.check_output_of_piece(text, status, out)
                if block.attr("expect-error") is not None:
                    if status == 0:
                        self.fail(block, "brix check accepted a script shown as refused")
                elif status != 0:
                    self.fail(block, "brix check refused the script:\n" + normalise_output(out))
            elif lang == "text" and block.attr("file") is not None:
                self.count += 1
                path = block.attr("file")
                self.referenced.add(path)
                full = os.path.join(self.args.source_dir, path)
                if not os.path.isfile(full):
                    self.fail(block, "%s does not exist" % path)
                elif decode_file(full) != block.body:
                    self.fail(block, "block differs from %s" % path)
            elif lang == "text" and block.attr("messages") is not None:
                self.count += 1
                self.check_messages(block)
            elif lang in ("text", "bat") and len(block.info) == 1:
                pass  # an illustration
            else:
                self.fail(block, "unknown block kind %r" % " ".join(block.info))
        if pending is not None:
            self.fail(pending[0], "an output block must follow")
        if self.args.rebase and rebased:
            self.rebase(md, lines, rebased)
        return transcript

    def check_messages(self, block):
        with open(self.args.module, "rb") as f:
            image = f.read()
        # The messages are shown filled in; the module holds their formats.
        fills = [("KERNEL32.dll", "%s"), ("_vesk.org.dll", "%s"), ("30720", "%d")]
        for message in block.body.split("\n"):
            message = message.strip()
            if not message:
                continue
            candidates = [message] + [message.replace(a, b) for a, b in fills if a in message]
            if not any(c.encode("cp932") in image for c in candidates):
                self.fail(block, "the module holds no message %r" % message)

    def rebase(self, md, lines, rebased):
        out = []
        i = 0
        for (start, end), (actual, status, block) in sorted(rebased.items()):
            out.extend(lines[i : start - 1])
            out.append("```output" + (" exit=%d" % status if status else ""))
            out.extend(actual.rstrip("\n").split("\n") if actual.strip() else [])
            out.append("```")
            i = end + 1
        out.extend(lines[i:])
        with open(md, "w", encoding="utf-8") as f:
            f.write("\n".join(out))


# %t: a message inside a message, in the Japanese formats.
PRINTF_CONVERSION = re.compile(r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|z)?[diouxXcspt]")


class MessageFormats:
    """The lines of text that a program holds, as patterns: each printf
    conversion in a line stands for any text. `encoding` is that of the
    texts: UTF-8 (ASCII) for the English, cp932 for the Japanese."""

    def __init__(self, program, encoding="utf-8"):
        with open(program, "rb") as f:
            image = f.read()
        self.exact = set()
        self.patterns = []
        for chunk in image.split(b"\0"):
            if len(chunk) < 4:
                continue
            # A string may follow other bytes of the image with no NUL between
            # them (a constant the linker placed there): the bytes that are no
            # text end a piece of text as a NUL would.
            text = chunk.decode(encoding, errors="replace").replace("\ufffd", "\n")
            # Two Japanese characters make a word ("例外").
            shortest = 4 if encoding == "utf-8" else 2
            for line in text.split("\n"):
                if len(line.strip()) < shortest or not line.isprintable():
                    continue
                parts = PRINTF_CONVERSION.split(line.strip())
                if len(parts) == 1 and line == line.strip():
                    self.exact.add(line)
                    continue
                words = r"[A-Za-z]{3}" if encoding == "utf-8" else r"[^\x00-\x7f]{2}"
                if not re.search(words, "".join(parts)):
                    continue  # conversions only ("%s:%d: %s"): would match anything
                # A conversion may stand for nothing ("%s" of a hint that is empty).
                regex = ".*?".join(re.escape(part.replace("%%", "%")) for part in parts)
                # A piece that begins or ends with a blank is joined to other text.
                if line.startswith(" "):
                    regex = ".+? " + regex
                if line.endswith(" "):
                    regex += " .+?"
                self.patterns.append(re.compile(regex))

    def prints(self, message):
        return message in self.exact or any(p.fullmatch(message) for p in self.patterns)


def documented_messages(md):
    """(line, English, Japanese) for every row of the tables marked as lists of
    brix's messages: the code span of the first column, and of the second."""
    found = []
    with open(md, encoding="utf-8") as f:
        lines = f.read().split("\n")
    marked = False
    for n, line in enumerate(lines, 1):
        if line.strip() == "<!-- brix-messages -->":
            marked = True
        elif marked and line.startswith("|"):
            cells = re.split(r"(?<!\\)\|", line)
            if re.fullmatch(r"\s*:?-+:?\s*", cells[1]):
                continue  # the row under the header
            spans = [re.findall(r"`([^`]+)`", cell) for cell in cells[1:3]]
            english = spans[0][0].replace("\\|", "|") if spans[0] else None
            japanese = spans[1][0].replace("\\|", "|") if len(spans) > 1 and spans[1] else None
            if english is not None:
                found.append((n, english, japanese))
        elif marked and line.strip():
            marked = False
    return found


def table_pairs(source_dir):
    """(English format, Japanese format) of brix's message tables, from their sources."""
    sys.path.insert(0, os.path.join(source_dir, "tests", "messages"))
    import message_sources

    pairs = []
    for rel in ("tools/brix/messages_ja.cpp", "src/compiler/messages_ja.cpp"):
        pairs += message_sources.table_pairs(os.path.join(source_dir, rel))
    return pairs


def format_pattern(fmt):
    parts = PRINTF_CONVERSION.split(fmt)
    return re.compile(".*?".join(re.escape(part.replace("%%", "%")) for part in parts))


def check_brix_messages(md, formats, japanese_formats, pairs):
    failures = []
    for line, english, japanese in documented_messages(md):
        if not formats.prints(english):
            failures.append(
                "%s:%d: brix prints no message %r (the table must show what brix prints)"
                % (md, line, english)
            )
        if japanese is None:
            failures.append("%s:%d: no Japanese for %r in the second column" % (md, line, english))
            continue
        # The entry the English is: the one with the most literal text. brix
        # shows a text of no entry (its usage lines) in English in both.
        # A shape of conversions alone ("%s: %s") is no message of its own.
        entries = [(len(PRINTF_CONVERSION.sub("", e)), e, j) for e, j in pairs
                   if re.search(r"[A-Za-z]{3}", PRINTF_CONVERSION.sub("", e))
                   and format_pattern(e).fullmatch(english)]
        if not entries:
            if japanese != english:
                failures.append(
                    "%s:%d: brix shows %r in English in both languages, not as %r"
                    % (md, line, english, japanese)
                )
            continue
        if not japanese_formats.prints(japanese):
            failures.append("%s:%d: brix prints no Japanese message %r" % (md, line, japanese))
        if not format_pattern(max(entries)[2]).fullmatch(japanese):
            failures.append(
                "%s:%d: %r is not the Japanese of %r (brix shows %r)"
                % (md, line, japanese, english, max(entries)[2])
            )
    return failures


def heading_anchors(md):
    """The anchors that a Markdown viewer (GitHub's rules) gives the headings."""
    anchors = set()
    in_block = False
    with open(md, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_block = not in_block
            elif not in_block and line.startswith("#"):
                text = line.lstrip("#").strip().lower()
                anchors.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return anchors


def check_links(md):
    """Every relative link leads to a file that exists, and to a heading of it."""
    failures = []
    with open(md, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    for target, anchor in re.findall(r"\]\(([^)#\s]*)(?:#([^)\s]*))?\)", text):
        if re.match(r"[a-z]+:", target):
            continue  # an address on the web
        path = os.path.normpath(os.path.join(os.path.dirname(md), target)) if target else md
        if not os.path.exists(path):
            failures.append("%s: link to %s, which does not exist" % (md, target))
        elif anchor and path.endswith(".md") and anchor not in heading_anchors(path):
            failures.append("%s: link to %s#%s, which has no such heading" % (md, target, anchor))
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--brix", required=True, help="brix.exe")
    parser.add_argument("--module", required=True, help="_vesk2.dll")
    parser.add_argument("--runner", required=True, help="scripts/wine-run")
    parser.add_argument("--work", default=None)
    parser.add_argument("--rebase", action="store_true")
    parser.add_argument("files", nargs="*", help="Markdown files (default: all of docs/)")
    args = parser.parse_args()
    if args.work is None:
        args.work = tempfile.mkdtemp(prefix="doc-examples-")
    for name in ("brix", "module", "runner"):
        setattr(args, name, os.path.abspath(getattr(args, name)))

    files = [os.path.abspath(f) for f in args.files]
    if not files:
        for root, _, names in os.walk(os.path.join(args.source_dir, "docs")):
            files += [os.path.join(root, n) for n in sorted(names) if n.endswith(".md")]
    files.sort()

    runner = Runner(args)
    formats = MessageFormats(args.brix)
    japanese_formats = MessageFormats(args.brix, "cp932")
    pairs = table_pairs(args.source_dir)
    transcripts = {}
    for md in files:
        transcripts[os.path.relpath(md, args.source_dir)] = runner.run_file(md)
        runner.failures += check_links(md)
        runner.failures += check_brix_messages(md, formats, japanese_formats, pairs)

    # No example file lies around unused (when the whole documentation is run).
    if not args.files:
        examples = os.path.join(args.source_dir, "docs", "examples")
        for root, _, names in os.walk(examples):
            for name in names:
                rel = os.path.relpath(os.path.join(root, name), args.source_dir)
                if rel.replace(os.sep, "/") not in runner.referenced:
                    runner.failures.append("%s: no example shows or uses it" % rel)

    # A translation runs the same examples as the original, with the same results.
    for rel, transcript in transcripts.items():
        parts = rel.split(os.sep)
        if len(parts) == 3 and parts[1] == "ja":
            twin = os.sep.join([parts[0], "en", parts[2]])
            if twin in transcripts and transcripts[twin] != transcript:
                runner.failures.append(
                    "%s: its examples differ from those of %s" % (rel, twin)
                )

    for failure in runner.failures:
        print("FAIL " + failure)
    print("%d examples in %d files, %d failures" % (runner.count, len(files), len(runner.failures)))
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
