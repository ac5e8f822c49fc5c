#!/usr/bin/env bash
# Lays out a small game folder (a Japanese text table, a brace-format unit file,
# a settings file) with a mod folder that overrides the unit file, and runs the
# demo's game in it under Wine with the mod folder on its command line. The
# game's code page 932 output is converted for the terminal. The log is on
# (an empty _vesk2.log in the game folder) and shown after the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${VESK2_BUILD_DIR:-$here/build/windows}"
bin="$build/bin"
for file in vesk2_demo.exe _vesk2.dll _vesk.org.dll; do
  [ -f "$bin/$file" ] || { echo "demo-run: $bin/$file is missing; build the windows preset first" >&2; exit 1; }
done

game=$(mktemp -d "${TMPDIR:-/tmp}/vesk2-demo.XXXXXX")
trap 'rm -rf "$game"' EXIT
cp "$bin/vesk2_demo.exe" "$game/game.exe"
cp "$bin/_vesk2.dll" "$bin/_vesk.org.dll" "$game/"
mkdir -p "$game/config" "$game/db" "$game/mods/My Mod/db"

# Files of the game are Shift-JIS with CRLF line ends.
sjis() { sed 's/$/\r/' | iconv -f UTF-8 -t CP932; }

sjis > "$game/config/text.csv" <<'CSV'
#KEY;TEXT;X
WELCOME;ようこそ、司令官。本日の作戦目標を確認してください。;X
UNIT_INF;歩兵師団は最も基本的な陸軍部隊です。;X
CSV

sjis > "$game/db/units.txt" <<'TXT'
# 陸軍部隊
infantry = {
	name = "歩兵師団"
	desc = "あらゆる地形で戦うことができる標準的な部隊。"
}
TXT

sjis > "$game/mods/My Mod/db/units.txt" <<'TXT'
# MOD: 改良された歩兵
infantry = {
	name = "近衛歩兵師団"
	desc = "MOD版：新型の装備を持ち、山岳地帯でも素早く移動できる精鋭部隊。"
}
TXT

sjis > "$game/config/launcher.ini" <<'INI'
[起動]
タイトル=戦略シミュレーション
INI

: > "$game/_vesk2.log"

echo "game folder: $game"
echo "  config/text.csv, db/units.txt, config/launcher.ini; mods/My Mod/db/units.txt"
echo "running: game.exe \"mods\\My Mod\""
echo
cd "$game"
"$here/scripts/wine-run" game.exe 'mods\My Mod' | iconv -f CP932 -t UTF-8
echo
echo "_vesk2.log (turned on by creating the empty file):"
sed 's/\r$//' "$game/_vesk2.log" | iconv -f CP932 -t UTF-8
