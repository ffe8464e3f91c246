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
WORK=$(mktemp -d)
PIDS=()
FAILED=0
CURRENT=""

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL [$CURRENT]: $*" >&2
  FAILED=$((FAILED + 1))
  return 1
}

skip() {
  echo "weston_smoke: $*"
  exit 77
}

# wait_until TIMEOUT_S COMMAND...: polls COMMAND until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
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

# The mapped X window whose WM_WINDOW_ROLE is $1 (the page's name), or nothing.
page() {
  local w
  for w in $(xdotool search --onlyvisible --classname '^duet' 2>/dev/null); do
    if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q "= \"$1\""; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

has_page() { page "$1" >/dev/null; }

# The first X client starts XWayland, which takes a moment more than a page does on Xvfb.
wait_page() {
  wait_until 20 has_page "$1" || fail "page $1 did not show on XWayland ($DISPLAY)"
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

start_sim() {
  "$BIN/duet-sim" "$@" >>"$WORK/$CURRENT.log" 2>&1 &
  APP=$!
  PIDS+=("$APP")
}

# The program ends by itself within TIMEOUT_S seconds, with status 0.
expect_exit() {
  local deadline=$((SECONDS + $1)) status
  while kill -0 "$APP" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
      stop_app
      fail "$2: the program did not end"
      return
    fi
    sleep 0.1
  done
  wait "$APP"
  status=$?
  [ "$status" -eq 0 ] || fail "$2: the program ended with status $status"
}

stop_app() {
  local child
  # duet-testbed-run does not pass signals on: end its program first.
  for child in $(pgrep -P "$APP"); do kill "$child" 2>/dev/null; done
  kill "$APP" 2>/dev/null
  wait "$APP" 2>/dev/null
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
  wait_page MousePairForm || { stop_app; return; }
  expect_platform "$APP" xcb "duet-sim on a Wayland session with XWayland"
  has_page MainForm || fail "the main page is no X window on XWayland"
  expect_exit 15 "duet-sim --pair-mouse-for"
}

# The real duet, on a umockdev test bed with one receiver, makes the same choice.
case_duet_on_testbed() {
  local duet
  wayland_session
  "$BIN/duet-testbed-run" --family FF02 --frames "$WORK/frames.txt" -- "$BIN/duet" \
    >>"$WORK/$CURRENT.log" 2>&1 &
  APP=$!
  PIDS+=("$APP")
  wait_page MainForm || { stop_app; return; }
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

for tool in weston Xwayland xdotool xprop; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/common.sh installs it)"
done
start_weston
CASES=("$@")
((${#CASES[@]})) || CASES=(xcb_pages duet_on_testbed xcb_walk wayland_walk own_platform)
for name in "${CASES[@]}"; do
  CURRENT=$name
  echo "--- $name"
  "case_$name"
done
# The logs without the Wayland protocol lines, which only say the pages were there.
((FAILED)) && { cat "$WORK"/*.log "$WORK/weston.out" | grep -v '^\[[0-9 ]*\.[0-9]*\] ' >&2; exit 1; }
echo "all passed"
