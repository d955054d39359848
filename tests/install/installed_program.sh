#!/usr/bin/env bash
# Installs the build into a temporary prefix, validates its desktop entry and AppStream metadata, and starts the
# installed program once, as a desktop's menu would, under a private Xvfb: its main window maps with the class
# that the entry names, and Ctrl+Q ends it with 0. A build with test hooks is started with crash reporting on,
# and its crash companion must be running beside it.
#
#   installed_program.sh <build directory> [1 when the build has test hooks]
set -euo pipefail
build=$1
test_hooks=${2:-0}
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ ! -f "$work/app.log" ] || sed 's/^/  app: /' "$work/app.log" >&2
    exit 1
}
export LANG=C.UTF-8 TZ=UTC

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
entry="$prefix/share/applications/com.dorvane.quillorbant.desktop"
metainfo="$prefix/share/metainfo/com.dorvane.quillorbant.metainfo.xml"
icons="$prefix/share/icons/hicolor"
companion="$prefix/libexec/quillorbant/crash-companion"
for file in "$prefix/bin/quillorbant" "$companion" "$entry" "$metainfo" "$icons/scalable/apps/com.dorvane.quillorbant.svg"; do
    [ -s "$file" ] || fail "$file not installed"
done
for size in 16 32 48 64 128 256; do
    png="$icons/${size}x${size}/apps/com.dorvane.quillorbant.png"
    [ -s "$png" ] || fail "$png not installed"
    # The PNG header's width and height, big-endian at bytes 16 and 20.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$width x $height" = "$size x $size" ] || fail "$png is ${width}x${height}"
done
desktop-file-validate "$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

exec_line=$(sed -n 's/^Exec=//p' "$entry")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ "$exec_line" = "$prefix/bin/quillorbant" ] || fail "the entry starts $exec_line"

# A private display and home; the program as the entry starts it.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -m 700 "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY XDG_SESSION_TYPE
# Reports to a port where nothing listens: the program has nothing to report, and sends nothing.
[ "$test_hooks" != 1 ] || export QUILLORBANT_TEST_CRASH_ENDPOINT="http://key@127.0.0.1:9/1"
HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 GTK_A11Y=none "$exec_line" >"$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 600); do
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended at start"
    window=$(xdotool search --onlyvisible --name '^Quillorbant$' 2>/dev/null | head -n1 || true)
    [ -z "$window" ] || break
    sleep 0.1
done
[ -n "$window" ] || fail "no main window mapped"
xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"\$" || fail "WM_CLASS $(xprop -id "$window" WM_CLASS) is not $wm_class"
if [ "$test_hooks" = 1 ]; then
    [ "$(readlink "/proc/$(pgrep -P "$app_pid" -x crash-companion)/exe")" = "$companion" ] ||
        fail "the installed crash companion is not running"
fi

# Ctrl+Q on the main window quits; the focus may take a moment on a loaded machine.
for _ in $(seq 20); do
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+q 2>/dev/null || true
    for _ in $(seq 10); do kill -0 "$app_pid" 2>/dev/null || break 2; sleep 0.1; done
done
kill -0 "$app_pid" 2>/dev/null && fail "Ctrl+Q did not end the program"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the program ended with $status"
echo "installed under $prefix, validated, started and quit"
