// Compiled with -finput-charset=UTF-8 -fexec-charset=CP932: the Japanese below
// becomes Shift-JIS, as the module and brix show it.

#include "compiler/compiler_messages.h"

namespace {

const MessagePair kPairs[] = {
    // errors.cpp, work_areas.cpp, script_compiler.cpp
    {"nesting too deep (more than %d levels)", "入れ子が深すぎます（%d 段まで）"},
    {"no source text", "スクリプトのテキストがありません"},
    {"area size %u is too small (at least 1024 bytes)",
     "領域の大きさ %u が小さすぎます（1024 バイト以上）"},
    {"area size %u is too large (at most %u bytes)",
     "領域の大きさ %u が大きすぎます（%u バイトまで）"},
    {"area size %u is not a multiple of 4", "領域の大きさ %u が 4 の倍数ではありません"},
    {"out of memory for the compiler's state", "コンパイラーの状態に使うメモリーが足りません"},
    {"out of memory for the compiler's work areas",
     "コンパイラーの作業領域に使うメモリーが足りません"},
    {"out of memory for the script image (%u bytes)",
     "スクリプトのイメージに使うメモリーが足りません（%u バイト）"},
    {"out of memory for the symbol tables (%u bytes)",
     "シンボルテーブルに使うメモリーが足りません（%u バイト）"},
    // emitter.cpp
    {"the code area is full (%u bytes)", "コードの領域がいっぱいです（%u バイト）"},
    {"internal error: broken jump chain", "内部エラー: ジャンプのつながりが壊れています"},
    // lexer.cpp
    {"the name pool is full (%u bytes)", "名前の領域がいっぱいです（%u バイト）"},
    {"too many names: the symbol area is full (%u bytes)",
     "名前が多すぎます。シンボルの領域がいっぱいです（%u バイト）"},
    {"unterminated comment: expected '*/'", "コメントが閉じられていません。'*/' がありません"},
    {"a directive cannot stand inside a macro body",
     "マクロの中には # のディレクティブを書けません"},
    {"expected a directive name after '#'", "'#' の後ろにディレクティブの名前がありません"},
    {"expected a macro name after #define", "#define の後ろにマクロの名前がありません"},
    {"#define of the keyword '%.*s'", "キーワード '%.*s' は #define できません"},
    {"'%.*s' is used before its #define on line %d",
     "'%.*s' が %d 行目の #define より前で使われています"},
    {"'%.*s' is already a macro", "'%.*s' はもうマクロになっています"},
    {"#define of '%.*s', which is already in use",
     "'%.*s' はもう使われている名前なので #define できません"},
    {"a #define body cannot hold the byte 0x%02X", "マクロの中にバイト 0x%02X は書けません"},
    {"macro '%.*s' is used inside the body of macro '%.*s'",
     "マクロ '%.*s' がマクロ '%.*s' の中で使われています"},
    {"unterminated character constant", "文字定数が閉じられていません"},
    // expressions.cpp
    {"unterminated string literal", "文字列が閉じられていません"},
    {"the data area is full (%u bytes)", "データの領域がいっぱいです（%u バイト）"},
    {"cannot assign to function '%.*s'", "関数 '%.*s' には代入できません"},
    {"external function '%.*s' can only be called",
     "'%.*s' は組み込み関数かライブラリの関数なので、呼ぶことしかできません"},
    {"'%.*s' is not declared", "'%.*s' は宣言されていません"},
    {"'%.*s' is a variable, not a function; call through it as (%.*s)(...)",
     "'%.*s' は関数ではなく変数です。変数に入ったアドレスの関数は (%.*s)(...) で呼び出します"},
    {"expected ')' to close the argument list opened on line %d",
     "%d 行目で始まった引数の並びを閉じる ')' がありません"},
    {"expected %s (statement begun on line %d), found the end of input",
     "%t がないまま、スクリプトが終わっています（%d 行目で始まった文）"},
    {"expected %s, found the end of input", "%t がないまま、スクリプトが終わっています"},
    {"expected ')' to close '(' opened on line %d", "%d 行目の '(' を閉じる ')' がありません"},
    {"expected a name after '&'", "'&' の後ろに名前がありません"},
    {"the language has no indexing 'p[i]': the '&' after it is read as an address and wants a name",
     "この言語に添字 'p[i]' はありません。その後ろの '&' はアドレスとして読まれ、名前が必要です"},
    {"'&%.*s' needs '%.*s' declared or defined before this point",
     "'&%.*s' を使うには、ここより前で '%.*s' を宣言するか定義してください"},
    {"expected an expression, found the end of input", "式がないまま、スクリプトが終わっています"},
    {"expected an expression, found the keyword '%.*s'",
     "式が来るところにキーワード '%.*s' があります"},
    {"expected an expression, found an operator", "式が来るところに演算子があります"},
    {"expected an expression, found '%c'", "式が来るところに '%c' があります"},
    {"expected an expression, found the byte 0x%02X", "式が来るところにバイト 0x%02X があります"},
    {"'%c' cannot stand between two operands", "'%c' は二つの値のあいだには置けません"},
    // statements.cpp
    {"'%.*s' is used before its declaration; declare it first",
     "'%.*s' を宣言より前で使っています。先に宣言してください"},
    {"expected ',' or ';' in the declaration begun on line %d (a function is defined without "
     "'int')",
     "%d 行目で始まった宣言に ',' か ';' がありません（関数は 'int' を付けずに定義します）"},
    {"expected a name in the declaration begun on line %d",
     "%d 行目で始まった宣言に名前がありません"},
    {"too many local variables", "ローカル変数が多すぎます"},
    {"'%.*s' is already bound to an external function; rename the definition",
     "'%.*s' は組み込み関数かライブラリの関数の名前です。定義の名前を変えてください"},
    {"second definition of '%.*s', which was called before its first one",
     "'%.*s' を二度定義しています。最初の定義より前で呼び出されています"},
    {"expected a parameter name or ')' in the definition of '%.*s'",
     "関数 '%.*s' の定義に、引数の名前か ')' がありません"},
    {"too many parameters", "引数が多すぎます"},
    {"expected the body of '%.*s', found the end of input",
     "関数 '%.*s' の本体がないまま、スクリプトが終わっています"},
    {"the script starts with a UTF-8 byte order mark; save it as Shift-JIS (code page 932)",
     "スクリプトが UTF-8 の BOM で始まっています。Shift-JIS（コードページ 932）で保存してください"},
    {"expected a declaration or a function definition",
     "ここにはグローバル変数の宣言か関数の定義を書いてください"},
    {"expected '}' to close '{' opened on line %d", "%d 行目の '{' を閉じる '}' がありません"},
    {"a declaration must come before the first statement of its block",
     "宣言はブロックの最初の文より前に書いてください"},
    {"'break' outside a loop", "ループの外に 'break' があります"},
    {"'else' without a matching 'if'", "対応する 'if' のない 'else' があります"},
    {"expected a statement, found the end of input", "文がないまま、スクリプトが終わっています"},

    // A confined compile (the scripts of mod folders).
    {"'%s' is not available to a confined script (only the builtins and the lstr functions are)",
     "'%s' は閉じ込めたスクリプトからは呼べません（呼べるのは組み込み関数と lstr の関数だけです）"},
    {"a confined function takes at most %u parameters",
     "閉じ込めたスクリプトの関数の引数は %u 個までです"},
    {"the script image cannot be made read-only", "スクリプトのイメージを読み取り専用にできません"},
    {"no memory for the confined script's sandbox (%u bytes of address space are held by others)",
     "閉じ込めたスクリプトのサンドボックスに使うメモリーがありません（ほかが %u バイトのアドレス"
     "空間を使っています）"},

    // The warning for a token passed over (skip_warning.cpp): brix's, and the
    // module's box for a script that does not compile.
    {"expected %s, found %s", "%t が来るところに %t があります"},
    {"the end of input", "スクリプトの終わり"},
    {"the byte 0x%s", "バイト 0x%s"},

    // What skip_token expected, inside "expected %s, ...".
    {"'(' after the function name", "関数名の後ろの '('"},
    {"'(' after 'if'", "'if' の後ろの '('"},
    {"'(' after 'while'", "'while' の後ろの '('"},
    {"'(' after 'for'", "'for' の後ろの '('"},
    {"')' after the condition", "条件の後ろの ')'"},
    {"';' after the initialisation", "初期化の後ろの ';'"},
    {"';' after the condition", "条件の後ろの ';'"},
    {"')' after the step", "増分の後ろの ')'"},
    {"';' after 'return'", "'return' の後ろの ';'"},
    {"';' after 'break'", "'break' の後ろの ';'"},
    {"';' after the expression", "式の後ろの ';'"},
    {"'(' after '*'", "'*' の後ろの '('"},
    {"a type name in the cast", "キャストの型名"},
    {"'*' or '(' in the cast", "キャストの '*' か '('"},
    {"')' to close the cast", "キャストを閉じる ')'"},
    {"')' to close '('", "'(' を閉じる ')'"},
};

}  // namespace

const MessageTable kCompilerMessages = {kPairs, sizeof kPairs / sizeof kPairs[0]};
