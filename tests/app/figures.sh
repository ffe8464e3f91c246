#!/usr/bin/env bash
# Figures of duet-sim against the floor program, printed side by side; not pass/fail.
#   tests/app/figures.sh [BUILD_DIR]    (default: build; STARTUP_RUNS, ALTERNATED_RUNS and
#                                        POLL_SECONDS change the counts)
# Start-up until the main page is shown and the loop idles (hyperfine), peak memory of
# both (/usr/bin/time -v), and duet-sim's CPU time over 60 s of mouse-pairing polling.
set -euo pipefail
build=$(realpath "${1:-build}")
sim="$build/bin/duet-sim"
floor="$build/tests/floor-window"
for program in "$sim" "$floor"; do
  [[ -x $program ]] || { echo "missing $program: build duet-sim and floor-window first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export LANG="${LANG:-en_US.UTF-8}"
seconds="${POLL_SECONDS:-60}"

echo "== start-up until idle, QT_QPA_PLATFORM=$QT_QPA_PLATFORM"
hyperfine -N --warmup 3 --runs "${STARTUP_RUNS:-40}" --export-json /tmp/duet-figures-startup.json \
  "$sim --quit-when-idle" "$floor --quit-when-idle" 2>/dev/null | grep -v '^$'
/usr/bin/python3 - <<'PY'
import json
import statistics
r = json.load(open('/tmp/duet-figures-startup.json'))['results']
sim, floor = r[0]['mean'], r[1]['mean']
print(f"duet-sim {sim*1000:.1f} ms, floor {floor*1000:.1f} ms: ratio {sim/floor:.2f} (goal <= 1.3)")
# One busy moment moves a mean by milliseconds; the medians show it.
sim_m, floor_m = statistics.median(r[0]['times']), statistics.median(r[1]['times'])
print(f"medians: duet-sim {sim_m*1000:.1f} ms, floor {floor_m*1000:.1f} ms: ratio {sim_m/floor_m:.2f}")
PY

# The two programs alternated run by run, so that whatever else the machine does meets both
# alike; hyperfine runs all of one before the other.
echo "== start-up, alternated run by run (${ALTERNATED_RUNS:-100} each), medians"
/usr/bin/python3 - "$sim" "$floor" "${ALTERNATED_RUNS:-100}" <<'PY'
import statistics, subprocess, sys, time
sim, floor, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = {sim: [], floor: []}
for _ in range(runs):
    for program in (sim, floor):
        start = time.perf_counter()
        subprocess.run([program, '--quit-when-idle'], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times[program].append(time.perf_counter() - start)
s, f = statistics.median(times[sim]), statistics.median(times[floor])
print(f"duet-sim {s*1000:.1f} ms, floor {f*1000:.1f} ms: ratio {s/f:.2f}")
PY

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}'; }
echo "== peak memory (maximum resident set, kB)"
sim_kb=$(peak "$sim" --quit-when-idle)
floor_kb=$(peak "$floor" --quit-when-idle)
echo "duet-sim $sim_kb kB, floor $floor_kb kB: difference $(( (sim_kb - floor_kb) / 1024 )) MB (goal <= 10 MB)"

echo "== CPU time over $seconds s of mouse-pairing polling"
cpu() { /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1 + $2}'; }
idle=$(cpu "$sim" --quit-when-idle)
polling=$(cpu "$sim" --pair-mouse-for "$seconds")
/usr/bin/python3 -c "
idle, polling, s = $idle, $polling, $seconds
print(f'start-up {idle:.2f} s CPU, with {s} s polling {polling:.2f} s CPU: '
      f'{max(polling - idle, 0) / s * 100:.3f} % of one core (goal <= 0.5 %)')"
