// Compiled with -finput-charset=UTF-8 -fexec-charset=CP932: the literals below
// become Shift-JIS bytes in the module.
#include "shell/messages.h"

const char kMessageNotLoaded[] = "%sが読みこまれていません";
const char kMessageCannotLoad[] = "%sが読み込めません";
const char kMessageNoMemory[] = "メモリが確保できません。%d";
const char kMessageNoScript[] = "BRIXリソースがみつかりません。";
const char kMessageUnresolved[] = "コンパイルエラー。未解決ラベル";
const char kMessageInitFailed[] = "_vesk2の初期化に失敗しました。";
const char kMessageRedirectFailed[] = "KERNEL32の乗っ取りに失敗しました。";
const char kMessageScriptFileAtLine[] =
    "スクリプト %s を使えません。\n%d 行目: %s\n組み込みのスクリプトで続けます。";
const char kMessageScriptFileWithWarning[] =
    "スクリプト %s を使えません。\n%d 行目: 警告: %s\n%d 行目: "
    "%s\n組み込みのスクリプトで続けます。";
const char kMessageScriptFile[] =
    "スクリプト %s を使えません。\n%s\n組み込みのスクリプトで続けます。";
const char kMessageModScriptsHead[] = "次の MOD のスクリプトを使えません。";
const char kMessageModScriptAtLine[] = "%s: %d 行目: %s";
const char kMessageModScript[] = "%s: %s";
const char kMessageModScriptsTail[] = "ゲームはこれらのスクリプトなしで続けます。";
const char kMessageCaption[] = "_vesk2";

MessageBoxFunction g_message_box = MessageBoxA;

namespace {
// wsprintfA never writes more than 1024 bytes, terminator included.
constexpr int kMessageBufferSize = 1024;
}  // namespace

void show_message(const char* text) {
    g_message_box(nullptr, text, kMessageCaption, MB_OK);
}

// wsprintfA writes at most 1024 bytes, terminator included; a name from the
// 260-byte string buffer always fits.
void show_formatted_message(const char* format, const char* name) {
    char text[kMessageBufferSize];
    wsprintfA(text, format, name);
    show_message(text);
}

void show_formatted_message(const char* format, const char* name, int number, const char* text) {
    char message[kMessageBufferSize];
    wsprintfA(message, format, name, number, text);
    show_message(message);
}

void show_formatted_message(const char* format, const char* name, int number, const char* text,
                            int second_number, const char* second_text) {
    char message[kMessageBufferSize];
    wsprintfA(message, format, name, number, text, second_number, second_text);
    show_message(message);
}

void show_formatted_message(const char* format, const char* name, const char* text) {
    char message[kMessageBufferSize];
    wsprintfA(message, format, name, text);
    show_message(message);
}

void show_formatted_message(const char* format, int number) {
    char text[kMessageBufferSize];
    wsprintfA(text, format, number);
    show_message(text);
}
