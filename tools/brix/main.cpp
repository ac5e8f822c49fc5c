// brix: the script author's tool. Compiles scripts with the module's own
// compiler, reports problems, shows the compiled image and runs functions.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "say.h"
#include "version.h"

namespace {

// Ties a command word to its handler. The handler gets only what follows the word, so its argv[0]
// is the first argument and not a program name; what it returns becomes the exit status of the
// process.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};

// main compares the command word with these names exactly, case included. A new command needs a
// row here, a declaration in commands.h and its own passage in kUsage, which is not derived from
// this table.
const Command kCommands[] = {
    {"check", cmd_check}, {"dump", cmd_dump},       {"run", cmd_run},   {"rewrite", cmd_rewrite},
    {"embed", cmd_embed}, {"extract", cmd_extract}, {"mods", cmd_mods},
};

const char kUsage[] =
    "usage: brix COMMAND [ARGUMENTS]\n"
    "\n"
    "Compiles a script with the compiler of the _vesk2 module, exactly as the\n"
    "module does at start-up. Scripts are read as bytes (Shift-JIS), unconverted.\n"
    "\n"
    "commands:\n"
    "  check [--mod] [--strict] SCRIPT\n"
    "                                 compile SCRIPT and list every reason the\n"
    "                                 module would refuse it, and every warning\n"
    "  dump [--mod] SCRIPT            show the symbol tables and the compiled image\n"
    "  run [--mod] [--strict] [--timeout SECONDS] SCRIPT FUNCTION [INT | \"STRING\" ...]\n"
    "                                 compile SCRIPT, call FUNCTION with the\n"
    "                                 arguments, print its result\n"
    "  rewrite [--script SCRIPT] [--mod] [--show] [--strict] [--timeout SECONDS]\n"
    "          HOSTPATH [FILE]\n"
    "                                 serve FILE (default HOSTPATH) as the module\n"
    "                                 does when the host opens HOSTPATH; --show:\n"
    "                                 readable, in the console's code page\n"
    "  embed [--strict] SCRIPT IN.dll OUT.dll\n"
    "                                 write a copy of the module IN.dll that\n"
    "                                 carries SCRIPT; refuses a script the module\n"
    "                                 would not accept (as check reports it, or\n"
    "                                 without IsModTextFile or Destroy)\n"
    "  extract MODULE.dll [OUT.brx]   write the script that MODULE.dll carries,\n"
    "                                 byte for byte, to OUT.brx (default:\n"
    "                                 standard output)\n"
    "  mods [--script SCRIPT] [--cmdline TEXT] [--tsv] GAMEDIR [MODDIR ...]\n"
    "                                 every file of the mod folders, in the order\n"
    "                                 the module looks: the folder it is served\n"
    "                                 from, the folders it hides, whether the game\n"
    "                                 folder has it, the script's modify function\n"
    "                                 for it; then a summary. The mod folders are\n"
    "                                 the MODDIRs, or read from TEXT, a command\n"
    "                                 line as the game gets it (program first)\n"
    "  --version                      the version of brix and of its module\n"
    "  --help                         this text\n"
    "  --lang en|ja                   (anywhere on the command line) the language of\n"
    "                                 the messages; the environment variable\n"
    "                                 VESK2_LANG does the same. Without either:\n"
    "                                 Japanese in a code page 932 console of a\n"
    "                                 Japanese Windows, English otherwise\n"
    "\n"
    "check prints one line per problem on standard output, in line order:\n"
    "  SCRIPT:LINE: MESSAGE           the script does not compile\n"
    "  SCRIPT:LINE: undefined name 'NAME'\n"
    "                                 NAME, first used on LINE, is not defined by\n"
    "                                 the script and is no builtin and no export\n"
    "                                 of kernel32.dll or user32.dll; the module\n"
    "                                 refuses such a script\n"
    "  SCRIPT[:LINE]: no function 'NAME' (the module calls it)\n"
    "                                 IsModTextFile or Destroy is missing; the\n"
    "                                 module refuses such a script (with \"; did you\n"
    "                                 mean 'OTHER'?\" and OTHER's line for a function\n"
    "                                 named like it)\n"
    "  SCRIPT:LINE: warning: MESSAGE  the script compiles, but most likely not to\n"
    "                                 what was meant\n"
    "Warnings alone leave the exit status 0; with --strict they count as\n"
    "problems (exit status 1). run, rewrite, embed and dump print the same lines\n"
    "on standard error; with --strict, run, rewrite and embed stop at a warning.\n"
    "\n"
    "dump lists the code symbols (functions) and data symbols (globals) with\n"
    "their offsets in the image, then the image in blocks: the head (data\n"
    "pointer and base routine) and each function as a listing of offset,\n"
    "bytes and instruction, the data part as hex. Offsets are in hex; a range\n"
    "BEGIN-END excludes END.\n"
    "\n"
    "run passes up to 16 arguments; missing ones are 0. An INT is decimal from\n"
    "-2147483648 to 2147483647, or 0x and 1 to 8 hex digits (0xffffffff is -1).\n"
    "A word in double quotes that is no INT is a STRING: the function gets the\n"
    "address of a copy of it in Shift-JIS, ended by zero bytes (\"config\\text.csv\";\n"
    "\"\" is the empty string; \\\" stands for a quote inside). From a shell that\n"
    "removes quotes itself, keep them in the word: '\"config\\text.csv\"'.\n"
    "The result is printed as a signed decimal on one line. Problems (the\n"
    "script does not compile, undefined names, no such function) go to\n"
    "standard error. run does not need IsModTextFile or Destroy.\n"
    "\n"
    "rewrite --show prints, in the console's code page (Shift-JIS in a Japanese\n"
    "console), a line naming the modify function and the counts, then the\n"
    "served text, each break marker shown as [_] (as U+2423, an open box, in\n"
    "UTF-8 after chcp 65001).\n"
    "\n"
    "run and rewrite run the script on a thread with 1 MB of stack. A fault in\n"
    "the script (a stack overflow too) ends brix with exit status 1 and\n"
    "  SCRIPT:LINE: the script crashed: WHAT (0xCODE) in 'FUNCTION' at image offset N\n"
    "and a run longer than --timeout SECONDS (default 10, 0 for no limit) with\n"
    "  SCRIPT:LINE: the script was stopped after N seconds in 'FUNCTION' ...\n"
    "The script's blocks from malloc come from a heap of its own, apart from\n"
    "brix's: a write past the end of one faults there and is reported as above.\n"
    "A script that damages brix's own memory still ends brix with exit status 1\n"
    "and one line naming it, ending in \"the script damaged brix's memory (...)\".\n"
    "\n"
    "--mod compiles SCRIPT confined, as the module compiles the script of a mod\n"
    "folder: it reaches only its own memory, calls only the builtins and the lstr\n"
    "functions, and a call ends after a budget of steps with\n"
    "  SCRIPT:LINE: the script ran too long in 'FUNCTION' at image offset N ...\n"
    "Without --mod, run and rewrite --script compile SCRIPT as the module\n"
    "compiles the script beside it: confined when it compiles so (they say so on\n"
    "standard error), else as plain code.\n"
    "\n"
    "exit status: 0 success, 1 a problem with the script, 2 a bad command\n"
    "line or an unreadable file.\n";

}  // namespace

int main(int argc, char** argv) {
    // Exact bytes: text mode would turn every \n into \r\n.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (!choose_language(&argc, argv)) return kExitUsage;

    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 ||
        std::strcmp(name, "help") == 0) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (std::strcmp(name, "--version") == 0) {
        std::fputs("brix " VESK2_VERSION_DOTTED "\n", stdout);
        return kExitOk;
    }
    for (const Command& command : kCommands) {
        if (std::strcmp(name, command.name) == 0) {
            // "brix run --help" and the like: the whole usage, as for "brix --help".
            if (argc == 3 &&
                (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
                std::fputs(kUsage, stdout);
                return kExitOk;
            }
            int status = command.run(argc - kFirstCommandArgument, argv + kFirstCommandArgument);
            std::fflush(stdout);
            return status;
        }
    }
    say(stderr, "brix: unknown command '%s' (brix --help lists them)\n", name);
    return kExitUsage;
}
