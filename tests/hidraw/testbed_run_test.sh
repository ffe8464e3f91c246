#!/bin/sh
# usage: testbed_run_test.sh DUET_TESTBED_RUN
# duet-testbed-run passes stop signals on to its command, removes its test bed's folder on
# every way out, and fails when it cannot write what it was asked to write.
run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A TERM sent to the runner reaches the command; the runner then ends as the command did.
start=$(date +%s)
"$run" -- sh -c 'echo "$UMOCKDEV_DIR" > "$0"; kill -TERM $PPID; exec sleep 30' "$work/bed" \
  2> "$work/err"
status=$?
[ "$status" -eq 143 ] || fail "TERM: status $status, expected 143"
[ $(($(date +%s) - start)) -lt 20 ] || fail "TERM: the command was not stopped"
bed=$(cat "$work/bed")
[ -n "$bed" ] || fail "TERM: the command saw no test bed"
[ ! -e "$bed" ] || fail "TERM: the test bed $bed was left behind"

# A command that cannot be started: 127, and still no folder left.
"$run" -- sh -c 'echo "$UMOCKDEV_DIR" > "$0"; exec /nonexistent/command' "$work/bed2" 2> /dev/null
status=$?
[ "$status" -eq 127 ] || fail "missing command: status $status, expected 127"
[ ! -e "$(cat "$work/bed2")" ] || fail "missing command: the test bed was left behind"

# --frames that cannot be written: refused before the command runs, or failing at the end.
"$run" --frames "$work/none/frames" -- touch "$work/ran" 2> "$work/err"
status=$?
[ "$status" -eq 1 ] || fail "--frames in a missing folder: status $status, expected 1"
grep -q "cannot write $work/none/frames: No such file or directory" "$work/err" ||
  fail "--frames in a missing folder: $(cat "$work/err")"
[ ! -e "$work/ran" ] || fail "--frames in a missing folder: the command ran anyway"
"$run" --frames /dev/full -- true 2> "$work/err"
status=$?
[ "$status" -eq 1 ] || fail "--frames /dev/full: status $status, expected 1"
grep -q "cannot write /dev/full: No space left on device" "$work/err" ||
  fail "--frames /dev/full: $(cat "$work/err")"

# Usage on a full standard output.
"$run" --help > /dev/full 2> "$work/err"
status=$?
[ "$status" -eq 1 ] || fail "--help > /dev/full: status $status, expected 1"
grep -q "No space left on device" "$work/err" || fail "--help > /dev/full: no message"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
