#!/bin/bash
# The kernel tests themselves. Runs inside the VM, chrooted into the host's root file
# system (read-only; /tmp and /run are the guest's own):
#
#   guest.sh OUT BUILD SOURCE
#
# Each test prints "ok NAME" or "FAIL NAME: why" into OUT/results.txt; everything the
# programs say goes to OUT/guest.log. Receivers are duet-virtual-receiver on /dev/uhid,
# so every transfer passes through the kernel's hid core, hidraw and uhid.
set -u
out=$1
build=$2
source_dir=$3
bin=$build/bin
results=$out/results.txt
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/runtime
mkdir -p /tmp/runtime && chmod 700 /tmp/runtime
exec >>"$out/guest.log" 2>&1
: >"$results"
scratch=$(mktemp -d)
suite_started=$(date +%s%N)

problems=()
# expect WHAT: records a failed check of the current test.
expect() {
  local text="$*"
  ((${#text} > 300)) && text="${text:0:300}..."
  problems+=("${text//$'\n'/ | }")
}
# run_test NAME FUNCTION: one test; its checks call expect on failure. With duet_only (from
# run-vm.sh's DUET_KERNEL_TESTS) only the tests it names run.
run_test() {
  [ -z "${duet_only:-}" ] || [[ ",$duet_only," == *",$1,"* ]] || return 0
  problems=()
  echo "=== $1"
  local started
  started=$(date +%s%N)
  "$2"
  local took=$((($(date +%s%N) - started) / 1000000))
  if ((${#problems[@]})); then
    echo "FAIL $1 ($took ms):" | tee -a "$results"
    printf '    %s\n' "${problems[@]}" | tee -a "$results"
  else
    echo "ok $1 ($took ms)" | tee -a "$results"
  fi
}

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; false on timeout.
wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    (($(date +%s) < deadline)) || return 1
    sleep 0.05
  done
}

# --- the virtual receiver -----------------------------------------------------------
# start_receiver PAGE [SHAPE]: sets node, ctl (control folder), frames (its log), vr_pid.
# The receiver is on $bus: uhid when unset, or usb (guest-usb.sh).
start_receiver() {
  ctl=$(mktemp -d "$scratch/receiver.XXXX")
  frames=$ctl.frames
  : >"$frames"
  "$bin/duet-virtual-receiver" --bus "${bus:-uhid}" --page "$1" --shape "${2:-plain}" \
    --control "$ctl" --frames "$frames" </dev/null >"$ctl.answers" 2>&1 &
  vr_pid=$!
  if ! wait_for 30 test -s "$ctl/state"; then
    expect "duet-virtual-receiver $1 did not come up: $(cat "$ctl.answers")"
    return 1
  fi
  node=$(awk '{ print $2 }' "$ctl/state")
}
stop_receiver() {
  kill -TERM "$vr_pid" 2>/dev/null
  wait "$vr_pid" 2>/dev/null
}
# control LINE...: hands the lines to the receiver and waits until it has carried them out.
control() {
  local name=c$(date +%s%N)
  printf '%s\n' "$@" >"$ctl/.$name"
  mv "$ctl/.$name" "$ctl/$name"
  wait_for 20 test ! -e "$ctl/$name" || expect "the receiver did not carry out: $*"
}
state() { cat "$ctl/state"; }

# Frames the receiver got from line MARK on, one description per request; a request
# whose checksum is wrong reads "bad-checksum".
mark() { wc -l <"$frames"; }
described() {
  tail -n +"$(($1 + 1))" "$frames" | awk '
    function hex(text, n, i) {
      n = 0
      for (i = 1; i <= length(text); ++i) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return n
    }
    /^</ { next }
    {
      for (i = 1; i <= NF; ++i) b[i - 1] = hex($i)
      sum = b[2] + b[3]
      for (i = 4; i < 4 + b[3] && i < NF; ++i) sum += b[i]
      if (b[0] != 3 || sum % 256 != b[1]) { print "bad-checksum"; next }
      c = b[2]
      if (c == 7) print "read " b[4] " " b[5]
      else if (c == 8) {
        s = "write " b[4] " " b[5]
        for (i = 0; i < b[5]; ++i) s = s sprintf(" %02x", b[6 + i])
        print s
      } else if (c == 9) print "start-v1"
      else if (c == 11) print "stop-v1"
      else if (c == 26) print "status-v1"
      else if (c == 27) print "start " b[4]
      else if (c == 28) print "stop " b[4]
      else if (c == 29) print "status"
      else print "command " c
    }' | paste -sd, -
}
# Bytes of the first request from line MARK on, as sent (hex, the first N).
first_frame() { tail -n +"$(($1 + 1))" "$frames" | grep -v '^<' | head -n1 | cut -d' ' -f1-"$2"; }

# duetctl_expect EXIT OUTPUT-PATTERN FRAMES ARGS...: runs duetctl on the receiver's node;
# checks its exit status, that its output matches, and the frames the receiver got.
duetctl_expect() {
  local want_status=$1 pattern=$2 want_frames=$3
  shift 3
  local before output status
  before=$(mark)
  output=$("$bin/duetctl" --device "$node" "$@" 2>&1)
  status=$?
  [ "$status" = "$want_status" ] || expect "duetctl $* exited $status, not $want_status: $output"
  grep -Eq -- "$pattern" <<<"$output" || expect "duetctl $* said \"$output\", not /$pattern/"
  local seen
  seen=$(described "$before")
  [ "$seen" = "$want_frames" ] || expect "duetctl $* sent [$seen], not [$want_frames]"
}

# --- tests --------------------------------------------------------------------------

# Every command of duetctl on each family, checked on the receiver's side.
duetctl_commands() {
  local page
  for page in FF01 FF02 FF03; do
    start_receiver "$page" || return
    local listed
    listed=$("$bin/duetctl" list 2>&1)
    grep -q "^$node .*usage page $page  usage 2402" <<<"$listed" ||
      expect "$page: duetctl list said \"$listed\""
    local before
    before=$(mark)
    duetctl_expect 0 "mouse ID: 439041101" "read 32 4" read-id mouse
    # One frame whole, as the receiver got it: report ID, checksum, command, length, payload.
    [ "$(first_frame "$before" 8)" = "03 2d 07 02 20 04 00 00" ] ||
      expect "$page: read-id sent $(first_frame "$before" 8)"
    duetctl_expect 0 "mouse ID written: 305419896" "write 32 4 78 56 34 12,read 32 4" \
      write-id mouse 305419896
    if [ "$page" = FF01 ]; then
      # No keyboard on a first-generation receiver: nothing reaches it.
      duetctl_expect 1 "pairs mice only" "" read-id keyboard
      duetctl_expect 1 "pairs mice only" "" write-id keyboard -1
    else
      duetctl_expect 0 "keyboard ID: 1584361601" "read 41 4" read-id keyboard
      duetctl_expect 0 "keyboard ID written: 4294967295" "write 41 4 ff ff ff ff,read 41 4" \
        write-id keyboard -1
    fi
    # Power-on angle byte 0x40: the angle bits change, the others stay.
    duetctl_expect 0 "sensor angle set to 180" "read 28 1,write 28 1 42" angle 180
    if [ "$page" = FF01 ]; then
      duetctl_expect 0 "pairing: closed" "status-v1,read 32 4" status
    else
      duetctl_expect 0 "status byte: 0x00" "status" status
    fi
    # A receiver that does not answer: the kernel passes the failure on.
    control "fault 7 no-answer 1"
    duetctl_expect 1 "did not answer" "read 32 4" read-id mouse
    stop_receiver
  done
}

# Receivers shaped as real interfaces are: found by their vendor collection wherever it
# stands, driven with report 3's own length beside larger and smaller feature reports.
interface_shapes() {
  # Top-level collections of each shape, as duetctl list --all shows them.
  declare -A collections=([plain]=1 [vendor-second]=2 [vendor-third]=3 [big-report]=1
    [small-report]=1 [two-vendor]=2)
  local shapes shape
  shapes=$("$bin/duet-virtual-receiver" --help | sed -n 's/^Shapes: //p' | tr -d ,)
  [ -n "$shapes" ] || expect "duet-virtual-receiver --help names no shapes"
  for shape in $shapes; do
    start_receiver FF02 "$shape" || return
    local listed all
    listed=$("$bin/duetctl" list 2>&1)
    grep -q "^$node .*usage page FF02  usage 2402" <<<"$listed" ||
      expect "$shape: duetctl list said \"$listed\""
    all=$("$bin/duetctl" list --all 2>&1 | grep -c "^$node ")
    [ "$all" = "${collections[$shape]:-?}" ] ||
      expect "$shape: duetctl list --all showed $all collections, not ${collections[$shape]:-?}"
    duetctl_expect 0 "status byte: 0x00" "status" status
    duetctl_expect 0 "mouse ID written: 305419896" "write 32 4 78 56 34 12,read 32 4" \
      write-id mouse 305419896
    stop_receiver
  done
}

# pair_on PAGE KIND: a whole pairing, the device coming into range while duetctl polls.
pair_on() {
  local page=$1 kind=$2
  start_receiver "$page" || return
  local before log=$scratch/pair.$page.$kind
  before=$(mark)
  "$bin/duetctl" --device "$node" pair "$kind" --timeout 30 >"$log" 2>&1 &
  local pair_pid=$!
  # Once the receiver's pairing is open, the device comes into range.
  local opened=0 deadline=$(($(date +%s) + 40))
  while kill -0 "$pair_pid" 2>/dev/null && (($(date +%s) < deadline)); do
    control "$kind"
    if grep -q "^paired $kind" "$ctl.answers"; then
      opened=1
      break
    fi
    sleep 0.3
  done
  ((opened)) || expect "$page: the $kind pairing never opened"
  wait "$pair_pid"
  local status=$?
  [ "$status" = 0 ] || expect "$page: duetctl pair $kind exited $status: $(cat "$log")"
  grep -q "Paired: $kind ID" "$log" || expect "$page: duetctl pair said $(cat "$log")"
  local seen
  seen=$(described "$before")
  if [ "$page" = FF01 ]; then
    [[ $seen == "read 32 4,start-v1,status-v1,read 32 4"* ]] || expect "$page: pairing sent [$seen]"
  elif [ "$kind" = mouse ]; then
    [[ $seen == "read 25 1,write 25 1 09,start 1,status"* ]] || expect "$page: pairing sent [$seen]"
  else
    [[ $seen == "read 25 1,write 25 1 11,start 2,status"* ]] || expect "$page: pairing sent [$seen]"
  fi
  stop_receiver
}
pairing() {
  pair_on FF02 mouse
  pair_on FF03 keyboard
  pair_on FF01 mouse
}

# The receiver goes and comes back through udevd; its end removes the node.
unplug_and_plug() {
  start_receiver FF02 || return
  local first=$node
  # Written straight into the folder: carried out once the file is closed.
  echo unplug >"$ctl/by-hand"
  wait_for 20 test ! -e "$ctl/by-hand" || expect "a command file written in place was not carried out"
  [ ! -e "/sys/class/hidraw/${first#/dev/}" ] || expect "$first still in sysfs after unplug"
  duetctl_expect 1 "$first does not exist" "" read-id mouse
  control plug
  node=$(awk '{ print $2 }' "$ctl/state")
  [ -c "$node" ] || expect "no node after plug: $(state)"
  duetctl_expect 0 "mouse ID: " "read 32 4" read-id mouse
  kill -TERM "$vr_pid"
  wait "$vr_pid"
  wait_for 10 test ! -e "/sys/class/hidraw/${node#/dev/}" || expect "SIGTERM left $node behind"
  start_receiver FF02 || return
  kill -KILL "$vr_pid"
  wait "$vr_pid" 2>/dev/null
  wait_for 10 test ! -e "/sys/class/hidraw/${node#/dev/}" || expect "SIGKILL left $node behind"
}

# udev_case PAGE SHAPE WANT: a receiver of PAGE and SHAPE on $bus (with SHAPE keyboard-only
# a keyboard with a receiver's IDs instead) as udevd leaves it: WANT "tagged" is the uaccess
# tag and the helper's DUET_RECEIVER=1, "untagged" neither of the two.
udev_case() {
  local page=$1 shape=$2 want=$3 what="${bus:-uhid} $1 $2"
  # udevd keeps what it made of a node under the node's device number, which the next device
  # takes over, and writes it (empty, for a node it had nothing to say about) once it has
  # run the rules. So: udevd idle before the device comes (what went before is gone from
  # its entries), the entry there before the node is judged, and gone again after.
  idle() { [ ! -e /run/udev/queue ]; }
  wait_for 30 idle || expect "$what: udevd was still busy before the device came"
  start_receiver "$page" "$shape" || return
  local entry info
  entry=/run/udev/data/$(udevadm info "$node" | sed -n 's/^D: \([bc]\) /\1/p')
  if wait_for 30 test -e "$entry"; then
    info=$(udevadm info "$node" 2>&1)
    local tags=untagged receiver=untagged
    grep -Eq '^E: (CURRENT_)?TAGS=.*:uaccess:' <<<"$info" && tags=tagged
    grep -qx 'E: DUET_RECEIVER=1' <<<"$info" && receiver=tagged
    [ "$tags" = "$want" ] || expect "$what: the node is $tags, not $want: $info"
    [ "$receiver" = "$want" ] || expect "$what: the helper's DUET_RECEIVER says $receiver, not $want"
  else
    expect "$what: udevd did not process $node ($entry) in 30 s"
  fi
  stop_receiver
  wait_for 30 test ! -e "$entry" || expect "$what: udevd kept $entry after the device went"
}

# The udev rule as installed, seen by udevd: the uaccess tag on receivers of every page and
# on interfaces with more collections than the receiver's, none on a keyboard that has the
# receiver's vendor and product IDs.
udev_rule() {
  local case
  for case in "FF01 plain tagged" "FF02 plain tagged" "FF03 plain tagged" "FFA0 plain tagged" \
    "FF02 vendor-third tagged" "FF01 two-vendor tagged" "FF02 keyboard-only untagged"; do
    # shellcheck disable=SC2086
    udev_case $case
  done
  # The helper's time, as udevd pays it for every node of the vendor, beside a program that
  # does nothing: under emulation, starting any program costs far more than on hardware.
  start_receiver FF02 || return
  local devpath runs=50 i
  devpath=$(udevadm info --query=path "$node")
  per_run() {
    local started
    started=$(date +%s%N)
    for ((i = 0; i < runs; ++i)); do "$@" >/dev/null; done
    echo $((($(date +%s%N) - started) / 1000 / runs))
  }
  echo "figure: duet-udev-access in the guest (emulated CPU): $(per_run "$bin/duet-udev-access" \
    "$devpath") us per run; /bin/true $(per_run /bin/true) us ($runs runs each)" | tee -a "$results"
  [ "$("$bin/duet-udev-access" "$devpath")" = DUET_RECEIVER=1 ] ||
    expect "duet-udev-access $devpath said \"$("$bin/duet-udev-access" "$devpath")\""
  stop_receiver
}

# The real duet: its start-up commands through the kernel, and the same again on the node
# of a receiver unplugged and plugged back, which only udevd's events can tell it about.
duet_binary() {
  start_receiver FF02 || return
  # The main page resets the receiver (power-on flags 0x01: both pair flags cleared, the
  # other bit kept) and reads the mouse ID; the service console, made hidden at start-up,
  # reads its device list, which on FF02 sets both pair flags and reads both IDs.
  local startup="stop 1,stop 2,read 25 1,write 25 1 01,read 25 1,write 25 1 01,read 32 4"
  startup+=",read 25 1,write 25 1 09,read 25 1,write 25 1 19,read 32 4,read 41 4"
  # The receiver keeps its flags (0x19) across unplug and plug; the reset clears them.
  local reset="stop 1,stop 2,read 25 1,write 25 1 11,read 25 1,write 25 1 01,read 32 4"
  local before
  before=$(mark)
  timeout -s TERM 300 "$bin/duet" >"$scratch/duet.log" 2>&1 &
  local duet_pid=$!
  sent_first() { [[ $(described "$1") == "$2"* ]]; }
  wait_for 90 sent_first "$before" "$startup" || expect "duet's start-up sent [$(described "$before")]"
  before=$(mark)
  control unplug plug
  wait_for 60 sent_first "$before" "$reset" ||
    expect "after unplug and plug duet sent [$(described "$before")], not its reset"
  kill -0 "$duet_pid" 2>/dev/null || expect "duet ended: $(cat "$scratch/duet.log")"
  kill -TERM "$duet_pid" 2>/dev/null
  wait "$duet_pid"
  stop_receiver
}

# The wizard's pages on the hidraw platform: removal and arrival through udevd, and a
# pairing that loses its receiver; the figure of a plug's way to the main page.
wizard_pages() {
  local said
  said=$(DUET_BIN_DIR=$bin DUET_RECEIVER_BUS=${bus:-uhid} "$build/tests/kernel_wizard_test" 2>&1) ||
    expect "kernel_wizard_test failed (see guest.log)"
  echo "$said"
  grep '^figure:' <<<"$said" >>"$results"
}

# duet-sim --uhid: the wizard on the hidraw platform walks itself through both pairings
# while its simulator window serves the receiver through uhid.
duet_sim_uhid() {
  local shots=$scratch/shots
  timeout 300 "$bin/duet-sim" --uhid --screenshots "$shots" ||
    expect "duet-sim --uhid --screenshots exited $?"
  local count
  count=$(ls "$shots"/*.png 2>/dev/null | wc -l)
  [ "$count" = 9 ] || expect "duet-sim --uhid wrote $count pictures, not 9"
  no_hidraw() { [ -z "$(ls /sys/class/hidraw)" ]; }
  wait_for 10 no_hidraw || expect "duet-sim left $(ls /sys/class/hidraw) behind"
}

# The real duet under Xvfb with a window manager, driven by real clicks, beside a receiver
# that stops answering: Back, Close and the console take effect within a second, the stops
# they owe reach the receiver once it answers again, and the program ends; through 20 s of
# hang the GUI thread answers the window manager's pings (its figures go to the results).
desktop_hangs() {
  local log=/tmp/desktop-hangs.log status=0
  DUET_DESKTOP_RECEIVER=${bus:-uhid} DUET_WM_EFFECT_MS=2500 \
    bash "$source_dir/tests/desktop/wm_suite.sh" "$bin" hang_back hang_close hang_console \
    hang_latency >"$log" 2>&1 || status=$?
  cat "$log"
  sed -n "s/^GUI thread during/figure: ${bus:-uhid}: GUI thread during/p" "$log" >>"$results"
  ((status == 0)) || expect "the desktop cases with a hanging receiver failed (see guest.log)"
}

# Figures, not checks: one GetPairStatus exchange against the bare system calls.
figures() {
  start_receiver FF02 || return
  "$build/tests/kernel_figures" "$node" 400 | tee -a "$results" || expect "kernel_figures failed"
  stop_receiver
}

source "$(dirname "${BASH_SOURCE[0]}")/guest-usb.sh"

# --- the run ------------------------------------------------------------------------
# udevd with the project's rule, as a package installs it (the guest's /run is its own),
# running the build's helper instead of the one the rule names where an install puts it.
install_rule() {
  mkdir -p /run/udev/rules.d
  sed "s|IMPORT{program}=\"[^ \"]*/duet-udev-access |IMPORT{program}=\"$bin/duet-udev-access |" \
    "$build/packaging/70-duet.rules" >/run/udev/rules.d/70-duet.rules
  grep -qF "IMPORT{program}=\"$bin/duet-udev-access %p\"" /run/udev/rules.d/70-duet.rules ||
    echo "FAIL udev: the build's rule runs no duet-udev-access" | tee -a "$results"
}
install_rule
/lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --subsystem-match=hidraw --action=add >/dev/null 2>&1

run_test duetctl-commands duetctl_commands
run_test pairing pairing
run_test interface-shapes interface_shapes
run_test unplug-and-plug unplug_and_plug
run_test udev-rule udev_rule
run_test duet duet_binary
run_test wizard-pages wizard_pages
run_test duet-sim-uhid duet_sim_uhid
run_test desktop-hangs desktop_hangs
run_test figures figures
usb_tests

suite_ended=$(date +%s%N)
echo "figure: kernel tests $(((suite_ended - suite_started) / 1000000)) ms in the guest" | tee -a "$results"
exit 0
