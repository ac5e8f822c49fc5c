#pragma once
// The commands of brix. Each takes the arguments that follow its name on the
// command line and gives the process exit status (see kExit* below).

constexpr int kExitOk = 0;
constexpr int kExitScriptProblem = 1;  // the script does not compile, leaves names undefined, ...
constexpr int kExitUsage = 2;          // bad command line, unreadable file, command not available

// A command gets brix's argv from this index on (argv[0] is brix, argv[1] the
// command's name).
constexpr int kFirstCommandArgument = 2;

int cmd_check(int argc, char** argv);
int cmd_dump(int argc, char** argv);
int cmd_run(int argc, char** argv);
int cmd_rewrite(int argc, char** argv);
int cmd_embed(int argc, char** argv);
int cmd_extract(int argc, char** argv);
int cmd_mods(int argc, char** argv);
