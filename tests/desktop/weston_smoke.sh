#!/usr/bin/env bash
# The wizard on a Wayland session as weston gives one: a headless weston with XWayland. On
# such a session the programs choose XWayland (xcb) by themselves, since a Wayland
# compositor places every window itself and the page stack needs its moves; the user's own
# QT_QPA_PLATFORM wins, and without an X server they run on Wayland. This runs the real
# programs under weston and checks where their pages really went.
#
# Nothing here clicks: the headless backend has no seat, so XWayland sends no input to its
# windows, and a pointer motion through XTest brings XWayland 22 down (a null seat). The
# pages are driven by duet-sim's own walks and seen from outside; wm_suite.sh clicks.
#
# usage: weston_smoke.sh BIN_DIR [CASE...]     (no CASE: every case)
set -uo pipefail

BIN=${1:?usage: weston_smoke.sh BIN_DIR [CASE...]}
shift
# shellcheck source=desktop_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/desktop_common.sh"

skip() {
  echo "weston_smoke: $*"
  exit 77
}

# weston on its own runtime folder and socket, nothing of a session of the machine's own.
# Its X display is learnt from its log: it claims one at start and starts XWayland on it
# with the first X client.
start_weston() {
  export XDG_RUNTIME_DIR=$WORK/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  SOCKET=duet-test-$$
  weston --backend=headless-backend.so --xwayland --no-config --idle-time=0 \
    --socket="$SOCKET" --width=1280 --height=1024 --log="$WORK/weston.log" \
    >"$WORK/weston.out" 2>&1 </dev/null &
  PIDS+=("$!")
  if ! wait_until 20 test -S "$XDG_RUNTIME_DIR/$SOCKET" ||
    ! wait_until 10 grep -q 'xserver listening on display :[0-9]' "$WORK/weston.log"; then
    cat "$WORK"/weston.* >&2
    skip "weston with XWayland did not start here"
  fi
  XDISPLAY=$(grep -o 'xserver listening on display :[0-9]*' "$WORK/weston.log" | head -1)
  XDISPLAY=:${XDISPLAY##*:}
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# The session as a desktop user's programs see it: Wayland, with XWayland beside it.
wayland_session() {
  export WAYLAND_DISPLAY=$SOCKET XDG_SESSION_TYPE=wayland DISPLAY=$XDISPLAY
  unset QT_QPA_PLATFORM
}

# The Qt platform plugin a running program has loaded: xcb, wayland or nothing.
platform_of() {
  local maps
  maps=$(cat "/proc/$1/maps" 2>/dev/null) || return 1
  case $maps in
    *libqwayland*) echo wayland ;;
    *libqxcb*) echo xcb ;;
  esac
}

platform_is() { [ "$(platform_of "$1")" = "$2" ]; }

# expect_platform PID PLATFORM WHAT: Qt loads its plugin as the program starts, well
# before its first page shows.
expect_platform() {
  local seen
  wait_until 10 platform_is "$1" "$2"
  seen=$(platform_of "$1")
  [ "$seen" = "$2" ] || fail "$3: the program runs on \"$seen\", expected \"$2\""
}

# duet-sim --screenshots DIR walks the whole wizard and ends, with status 1 for a step it
# did not reach or an error the wizard showed; every step is a picture.
expect_walk() {
  local count
  count=$(find "$1" -name '*.png' 2>/dev/null | wc -l)
  [ "$count" -eq 9 ] || fail "the walk left $count pictures, expected 9"
}

# duet-sim chooses XWayland by itself: its pages are X windows there, and the pairing page
# takes over from the main page when Next is pressed.
case_xcb_pages() {
  wayland_session
  start_sim --pair-mouse-for 4
  wait_page MousePairForm 20 >/dev/null || { stop_app; return; }
  expect_platform "$APP" xcb "duet-sim on a Wayland session with XWayland"
  has_page MainForm || fail "the main page is no X window on XWayland"
  expect_exit 15 "duet-sim --pair-mouse-for"
}

# The real duet, on a umockdev test bed with one receiver, makes the same choice.
case_duet_on_testbed() {
  local duet
  wayland_session
  start_duet "$WORK/frames.txt"
  wait_page MainForm 20 >/dev/null || { stop_app; return; }
  duet=$(pgrep -P "$APP" | head -1)
  expect_platform "$duet" xcb "duet on a Wayland session with XWayland"
  stop_app
}

case_xcb_walk() {
  wayland_session
  start_sim --screenshots "$WORK/xcb-shots"
  expect_exit 30 "the walk on XWayland"
  expect_walk "$WORK/xcb-shots"
}

# Whether Qt can run on Wayland here at all: its plugin comes with qt6-wayland.
wayland_plugin() {
  local plugins
  plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null) &&
    compgen -G "$plugins/platforms/libqwayland-*.so" >/dev/null
}

# Without an X server the wizard runs on Wayland itself; WAYLAND_DEBUG shows the pages as
# the compositor's top-level windows.
case_wayland_walk() {
  wayland_plugin || { echo "(skipped: no Qt Wayland plugin; scripts/common.sh installs it)"; return; }
  wayland_session
  unset DISPLAY
  WAYLAND_DEBUG=client start_sim --screenshots "$WORK/wayland-shots"
  expect_exit 30 "the walk on Wayland"
  expect_walk "$WORK/wayland-shots"
  # Main, mouse pairing and confirmation, finish, keyboard pairing and confirmation, console.
  local windows
  windows=$(grep -c 'get_toplevel(new id xdg_toplevel@' "$WORK/$CURRENT.log")
  ((windows >= 7)) || fail "$windows Wayland windows for the walk's seven pages"
}

# The user's own QT_QPA_PLATFORM wins over XWayland.
case_own_platform() {
  wayland_plugin || { echo "(skipped: no Qt Wayland plugin; scripts/common.sh installs it)"; return; }
  wayland_session
  QT_QPA_PLATFORM=wayland start_sim --pair-mouse-for 3
  expect_platform "$APP" wayland "QT_QPA_PLATFORM=wayland with XWayland there"
  expect_exit 15 "duet-sim --pair-mouse-for on Wayland"
}

require_tools weston_smoke weston Xwayland xdotool xprop
start_weston
CASES=("$@")
((${#CASES[@]})) || CASES=(xcb_pages duet_on_testbed xcb_walk wayland_walk own_platform)
for name in "${CASES[@]}"; do
  CURRENT=$name
  echo "--- $name"
  "case_$name"
done
# The logs without the Wayland protocol lines, which only say the pages were there.
any_failed && { cat "$WORK"/*.log "$WORK/weston.out" | grep -v '^\[[0-9 ]*\.[0-9]*\] ' >&2; exit 1; }
echo "all passed"
