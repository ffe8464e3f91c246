# shellcheck shell=bash
# Shared by the desktop suites (sourced): a scratch folder and the processes it ends, the
# failure count, waiting with a time limit, finding a page by its window role, and the
# program under test. The suite sets BIN (the programs' folder) before sourcing this.

WORK=$(mktemp -d)
PIDS=()
CURRENT=""
APP=""

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# Failures are counted in a file, not a variable: fail is also called inside command
# substitutions ($(wait_page ...)), whose subshells would lose the count.
# DUET_WM_SHOTS=DIR keeps a screenshot of the screen at every failure.
SHOTS=${DUET_WM_SHOTS:-}
fail() {
  echo "FAIL [$CURRENT]: $*" >&2
  echo "$CURRENT" >>"$WORK/failures"
  if [ -n "$SHOTS" ]; then
    mkdir -p "$SHOTS" && import -window root "$SHOTS/$CURRENT-$(wc -l <"$WORK/failures").png"
  fi
  return 1
}

any_failed() { [ -s "$WORK/failures" ]; }

# require_tools SUITE TOOL...: the suite is skipped (77) where a tool is missing.
require_tools() {
  local suite=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "$suite: $tool is missing (scripts/common.sh installs it)"; exit 77; }
  done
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

# The mapped window whose WM_WINDOW_ROLE is $1 (the page's name), or nothing.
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
no_page() { ! page "$1" >/dev/null; }

# wait_page ROLE [TIMEOUT_S]: waits for the page and prints its window.
wait_page() {
  wait_until "${2:-15}" has_page "$1" || { fail "page $1 did not show on $DISPLAY"; return 1; }
  page "$1"
}

# start_sim ARGS...: duet-sim, logged to the case's log.
start_sim() {
  "$BIN/duet-sim" "$@" >>"$WORK/$CURRENT.log" 2>&1 &
  APP=$!
  PIDS+=("$APP")
}

# start_duet FRAMES [test bed args]: the real duet on a umockdev test bed with one receiver,
# whose frames go to FRAMES.
start_duet() {
  local frames=$1
  shift
  "$BIN/duet-testbed-run" --family FF02 --frames "$frames" "$@" -- "$BIN/duet" \
    >>"$WORK/$CURRENT.log" 2>&1 &
  APP=$!
  PIDS+=("$APP")
}

# start_duet_controlled FRAMES CTL: the real duet beside a receiver that takes commands from
# the folder CTL (see control). DUET_DESKTOP_RECEIVER=uhid or usb (the kernel tests) makes it
# a duet-virtual-receiver on that bus, whose frames go to FRAMES as they come; otherwise one
# on a umockdev test bed, whose frames are written to FRAMES when duet ends.
RECEIVER=""
start_duet_controlled() {
  local frames=$1 ctl=$2
  mkdir -p "$ctl"
  if [ "${DUET_DESKTOP_RECEIVER:-}" = uhid ] || [ "${DUET_DESKTOP_RECEIVER:-}" = usb ]; then
    "$BIN/duet-virtual-receiver" --bus "$DUET_DESKTOP_RECEIVER" --page FF02 --control "$ctl" \
      --frames "$frames" </dev/null >>"$WORK/$CURRENT.log" 2>&1 &
    RECEIVER=$!
    PIDS+=("$RECEIVER")
    wait_until 30 test -s "$ctl/state" || { fail "the virtual receiver did not come up"; return 1; }
    "$BIN/duet" >>"$WORK/$CURRENT.log" 2>&1 &
    APP=$!
    PIDS+=("$APP")
  else
    start_duet "$frames" --control "$ctl"
  fi
}

# control CTL LINE...: hands the lines to the receiver and waits until it has carried them out.
control() {
  local ctl=$1 name
  shift
  name=c$(date +%s%N)
  printf '%s\n' "$@" >"$ctl/.$name"
  mv "$ctl/.$name" "$ctl/$name"
  wait_until 20 test ! -e "$ctl/$name" || fail "the receiver did not carry out: $*"
}

# The virtual receiver of start_duet_controlled, if any, goes with the program.
stop_receiver() {
  [ -n "$RECEIVER" ] || return 0
  kill "$RECEIVER" 2>/dev/null
  wait "$RECEIVER" 2>/dev/null
  RECEIVER=""
}

# duet-testbed-run passes the signal on to duet and removes its test bed once duet has ended.
stop_app() {
  kill "$APP" 2>/dev/null
  wait "$APP" 2>/dev/null
  stop_receiver
}

# Milliseconds since some fixed moment, for "took effect within".
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# expect_exit TIMEOUT_S WHAT: the program ends by itself within the time, with status 0.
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
  stop_receiver
}
