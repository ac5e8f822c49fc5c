// Compiled with -finput-charset=UTF-8 -fexec-charset=CP932: the Japanese below
// becomes Shift-JIS.

#include "say.h"

namespace {

const MessagePair kPairs[] = {
    // The lines of a script's problems (script_file.cpp): the shape stays,
    // the message in it is translated.
    {"%s:%d: %s", "%s:%d: %t"},
    {"%s:%d: warning: %s", "%s:%d: 警告: %t"},
    {"%s: warning: %s", "%s: 警告: %t"},
    {"%s:%d: undefined name '%s'%s", "%s:%d: 未定義の名前 '%s'%t"},
    {" (did you mean '%s'?)", "（'%s' の間違いでは？）"},
    {" (the language has no '%s')", "（この言語に '%s' はありません）"},
    {"%s: no function '%s' (the module calls it)",
     "%s: 関数 '%s' がありません（モジュールが呼び出します）"},
    {"%s: no function '%s'", "%s: 関数 '%s' がありません"},
    {"%s:%d: no function '%s' (the module calls it); did you mean '%s'?",
     "%s:%d: 関数 '%s' がありません（モジュールが呼び出します）。'%s' の間違いでは？"},
    {"%s: %s", "%s: %t"},
    {"the script does not compile", "スクリプトをコンパイルできません"},

    // Warnings (script_analysis.cpp).
    {"the language has no '?:' (conditional expression): write it with 'if' and 'else'",
     "この言語に '?:'（条件演算子）はありません。'if' と 'else' で書いてください"},
    {"the language has no indexing '%s[i]': write '*(char*)(%s + i)' for a byte, '*(int*)(%s + "
     "4 * i)' for an int",
     "この言語に添字 '%s[i]' はありません。1 バイトなら '*(char*)(%s + i)'、int なら "
     "'*(int*)(%s + 4 * i)' と書いてください"},
    {"the language has no compound assignment '%s=': write '%s = %s %s ...'",
     "この言語に複合代入 '%s=' はありません。'%s = %s %s ...' と書いてください"},
    {"the language has no '%s': %s", "この言語に '%s' はありません。%t"},
    {"put the rest of the loop's body under an 'if'", "ループの残りを 'if' の中に入れてください"},
    {"write the loop with 'while'", "ループは 'while' で書いてください"},
    {"write it with 'if' and 'else if'", "'if' と 'else if' で書いてください"},
    {"write it with 'while', 'break' and 'if'", "'while' と 'break' と 'if' で書いてください"},
    {"the string literal is UTF-8 text, not Shift-JIS: the game compares and shows Shift-JIS; "
     "save the script as Shift-JIS (code page 932)",
     "文字列が Shift-JIS ではなく UTF-8 です。ゲームは Shift-JIS で比べて表示します。"
     "スクリプトを Shift-JIS（コードページ 932）で保存してください"},
    {"'%s' (%s 5C) in a string literal: its second byte 0x5C starts an escape; write '%s\\' (one "
     "more backslash) or '\\x%s\\x5c'",
     "文字列の中の '%s'（%s 5C）: 2 バイト目の 0x5C がエスケープの始まりになります。'%s\\'"
     "（\\ を一つ足す）か '\\x%s\\x5c' と書いてください"},
    {"a character constant holds one byte, and '%s' (%s %s) is two: write its code %s (first "
     "byte + 256 * second byte)",
     "文字定数は 1 バイトですが、'%s'（%s %s）は 2 バイトです。コード %s（1 バイト目 + 256 × "
     "2 バイト目）を書いてください"},
    {"a character constant holds one character: the byte after it, %s, is taken for the closing "
     "quote",
     "文字定数は 1 文字です。その次のバイト %t が閉じる引用符とみなされます"},
    {"'%s' is read as a value before its definition on line %d: a function's address is '&%s', "
     "written after the definition",
     "'%s' を %d 行目の定義より前で値として読んでいます。関数のアドレスは、定義の後ろで "
     "'&%s' と書きます"},
    {"'%s' without '&' reads the first bytes of the function's code, not its address: write '&%s'",
     "'&' のない '%s' は関数のアドレスではなく、関数の機械語の先頭を読みます。'&%s' "
     "と書いてください"},
    {"the module calls '%s', which the script does not define; did you mean '%s'?",
     "モジュールは '%s' を呼び出しますが、スクリプトにありません。'%s' の間違いでは？"},
    {"the module calls '%s', which the script does not define",
     "モジュールは '%s' を呼び出しますが、スクリプトにありません"},
    {"'%s' gives %s, which is no function of the script: the module serves the file unchanged "
     "(give '&' and the name of a modify function, or 0)",
     "'%s' が返す %s はスクリプトの関数ではありません。モジュールはファイルをそのまま渡します"
     "（'&' と変換関数の名前か、0 を返してください）"},

    // A script that crashes or runs too long (script_runner.cpp).
    {"%s:%d: the script crashed: %s (0x%08lX) in '%s' at image offset %08lx%s",
     "%s:%d: スクリプトが異常終了しました: %t（0x%08lX）、関数 '%s'、イメージの位置 %08lx%t"},
    {"%s:%d: the script crashed: %s (0x%08lX) in %s, called from '%s' at image offset %08lx%s",
     "%s:%d: スクリプトが異常終了しました: %t（0x%08lX）、%t の中（関数 '%s' から呼び出し、"
     "イメージの位置 %08lx）%t"},
    {"%s: the script crashed: %s (0x%08lX) outside the script%s",
     "%s: スクリプトが異常終了しました: %t（0x%08lX）、スクリプトの外%t"},
    {"%s: the script crashed (0x%08lX) in '%s', and brix crashed too (0x%08lX) while it told more: "
     "%s",
     "%s: スクリプトが異常終了し（0x%08lX、関数 '%s'）、それを知らせる途中で brix "
     "も異常終了しました"
     "（0x%08lX）: %t"},
    {"%s:%d: the script crashed (0x%08lX) in '%s', and brix crashed too (0x%08lX) while it told "
     "more: %s",
     "%s:%d: スクリプトが異常終了し（0x%08lX、関数 '%s'）、それを知らせる途中で brix も異常終了し"
     "ました（0x%08lX）: %t"},
    {"%s: the script crashed (0x%08lX), and brix crashed too (0x%08lX) while it looked for where: "
     "%s",
     "%s: スクリプトが異常終了し（0x%08lX）、その場所を探す途中で brix "
     "も異常終了しました（0x%08lX）"
     ": %t"},
    {"%s: brix crashed (0x%08lX) after the script ran: %s",
     "%s: スクリプトを実行した後で brix が異常終了しました（0x%08lX）: %t"},
    {"the script damaged brix's memory (a write past the end of a block from malloc, or through a "
     "bad pointer)",
     "スクリプトが brix のメモリーを壊しました（malloc "
     "で確保したブロックの終わりを越えた書き込みか、"
     "不正なポインターを通した書き込みです）"},
    {" (does a function call itself without end?)", "（関数が自分自身を呼び続けていませんか？）"},
    {"a function it called", "スクリプトが呼び出した関数"},
    {"integer division by zero", "0 での整数の割り算"},
    {"integer overflow in a division", "割り算での整数のオーバーフロー"},
    {"access to memory that is not there", "存在しないメモリーへのアクセス"},
    {"stack overflow", "スタックオーバーフロー"},
    {"illegal instruction", "不正な命令"},
    {"exception", "例外"},
    {"%s:%d: the script was stopped after %u %s in '%s' at image offset %08lx: does a loop never "
     "end? (--timeout SECONDS allows longer, 0 no limit)",
     "%s:%d: スクリプトを %u %tで止めました（関数 '%s'、イメージの位置 %08lx）。"
     "終わらないループはありませんか？（--timeout SECONDS で延ばせます。0 なら無制限）"},
    {"%s:%d: the script was stopped after %u %s in %s, called from '%s' at image offset %08lx: "
     "does a loop never end? (--timeout SECONDS allows longer, 0 no limit)",
     "%s:%d: スクリプトを %u %tで止めました（%t の中、関数 '%s' から呼び出し、イメージの位置 "
     "%08lx）。終わらないループはありませんか？（--timeout SECONDS で延ばせます。0 なら無制限）"},
    {"%s: the script was stopped after %u %s outside the script: does a loop never end? "
     "(--timeout SECONDS allows longer, 0 no limit)",
     "%s: スクリプトを %u %tで止めました（スクリプトの外）。終わらないループはありませんか？"
     "（--timeout SECONDS で延ばせます。0 なら無制限）"},
    {"second", "秒"},
    {"seconds", "秒"},
    {"%s:%d: the script ran too long in '%s' at image offset %08lx: does a loop never end? (a "
     "confined call may take %lu steps)",
     "%s:%d: スクリプトの実行が長すぎます（関数 '%s'、イメージの位置 %08lx）。終わらないループは"
     "ありませんか？（閉じ込めた呼び出しは %lu ステップまでです）"},
    {"a call to something that is no function of the script",
     "スクリプトの関数ではないところの呼び出し"},
    {"the script ran too long", "スクリプトの実行が長すぎます"},
    {"%s: confined: it calls only the builtins and the lstr functions, so the module runs it in a "
     "sandbox of its own",
     "%s: 閉じ込め: 組み込み関数と lstr の関数だけを呼ぶので、モジュールはこのスクリプトを"
     "専用のサンドボックスに閉じ込めて動かします"},

    // Commands and files.
    {"brix: unknown command '%s' (brix --help lists them)",
     "brix: '%s' というコマンドはありません（brix --help で一覧を表示します）"},
    {"brix: cannot read '%s'", "brix: '%s' を読めません"},
    {"brix: at most %d arguments can be passed", "brix: 渡せる引数は %d 個までです"},
    {"brix: '%s' is not a 32-bit integer (decimal from -2147483648 to 2147483647, or 0x and 1 to "
     "8 hexadecimal digits)",
     "brix: '%s' は 32 ビットの整数ではありません（10 進で -2147483648 から 2147483647、"
     "または 0x に続く 1 から 8 桁の 16 進）"},
    {"brix: '%s' is not a 32-bit integer (decimal from -2147483648 to 2147483647, or 0x and 1 to "
     "8 hexadecimal digits); a string is written in double quotes",
     "brix: '%s' は 32 ビットの整数ではありません（10 進で -2147483648 から 2147483647、"
     "または 0x に続く 1 から 8 桁の 16 進）。文字列は二重引用符で囲みます"},
    {"brix: '%s' is not a number of seconds (0 to 86400)",
     "brix: '%s' は秒数ではありません（0 から 86400）"},
    {"%s: IsModTextFile gives 0x%08lx, which is no function of the script",
     "%s: IsModTextFile が 0x%08lx を返しました。スクリプトの関数ではありません"},
    {"brix: cannot write the output", "brix: 出力を書き込めません"},
    {"brix: cannot read '%s' as a module", "brix: '%s' をモジュールとして読めません"},
    {"brix: '%s' holds no script resource; it is not _vesk2.dll",
     "brix: '%s' にはスクリプトのリソースがありません。_vesk2.dll ではありません"},
    {"brix: nothing written: the module would not accept '%s'",
     "brix: 何も書き込みませんでした。モジュールは '%s' を受け付けません"},
    {"brix: nothing written: --strict refuses '%s' for its warnings (the module would accept it)",
     "brix: 何も書き込みませんでした。--strict なので警告のある '%s' を受け付けません"
     "（モジュールは受け付けます）"},
    {"brix: %s:%d: %s (the module leaves this script out)",
     "brix: %s:%d: %t（モジュールはこのスクリプトを使いません）"},
    {"brix: '%s' and '%s' are the same file; IN.dll is never changed",
     "brix: '%s' と '%s' は同じファイルです。IN.dll は書き換えません"},
    {"brix: '%s' and '%s' are the same file; MODULE.dll is never changed",
     "brix: '%s' と '%s' は同じファイルです。MODULE.dll は書き換えません"},
    {"brix: cannot write '%s' (error %lu)", "brix: '%s' に書き込めません（エラー %lu）"},
    {"brix: cannot update the script resource of '%s' (error %lu)",
     "brix: '%s' のスクリプトのリソースを書き換えられません（エラー %lu）"},
    {"%s: %u bytes of script from %s", "%s: %u バイトのスクリプト（%s から）"},
    {"brix: '%s' is not a folder", "brix: '%s' はフォルダーではありません"},
};

}  // namespace

const MessageTable kBrixMessages = {kPairs, sizeof kPairs / sizeof kPairs[0]};
