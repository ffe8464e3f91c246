#!/usr/bin/env bash
# The wizard as a user meets it on a desktop: the real programs on an X server with a window
# manager (openbox), driven by real pointer and key events through XTest (xdotool). Positions
# are the X server's own, frames are what the simulated receiver got.
#
# usage: wm_suite.sh BIN_DIR [CASE...]     (no CASE: every case)
set -uo pipefail

BIN=${1:?usage: wm_suite.sh BIN_DIR [CASE...]}
shift
# shellcheck source=desktop_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/desktop_common.sh"

start_desktop() {
  exec 3>"$WORK/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  wait_until 20 test -s "$WORK/display" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$WORK/display")"
  openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
  PIDS+=($!)
  # The window manager is up once it has named its check window on the root.
  wait_until 20 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" ||
    { echo "openbox did not start" >&2; exit 1; }
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE QT_QPA_PLATFORM
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# The main page of duet once its start-up is over: the page shows before its start-up
# checks have run from the event loop and before the test bed's arrival events are
# handled, and a click in that moment meets a page that does not know its receiver yet.
wait_main_page() {
  local main
  main=$(wait_page MainForm) || return 1
  sleep 2
  echo "$main"
}

# Where the X server has the window: "X Y" of its top-left corner on the screen.
where() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}'
}

at() { [ "$(where "$1")" = "$2" ]; }

# expect_at WINDOW "X Y" WHAT: waits for the window to settle there.
expect_at() {
  wait_until 5 at "$1" "$2" || fail "$3: at $(where "$1"), expected $2"
}

# click WINDOW X Y: a left click at a point of the window.
click() {
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}

# drag WINDOW X Y DX DY: presses at a point of the window, moves the pointer by (DX, DY)
# on the screen in steps, as a hand does, and releases. The steps are screen positions:
# positions relative to a window that follows the pointer would run away with it.
drag() {
  local w=$1 dx=$4 dy=$5 i wx wy x y
  read -r wx wy <<<"$(where "$w")"
  x=$((wx + $2))
  y=$((wy + $3))
  xdotool mousemove --sync "$x" "$y"
  xdotool mousedown 1
  sleep 0.1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((x + dx * i / 10)) $((y + dy * i / 10))
    sleep 0.03
  done
  sleep 0.1
  xdotool mouseup 1
}

# drag_by WINDOW X Y DX DY WHAT: the window must move by exactly the pointer's distance.
drag_by() {
  local w=$1 before bx by
  before=$(where "$w")
  read -r bx by <<<"$before"
  drag "$w" "$2" "$3" "$4" "$5"
  expect_at "$w" "$((bx + $4)) $((by + $5))" "drag of $6"
}

keys() { xdotool key --delay 60 "$@"; }

visible_windows() { xdotool search --onlyvisible --classname '^duet' 2>/dev/null | wc -l; }
more_windows_than() { (($(visible_windows) > $1)); }

# choose_model MAIN: opens the model box with a click and picks the first model of the
# first series with the keys.
choose_model() {
  local before
  before=$(visible_windows)
  click "$1" 99 208
  wait_until 5 more_windows_than "$before" || fail "the model menu did not open"
  keys Down Right Return
}

# Frames the receiver got, as "COMMAND FIRST-PAYLOAD-BYTE" in decimal (comments and the
# virtual receiver's replies left out).
frames_seen() {
  local -a b
  while read -r -a b; do
    [ "${#b[@]}" -ge 6 ] && [ "${b[0]:0:1}" != "#" ] && [ "${b[0]}" != "<" ] &&
      printf '%d %d\n' "0x${b[2]}" "0x${b[4]}"
  done <"$1"
}

expect_frame() {
  # Not grep -q: it leaves at the first match, the rest of the list then meets a closed
  # pipe, and pipefail turns the found frame into a failure.
  frames_seen "$1" | grep -x "$2" >/dev/null ||
    fail "$3: the receiver never got frame \"$2\" (it got: $(frames_seen "$1" | sort -u | tr '\n' ','))"
}

CENTRE="427 323"  # a 426 x 377 page centred on 1280 x 1024

# Points on each page: surface (no control), Next/Finish, Back, Close.
SURFACE="300 60"
CLOSE="391 21"

case_mouse_flow() {
  local frames=$WORK/mouse-frames.txt main pair check finish pos
  start_duet "$frames" --in-range-after 1500
  main=$(wait_main_page) || return
  expect_at "$main" "$CENTRE" "main page at its first showing"
  drag_by "$main" $SURFACE 60 40 "the main page"
  pos=$(where "$main")
  # The model box, its menu by keys, then Next.
  choose_model "$main"
  click "$main" 366 351
  pair=$(wait_page MousePairForm) || return
  expect_at "$pair" "$pos" "mouse pairing page at the main page's place"
  check=$(wait_page MouseCheckForm) || return
  expect_at "$check" "$pos" "mouse confirmation page at the pairing page's place"
  drag_by "$check" $SURFACE -30 25 "the confirmation page"
  pos=$(where "$check")
  click "$check" 40 224
  click "$check" 356 351
  finish=$(wait_page FinishForm) || return
  expect_at "$finish" "$pos" "finish page at the confirmation page's place"
  drag_by "$finish" $SURFACE 15 -20 "the finish page"
  click "$finish" 346 351
  expect_exit 10 "Finish"
  expect_frame "$frames" "27 1" "mouse flow"
}

case_keyboard_flow() {
  local frames=$WORK/keyboard-frames.txt main pair check finish pos
  start_duet "$frames" --in-range-after 1500
  main=$(wait_main_page) || return
  wait_until 5 sh -c "xdotool getactivewindow | grep -qx $main" || fail "main page not active"
  pos=$(where "$main")
  # Keyboard only: the focus starts on the keyboard choice; Space takes it, Enter is Next.
  keys space Return
  pair=$(wait_page KeyboardPairForm) || return
  expect_at "$pair" "$pos" "keyboard pairing page at the main page's place"
  drag_by "$pair" $SURFACE -40 30 "the keyboard pairing page"
  pos=$(where "$pair")
  check=$(wait_page KeyboardCheckForm) || return
  expect_at "$check" "$pos" "keyboard confirmation page at the pairing page's place"
  wait_until 5 sh -c "xdotool getactivewindow | grep -qx $check" || fail "confirmation not active"
  # The focus starts on "No", first in the tab order; the arrow goes to "Yes" in the same
  # group, Space takes it, Enter is Next.
  keys Left space Return
  finish=$(wait_page FinishForm) || return
  expect_at "$finish" "$pos" "finish page at the confirmation page's place"
  wait_until 5 sh -c "xdotool getactivewindow | grep -qx $finish" || fail "finish not active"
  keys Return
  expect_exit 10 "Enter on the finish page"
  expect_frame "$frames" "27 2" "keyboard flow"
}

case_back_and_close() {
  local frames=$WORK/back-frames.txt main pair pos
  start_duet "$frames"
  main=$(wait_main_page) || return
  click "$main" 40 112
  click "$main" 366 351
  pair=$(wait_page KeyboardPairForm) || return
  drag_by "$pair" $SURFACE 50 -30 "the keyboard pairing page"
  pos=$(where "$pair")
  click "$pair" 356 351
  wait_until 5 no_page KeyboardPairForm || fail "Back left the keyboard pairing page up"
  expect_at "$main" "$pos" "main page back at the pairing page's place"
  choose_model "$main"
  click "$main" 366 351
  pair=$(wait_page MousePairForm) || return
  click "$pair" $CLOSE
  expect_exit 10 "Close on the mouse pairing page"
  expect_frame "$frames" "28 2" "Back stops the keyboard pairing"
}

console_up() { xdotool search --onlyvisible --name '^TestForm$' >/dev/null; }

# A receiver that stops answering (each unanswered request holds the kernel 5 s) must not
# freeze a window: what the user does takes effect at once, and the stop commands owed go
# out once the receiver answers again.

# gone WINDOW: the window is no longer on the screen (unmapped or destroyed). One quick
# look, a process a look: the checks that walk every window of the program take seconds
# in an emulated machine, and would measure themselves.
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }

# took_effect_within MS WHAT COMMAND...: COMMAND holds within MS of the moment in $CLICKED.
# DUET_WM_EFFECT_MS replaces MS where everything runs emulated (the kernel tests), and the
# harness's own processes take a good part of a second; a program that waited for the
# receiver would still take the rest of its 5 s.
took_effect_within() {
  local limit=${DUET_WM_EFFECT_MS:-$1} what=$2 took
  shift 2
  wait_until 10 "$@" || { fail "$what: never took effect"; return 1; }
  took=$(($(now_ms) - CLICKED))
  echo "$what took effect after $took ms"
  ((took <= limit)) || fail "$what took $took ms, more than $limit"
}

# no_stop_yet FRAMES MARK WHAT: no stop has reached the receiver since line MARK of its
# frames. With a receiver whose frames are logged as they come (the kernel tests), a window
# that left before the stops went out left while the transfer in flight still hung: the
# program did not wait for it.
no_stop_yet() {
  [ -n "${DUET_DESKTOP_RECEIVER:-}" ] || return 0
  ! tail -n +"$(($2 + 1))" "$1" | frames_seen /dev/stdin | grep -q '^28 ' ||
    fail "$3: the stops went out before the window left"
}
frames_mark() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# keyboard_polling_a_hang FRAMES CTL [TIMES]: duet on the keyboard pairing page, with a poll
# out that the receiver never answers (nor the next TIMES-1 of them; no TIMES: none again);
# sets main, pair and mark (the frames seen so far).
keyboard_polling_a_hang() {
  start_duet_controlled "$1" "$2" || return 1
  main=$(wait_main_page) || return 1
  click "$main" 40 112
  click "$main" 366 351
  pair=$(wait_page KeyboardPairForm) || return 1
  control "$2" "fault 29 hang${3+ $3}"
  sleep 1.5  # a poll is out and the receiver does not answer it
  mark=$(frames_mark "$1")
}

# The keyboard pairing page polling a receiver that hangs: Back returns at once, and its
# stops reach the receiver after the transfer in flight.
case_hang_back() {
  local frames=$WORK/hang-back-frames.txt main pair mark
  keyboard_polling_a_hang "$frames" "$WORK/hang-back-ctl" 1 || return
  CLICKED=$(now_ms)
  click "$pair" 356 351
  took_effect_within 1000 "Back during a hang" gone "$pair"
  no_stop_yet "$frames" "$mark" "Back during a hang"
  main=$(page MainForm) || fail "the main page did not come back"
  click "$main" $CLOSE
  expect_exit 15 "Close after Back"
  expect_frame "$frames" "28 2" "Back's stops after the hang"
}

# Close while a poll hangs: the windows go at once, the program stays until it has stopped
# the pairing on the receiver, then ends by itself.
case_hang_close() {
  local frames=$WORK/hang-close-frames.txt main pair mark
  keyboard_polling_a_hang "$frames" "$WORK/hang-close-ctl" 1 || return
  CLICKED=$(now_ms)
  click "$pair" $CLOSE
  took_effect_within 1000 "Close during a hang" gone "$pair"
  no_stop_yet "$frames" "$mark" "Close during a hang"
  expect_exit 15 "Close during a hang"
  expect_frame "$frames" "28 2" "the stop owed at the end"
}

# The GUI thread through 20 s of a receiver that hangs in every poll: the window manager's
# pings, sent every 10 ms from outside, are answered as if nothing hung. A program that waited
# for the receiver would leave them for the kernel's 5 s, four times over.
case_hang_latency() {
  local frames=$WORK/hang-latency-frames.txt main pair mark figures max
  keyboard_polling_a_hang "$frames" "$WORK/hang-latency-ctl" || return
  figures=$("$BIN/duet-loop-probe" "$pair" 20 10) || { fail "the latency probe failed"; return; }
  echo "GUI thread during 20 s of hang: $figures"
  max=$(sed 's/.*max \([0-9]*\).*/\1/' <<<"$figures")
  ((max <= ${DUET_WM_EFFECT_MS:-1000})) ||
    fail "the GUI thread was held $max ms while the receiver hung"
  control "$WORK/hang-latency-ctl" clear-faults
  click "$pair" $CLOSE
  expect_exit 15 "Close after 20 s of hang"
  expect_frame "$frames" "28 2" "the stop owed at the end"
}

# open_console MAIN: the console through the label and the password; sets console.
open_console() {
  click "$1" 40 363
  wait_until 10 sh -c "xdotool search --onlyvisible --name '^測試用$' >/dev/null" ||
    { fail "no password prompt"; return 1; }
  keys 9 6 4 Return
  wait_until 10 console_up || { fail "the console did not open"; return 1; }
  console=$(xdotool search --onlyvisible --name '^TestForm$' | head -1)
}

# close_console_at_once WHAT: the window manager's close of the console takes effect at once.
close_console_at_once() {
  xdotool windowactivate --sync "$console"
  CLICKED=$(now_ms)
  keys alt+F4
  took_effect_within 1000 "$1" gone "$console"
}

# The console: its pairing and its ID read on a receiver that hangs; its window closes at
# once, and the program's end still stops the console's pairing.
case_hang_console() {
  local frames=$WORK/hang-console-frames.txt ctl=$WORK/hang-console-ctl main console
  start_duet_controlled "$frames" "$ctl" || return
  main=$(wait_main_page) || return
  open_console "$main" || return
  sleep 1
  # The mouse ID read hangs: the console still closes at once.
  control "$ctl" "fault 7 hang 1"
  click "$console" 650 275
  sleep 0.5
  close_console_at_once "closing the console during a hanging ID read"
  sleep 5
  # Again, with the console's keyboard pairing polling a receiver that hangs.
  main=$(page MainForm) || { fail "the main page went away"; return; }
  open_console "$main" || return
  click "$console" 68 393
  sleep 1.5
  control "$ctl" "fault 29 hang 1"
  sleep 1.5
  close_console_at_once "closing the console while its pairing hangs"
  main=$(page MainForm) || { fail "the main page went away"; return; }
  CLICKED=$(now_ms)
  click "$main" $CLOSE
  took_effect_within 1000 "Close with the console's pairing hanging" gone "$main"
  expect_exit 15 "Close with the console's pairing hanging"
  expect_frame "$frames" "27 2" "the console's keyboard pairing"
  expect_frame "$frames" "28 2" "the console's pairing stopped at the end"
}

case_console() {
  local main console
  start_sim
  main=$(wait_page MainForm) || return
  drag_by "$main" 200 250 -70 -50 "the main page by its surface below the model box"
  # A click on the receiver's status label opens the password prompt.
  open_console "$main" || return
  # Qt learns the window manager's frame a moment after the window shows; until then the
  # console's place is its inner corner, and a close in that moment puts the main page
  # there. A user's close comes later.
  sleep 0.5
  # The console is an ordinary window: the window manager's close, as a user's click on
  # its frame, brings the main page back at the console's place.
  xdotool windowactivate --sync "$console"
  # The console is framed: its place is its frame's corner, the window less the frame's
  # left and top extents.
  local pos cx cy left top
  read -r cx cy <<<"$(where "$console")"
  read -r left _ top _ <<<"$(xprop -id "$console" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
  pos="$((cx - ${left:-0})) $((cy - ${top:-0}))"
  keys alt+F4
  wait_until 5 sh -c "! xdotool search --onlyvisible --name '^TestForm$' >/dev/null" ||
    fail "the console did not close"
  main=$(page MainForm) || { fail "the main page went away"; return; }
  expect_at "$main" "$pos" "main page back at the console's place"
  stop_app
}

# heard LINE: the screen reader of case_screen_reader announced a window so ("dialog: NAME").
heard() {
  wait_until 10 grep -qxF "$1" "$WORK/heard.txt" ||
    fail "the screen reader never announced \"$1\" (it announced: $(paste -sd, "$WORK/heard.txt"))"
}

# What a screen reader says as the user goes from page to page: each page that becomes
# active is announced as a window, by its role and the title it shows, and so is the
# console. Heard through AT-SPI on a session bus of the case's own, as a screen reader
# hears it.
case_screen_reader() {
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
    { fail "python3-pyatspi is missing (scripts/common.sh installs it)"; return; }
  # A process group of its own: the accessibility bus and registry that the session bus
  # starts on demand leave its children, but not its group.
  setsid dbus-daemon --session --nofork --print-address=3 3>"$WORK/bus" 2>>"$WORK/$CURRENT.log" &
  local bus=$!
  PIDS+=("$bus")
  local -x DBUS_SESSION_BUS_ADDRESS
  if wait_until 10 test -s "$WORK/bus"; then
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus")
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/screen_reader.py" "$WORK/heard.txt" \
      2>>"$WORK/$CURRENT.log" &
    local reader=$!
    PIDS+=("$reader")
    if wait_until 20 grep -qx ready "$WORK/heard.txt"; then
      walk_heard
    else
      fail "the screen reader did not start listening"
    fi
    kill "$reader" 2>/dev/null
    wait "$reader" 2>/dev/null
  else
    fail "no session bus"
  fi
  kill -- -"$bus" 2>/dev/null
  wait_until 10 sh -c "! ps -o pgid= -e | grep -qw $bus" || kill -KILL -- -"$bus" 2>/dev/null
}

# The walk of case_screen_reader: the main page, the console, the mouse's pages.
walk_heard() {
  local frames=$WORK/reader-frames.txt main check finish console
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_duet "$frames" --in-range-after 1500
  main=$(wait_main_page) || return
  heard "frame: 2.4G Wireless Pairing"
  open_console "$main" || return
  heard "frame: TestForm"
  sleep 0.5
  xdotool windowactivate --sync "$console"
  keys alt+F4
  wait_until 5 sh -c "! xdotool search --onlyvisible --name '^TestForm$' >/dev/null" ||
    { fail "the console did not close"; return; }
  main=$(page MainForm) || { fail "the main page went away"; return; }
  choose_model "$main"
  click "$main" 366 351
  wait_page MousePairForm >/dev/null || return
  heard "dialog: Pair a mouse"
  check=$(wait_page MouseCheckForm) || return
  heard "dialog: Check the mouse"
  click "$check" 40 224
  click "$check" 356 351
  finish=$(wait_page FinishForm) || return
  heard "dialog: Mouse paired"
  click "$finish" 346 351
  expect_exit 10 "Finish"
}

# The first drag right after the page came up, and a second one.
case_drag_main() {
  local main
  start_duet "$WORK/drag-frames.txt"
  main=$(wait_main_page) || return
  expect_at "$main" "$CENTRE" "main page at its first showing"
  drag_by "$main" $SURFACE 60 40 "the main page"
  drag_by "$main" 150 300 -100 -80 "the main page, again"
  stop_app
}

case_close_main() {
  local main
  start_sim
  main=$(wait_page MainForm) || return
  click "$main" $CLOSE
  expect_exit 10 "Close on the main page"
}

require_tools wm_suite Xvfb openbox xdotool xprop xwininfo
start_desktop
CASES=("$@")
((${#CASES[@]})) || CASES=(drag_main mouse_flow keyboard_flow back_and_close console close_main
  screen_reader hang_back hang_close hang_console hang_latency)
for name in "${CASES[@]}"; do
  CURRENT=$name
  echo "--- $name"
  "case_$name"
  # No window of a case may be left for the next one.
  wait_until 5 sh -c "! xdotool search --onlyvisible --classname '^duet' >/dev/null" ||
    { fail "windows left over"; stop_app; }
done
any_failed && { cat "$WORK"/*.log >&2; exit 1; }
echo "all passed"
