#!/usr/bin/env bash
# What the standalone program costs while nothing happens, and how soon its window is whole.
# Runs the program under its own Xvfb with openbox, on JACK's dummy backend, unmuted with no
# input, and prints per run and as medians:
#   - the window's first map (time after exec, size) and the first frame that equals the
#     settled window (polled with xwd, so the resolution is that of one capture);
#   - milliseconds of CPU per second (utime + stime from /proc/PID/task/TID/stat, and the
#     scheduler's nanosecond count from .../schedstat) of the main thread, the JUCE timer
#     thread and the whole process, at rest and then minimised.
#   tools/idle_cost.sh <program> [runs, default 3] [seconds per state, default 20]
# IDLE_COST_CPUS pins the program alone (taskset's list, e.g. 5,6); the server and the window
# manager stay where the script runs. On a shared machine IDLE_COST_DISPLAY (a number) and
# IDLE_COST_JACK (a server name) choose the X display and JACK server it starts instead of
# free ones of its own choosing; IDLE_COST_WINDOW is the window title it waits for (an
# extended regular expression, default ^kelTAV$), so that it can measure another program.
# Run it on a quiet machine; it starts and stops everything it needs (Xvfb, openbox, jackd,
# xdotool, xwd and ImageMagick's compare, which tools/setup.sh installs).
set -uo pipefail

PROGRAM=$(readlink -f "${1:?usage: tools/idle_cost.sh <program> [runs] [seconds]}")
RUNS=${2:-3}
SECONDS_PER_STATE=${3:-20}

if [ -z "${IDLE_COST_INNER:-}" ]; then
    display=(-a)
    [ -n "${IDLE_COST_DISPLAY:-}" ] && display=(-n "$IDLE_COST_DISPLAY")
    IDLE_COST_INNER=1 exec xvfb-run "${display[@]}" -s "-screen 0 1920x1200x24" "$0" "$PROGRAM" "$RUNS" "$SECONDS_PER_STATE"
fi

source "$(dirname "$(readlink -f "$0")")/standalone_session.sh" "${IDLE_COST_JACK:-keltav-idle-$$}"

nowMs() { echo $(( $(date +%s%N) / 1000000 )); }

# "main timer process" in ms of CPU per second over the interval, from two samples.
#   sample <pid> <file>: one line per thread: tid name ticks nanoseconds
sample()
{
    local pid=$1 tid
    for tid in $(ls "/proc/$pid/task" 2>/dev/null); do
        local stat name ticks ns
        stat=$(cat "/proc/$pid/task/$tid/stat" 2>/dev/null) || continue
        name=$(cat "/proc/$pid/task/$tid/comm" 2>/dev/null | tr ' ' '_')
        # Fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        ticks=$(echo "${stat##*) }" | awk '{ print $12 + $13 }')
        ns=$(awk '{ print $1 }' "/proc/$pid/task/$tid/schedstat" 2>/dev/null)
        echo "$tid $name $ticks ${ns:-0}"
    done > "$2"
}

costs()
{
    local pid=$1 before=$2 after=$3 ms=$4 hz
    hz=$(getconf CLK_TCK)
    awk -v pid="$pid" -v ms="$ms" -v hz="$hz" '
        NR == FNR { t[$1] = $3; n[$1] = $4; next }
        {
            dt = ($3 - t[$1]) * 1000 / hz; dn = ($4 - n[$1]) / 1e6
            if ($1 == pid) { mt += dt; mn += dn }
            else if ($2 == "JUCE_Timer") { tt += dt; tn += dn }
            pt += dt; pn += dn
        }
        END { s = ms / 1000; printf "%.1f %.2f %.1f %.2f %.1f %.2f\n", mt / s, mn / s, tt / s, tn / s, pt / s, pn / s }
    ' "$before" "$after"
}

measure()
{
    local pid=$1 t0 t1
    sample "$pid" "$WORK/a"; t0=$(nowMs)
    sleep "$SECONDS_PER_STATE"
    sample "$pid" "$WORK/b"; t1=$(nowMs)
    costs "$pid" "$WORK/a" "$WORK/b" $((t1 - t0))
}

writeSettings '<VALUE name="shouldMuteInput" val="0"/>'

results="$WORK/results"
: > "$results"
for run in $(seq "$RUNS"); do
    rm -rf "$WORK/frames"; mkdir -p "$WORK/frames"
    t0=$(nowMs)
    ${IDLE_COST_CPUS:+taskset -c "$IDLE_COST_CPUS"} "$PROGRAM" > "$WORK/program.log" 2>&1 &
    APP=$!
    PIDS+=($APP)

    # Poll until the window maps, then capture it as fast as xwd allows for 2.5 seconds.
    WID="" mapMs=0 mapSize=""
    for _ in $(seq 2000); do
        WID=$(xdotool search --onlyvisible --name "${IDLE_COST_WINDOW:-^kelTAV\$}" 2>/dev/null | head -1)
        if [ -n "$WID" ]; then
            mapMs=$(( $(nowMs) - t0 ))
            mapSize=$(xwininfo -id "$WID" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
            break
        fi
        sleep 0.005
    done
    [ -n "$WID" ] || { echo "run $run: no window"; kill -TERM "$APP"; wait "$APP"; continue; }
    i=0
    while [ $(( $(nowMs) - t0 - mapMs )) -lt 2500 ]; do
        stamp=$(( $(nowMs) - t0 ))
        xwd -silent -id "$WID" > "$WORK/frames/$(printf %05d $i)-$stamp.xwd" 2>/dev/null
        i=$((i + 1))
    done
    sleep 1
    xwd -silent -id "$WID" > "$WORK/final.xwd"
    firstMs=-1
    for f in "$WORK"/frames/*.xwd; do
        if [ "$(compare -metric AE "$f" "$WORK/final.xwd" null: 2>&1)" = 0 ]; then
            firstMs=$(basename "$f" .xwd); firstMs=${firstMs#*-}
            break
        fi
    done

    idle=$(measure "$APP")
    xdotool windowminimize "$WID"
    sleep 2
    minimised=$(measure "$APP")
    echo "$mapMs $mapSize $firstMs $idle $minimised" | tee -a "$results" \
        | awk -v r="$run" '{ printf "run %d: maps at %d ms as %s, first full frame %d ms; idle main %s (%s) timer %s (%s) process %s (%s); minimised main %s (%s) timer %s (%s) process %s (%s)\n", r, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15 }'
    kill -TERM "$APP"; wait "$APP"
done

# Medians per column (for an even count, the lower middle).
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { awk -v c="$1" '{ print $c }' "$results" | median; }
echo
echo "medians of $(wc -l < "$results") runs, ms of CPU per second (stat ticks / schedstat):"
printf "  window maps at %s ms, first full frame at %s ms\n" "$(col 1)" "$(col 3)"
printf "  %-10s %-18s %-18s %-18s %-18s\n" "" main "JUCE timer" "main + timer" process
for state in idle minimised; do
    base=4; [ "$state" = minimised ] && base=10
    m=$(col $base); mn=$(col $((base + 1))); t=$(col $((base + 2))); tn=$(col $((base + 3)))
    p=$(col $((base + 4))); pn=$(col $((base + 5)))
    # The median of each run's sum, not the sum of the medians.
    sum=$(awk -v c="$base" '{ printf "%.1f\n", $c + $(c + 2) }' "$results" | median)
    sumn=$(awk -v c="$base" '{ printf "%.2f\n", $(c + 1) + $(c + 3) }' "$results" | median)
    printf "  %-10s %-18s %-18s %-18s %-18s\n" "$state" "$m / $mn" "$t / $tn" "$sum / $sumn" "$p / $pn"
done
