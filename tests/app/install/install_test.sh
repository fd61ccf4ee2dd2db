#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop needs to list the program.
set -euo pipefail
build="$1"
prefix="$2"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$prefix/bin/kelvara" ] || fail "bin/kelvara is missing or not executable"
# Stripped: the debug information stays in the build, not in the installed program.
command -v readelf >/dev/null || fail "readelf is not installed"
if readelf -S --wide "$prefix/bin/kelvara" | grep -Eq '\.(debug_|symtab)'; then
    fail "bin/kelvara carries debug information or a symbol table ($(du -h "$prefix/bin/kelvara" | cut -f1))"
fi
entry="$prefix/share/applications/com.kelvara.Kelvara.desktop"
[ -f "$entry" ] || fail "the desktop entry is missing"
icon="$prefix/share/icons/hicolor/scalable/apps/com.kelvara.Kelvara.svg"
[ -s "$icon" ] || fail "the icon is missing"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
grep -qx 'Exec=kelvara' "$entry" || fail "the entry does not start kelvara"
grep -qx 'Icon=com.kelvara.Kelvara' "$entry" || fail "the entry names another icon"
# No part of the program asks to start with the session.
[ ! -e "$prefix/etc/xdg/autostart" ] || fail "an autostart entry was installed"
