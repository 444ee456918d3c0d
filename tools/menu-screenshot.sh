#!/usr/bin/env bash
# A screenshot of the installed program's application menu entry: the build
# is installed under a private prefix (not a DESTDIR: the launcher shows an
# entry only when the program its TryExec names is there), and a real
# application launcher (rofi's drun mode, which reads the desktop entries and
# the hicolor icon theme of XDG_DATA_DIRS) lists it on a virtual X display, in
# Chinese, among the other programs of the machine.
# Needs (by hand, not for the suite): apt-get install rofi x11-apps imagemagick
# Usage: tools/menu-screenshot.sh BUILD-FOLDER OUTPUT.png
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
output="$(realpath -m "${2:?output png}")"
for tool in rofi xwd convert xvfb-run; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install rofi x11-apps imagemagick xvfb" >&2; exit 2; }
done

dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
cmake --install "$build" --prefix "$dest/usr" >/dev/null
mkdir -p "$dest/home" "$dest/runtime"
chmod 0700 "$dest/runtime"

export DEST="$dest" OUTPUT="$output"
# /usr/bin/convert: ImageMagick's, whatever else the PATH offers first.
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" bash -c '
  set -euo pipefail
  export HOME="$DEST/home" XDG_RUNTIME_DIR="$DEST/runtime" XDG_CONFIG_HOME="$DEST/home/.config"
  export XDG_DATA_DIRS="$DEST/usr/share:/usr/share" XDG_DATA_HOME="$DEST/home/.local/share"
  export LANG=C.UTF-8 LANGUAGE=zh_CN
  rofi -show drun -show-icons -font "WenQuanYi Micro Hei 14" -selected-row 2 -theme-str "window { width: 720px; } listview { lines: 4; } element-icon { size: 48px; }" &
  launcher=$!
  for _ in $(seq 100); do
    xwd -name "rofi - drun" -silent -out "$DEST/menu.xwd" 2>/dev/null && break
    sleep 0.1
  done
  # The entries are listed once the launcher has read them: a moment after it maps.
  sleep 3
  xwd -name "rofi - drun" -silent -out "$DEST/menu.xwd"
  kill "$launcher"
  /usr/bin/convert "$DEST/menu.xwd" "$OUTPUT"
'
echo "$output"
