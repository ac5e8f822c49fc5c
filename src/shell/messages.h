#pragma once
// The start-up messages, the only thing the module ever shows the user. Texts
// are code page 932 (messages.cpp is compiled with -fexec-charset=CP932).
//
// Each message has an English twin. The box is Japanese when VESK2_LANG says
// "ja", or says nothing and the user's UI language is Japanese; English
// otherwise. The details in a Japanese box (what is wrong with the script
// beside the module, in the compiler's or the start-up's English words) are
// given in Japanese too (compiler_messages.h).

#include <windows.h>

#include "messages/message_catalogue.h"

// Formats: %s the library name from the string table; %d the size asked for.
extern const char kMessageNotLoaded[];   // "%sが読みこまれていません"
extern const char kMessageCannotLoad[];  // "%sが読み込めません"
extern const char kMessageNoMemory[];    // "メモリが確保できません。%d"
// Shown as they stand.
extern const char kMessageNoScript[];        // "BRIXリソースがみつかりません。"
extern const char kMessageUnresolved[];      // "コンパイルエラー。未解決ラベル"
extern const char kMessageInitFailed[];      // "_vesk2の初期化に失敗しました。"
extern const char kMessageRedirectFailed[];  // "KERNEL32の乗っ取りに失敗しました。"

// The script beside the module cannot be used: %s its path, %d the line,
// %s what is wrong (as brix words it).
extern const char kMessageScriptFileAtLine[];  // "スクリプト %s を使えません。\n%d 行目:
                                               // %s\n組み込みのスクリプトで続けます。"
// The same with the warning on an earlier line: %d its line, %s its text,
// then the error's %d and %s.
extern const char kMessageScriptFileWithWarning[];  // "スクリプト %s を使えません。\n%d 行目:
                                                    // 警告: %s\n%d 行目: %s\n組み込みの
                                                    // スクリプトで続けます。"
extern const char
    kMessageScriptFile[];  // "スクリプト %s を使えません。\n%s\n組み込みのスクリプトで続けます。"

// Mods' scripts left out at start, all in one message: the head, one line per
// script (%s its mod folder, %d the line, %s what is wrong), then the tail.
extern const char kMessageModScriptsHead[];  // "次の MOD のスクリプトを使えません。"
extern const char kMessageModScriptAtLine[];  // "%s: %d 行目: %s"
extern const char kMessageModScript[];        // "%s: %s"
extern const char kMessageModScriptsTail[];  // "ゲームはこれらのスクリプトなしで続けます。"

extern const char kMessageCaption[];  // "_vesk2"

// Every message above as {English, Japanese}, the Japanese being the very
// texts above; and the details a script-file message may carry, English to
// Japanese.
extern const MessageTable kBoxMessages;
extern const MessageTable kDetailMessages;

// Every message goes through this pointer (MessageBoxA unless a test puts its
// own recorder here); it is called as MessageBoxA(NULL, text, "_vesk2", MB_OK).
using MessageBoxFunction = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
extern MessageBoxFunction g_message_box;

// A message above (given as its Japanese text, that very pointer) in the
// user's language.
const char* localised(const char* japanese_text);
// An English detail of a message (what is wrong with a script: the compiler's
// error, "undefined name 'x'", ...) in the user's language; `buffer` holds a
// translation and has room for kDetailSize bytes.
constexpr int kDetailSize = 1024;
const char* localised_detail(const char* english, char* buffer);

// The messages above are given as their Japanese text; each is shown in the
// user's language.
// Shows `text` unchanged.
void show_message(const char* text);
// Formats with wsprintfA into a 1024-byte buffer (%s a name, %d a number),
// then shows the result. A `text` is an English detail, translated for a
// Japanese box.
void show_formatted_message(const char* format, const char* name);
void show_formatted_message(const char* format, int number);
void show_formatted_message(const char* format, const char* name, const char* text);
void show_formatted_message(const char* format, const char* name, int number, const char* text);
void show_formatted_message(const char* format, const char* name, int number, const char* text,
                            int second_number, const char* second_text);
