// Compiled with -finput-charset=UTF-8 -fexec-charset=CP932: the literals below
// become Shift-JIS bytes in the module.
#include "shell/messages.h"

#include "compiler/compiler_messages.h"
#include "messages/message_catalogue.h"
#include "messages/message_language.h"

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

// The boxes in English: each Japanese text above and its twin.
const MessagePair kBoxes[] = {
    {"%s has not been loaded", kMessageNotLoaded},
    {"%s cannot be loaded", kMessageCannotLoad},
    {"Memory cannot be allocated. %d", kMessageNoMemory},
    {"The BRIX resource cannot be found", kMessageNoScript},
    {"Compile error: unresolved label", kMessageUnresolved},
    {"The initialisation of _vesk2 failed", kMessageInitFailed},
    {"Taking over KERNEL32 failed", kMessageRedirectFailed},
    {"The script %s cannot be used.\nLine %d: %s\nThe game goes on with the built-in script.",
     kMessageScriptFileAtLine},
    {"The script %s cannot be used.\n%s\nThe game goes on with the built-in script.",
     kMessageScriptFile},
    {"The script %s cannot be used.\nLine %d: warning: %s\nLine %d: %s\nThe game goes on with the "
     "built-in script.",
     kMessageScriptFileWithWarning},
    {"The scripts of these mods cannot be used.", kMessageModScriptsHead},
    {"%s: line %d: %s", kMessageModScriptAtLine},
    {"%s: %s", kMessageModScript},
    {"The game goes on without these scripts.", kMessageModScriptsTail},
};

// What the start-up says is wrong with the script beside the module
// (startup.cpp), in Japanese; the compiler's errors come from its own table.
const MessagePair kDetails[] = {
    {"cannot read the file (error %lu)", "ファイルを読めません（エラー %lu）"},
    {"undefined name '%s'", "未定義の名前 '%s'"},
    {"no function '%s' (the module calls it)",
     "関数 '%s' がありません（モジュールが呼び出します）"},
    {"no memory for its compiler", "コンパイラーに使うメモリーがありません"},
    {"not run: the module has no confined compile",
     "実行しません: このモジュールには閉じ込めたコンパイルがありません"},
};

}  // namespace

const MessageTable kBoxMessages = {kBoxes, sizeof kBoxes / sizeof kBoxes[0]};
const MessageTable kDetailMessages = {kDetails, sizeof kDetails / sizeof kDetails[0]};

namespace {

const MessageTable kDetailTables[] = {kDetailMessages, kCompilerMessages};

bool japanese() {
    MessageLanguage language = MessageLanguage::kEnglish;
    if (message_language_from_environment(&language)) return language == MessageLanguage::kJapanese;
    return user_interface_is_japanese();
}

void show(const char* text) {
    g_message_box(nullptr, text, kMessageCaption, MB_OK);
}

}  // namespace

const char* localised(const char* japanese_text) {
    if (japanese()) return japanese_text;
    for (size_t i = 0; i < kBoxMessages.count; ++i)
        if (kBoxMessages.pairs[i].japanese == japanese_text) return kBoxMessages.pairs[i].english;
    return japanese_text;
}

const char* localised_detail(const char* english, char* buffer) {
    if (!japanese()) return english;
    translate_message(english, kDetailTables, sizeof kDetailTables / sizeof kDetailTables[0],
                      buffer, kDetailSize);
    return buffer;
}

void show_message(const char* text) {
    show(localised(text));
}

// wsprintfA writes at most 1024 bytes, terminator included; a name from the
// 260-byte string buffer always fits.
void show_formatted_message(const char* format, const char* name) {
    char text[kMessageBufferSize];
    wsprintfA(text, localised(format), name);
    show(text);
}

void show_formatted_message(const char* format, const char* name, int number, const char* text) {
    char detail[kDetailSize];
    char message[kMessageBufferSize];
    wsprintfA(message, localised(format), name, number, localised_detail(text, detail));
    show(message);
}

void show_formatted_message(const char* format, const char* name, int number, const char* text,
                            int second_number, const char* second_text) {
    char detail[kDetailSize];
    char second_detail[kDetailSize];
    char message[kMessageBufferSize];
    wsprintfA(message, localised(format), name, number, localised_detail(text, detail),
              second_number, localised_detail(second_text, second_detail));
    show(message);
}

void show_formatted_message(const char* format, const char* name, const char* text) {
    char detail[kDetailSize];
    char message[kMessageBufferSize];
    wsprintfA(message, localised(format), name, localised_detail(text, detail));
    show(message);
}

void show_formatted_message(const char* format, int number) {
    char text[kMessageBufferSize];
    wsprintfA(text, localised(format), number);
    show(text);
}
