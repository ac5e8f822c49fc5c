#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 and creates the
# project's Wine prefix. Quick when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

need_packages=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need_packages+=(cmake)
have ninja || need_packages+=(ninja-build)
have i686-w64-mingw32-g++-posix || need_packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686)
have clang++ || need_packages+=(clang)
[ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ] ||
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need_packages+=(libclang-rt-14-dev)
[ -d /usr/src/googletest ] || need_packages+=(googletest)
have wine || need_packages+=(wine)
dpkg -s wine32:i386 >/dev/null 2>&1 || need_packages+=(wine32:i386)
have zip || need_packages+=(zip)
have python3 || need_packages+=(python3)
have iconv || need_packages+=(libc-bin)
have locale-gen || need_packages+=(locales)

if [ ${#need_packages[@]} -gt 0 ]; then
  echo "setup: installing ${need_packages[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need_packages[@]}"
fi

# Wine takes its ANSI code page from the locale; without the glibc locale it falls back to 1252.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  echo "setup: generating the ja_JP.UTF-8 locale"
  if ! grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ja_JP.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  fi
  as_root locale-gen >/dev/null
fi

prefix="${VESK2_WINEPREFIX:-$here/build/wineprefix}"
if [ ! -f "$prefix/system.reg" ]; then
  echo "setup: creating the Wine prefix $prefix"
  mkdir -p "$(dirname "$prefix")"
  WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineboot --init >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" wineserver -w || true
fi
