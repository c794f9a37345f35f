#!/usr/bin/env bash
# Builds the benchmarks (Release, into build/) and runs them, then prints the table of
# the whole processor: real-time factor (CPU time / audio time), 99.9th-percentile
# and slowest block as a percentage of the block period, the cost per doubling of the rate
# (a 96 kHz row's rtf over that of its 48 kHz twin, run interleaved with it), and the goals.
#
#   tools/bench.sh            the processor table (a few minutes)
#   tools/bench.sh REGEX      only the benchmarks whose names match, e.g. '/48000/128/'
#   tools/bench.sh --all      every benchmark in bench/ (the table lists the processor's)
#   tools/bench.sh --rounds N [REGEX]  the table N times over; each figure is the row's
#                             median.
#
# Run it on an otherwise idle machine, pinned to two cores (taskset -c N,M): the blocks run
# on the first and the cabinet loads on the second, as a host's message thread runs them
# (with one core the loads share it). The figures are CPU time of the blocks' thread (less
# the clock's own cost), but caches and frequency are shared. KELTAV_BENCH_CLOCK=monotonic
# times blocks on the monotonic clock instead (idle machines only: wall time counts
# preemption).
set -euo pipefail
cd "$(dirname "$0")/.."

filter="Processor/"
rounds=1
if [ "${1:-}" = "--rounds" ]; then
    rounds=${2:?--rounds needs a count}
    shift 2
fi
case "${1:-}" in
    --all) filter="." ;;
    "") ;;
    *) filter="$1" ;;
esac

tools/setup.sh
tools/build.sh -DKELTAV_BUILD_BENCH=ON > build/bench-build.log 2>&1 || { tail -n 30 build/bench-build.log; exit 1; }

outs=()
for ((round = 1; round <= rounds; ++round)); do
    out=build/bench/results.json
    [ "$rounds" -gt 1 ] && out=build/bench/results-$round.json
    build/bench/keltav_bench --benchmark_filter="$filter" --benchmark_out="$out" --benchmark_out_format=json \
        --benchmark_counters_tabular=true
    outs+=("$out")
done

python3 - "${outs[@]}" <<'PY'
import json, statistics, sys

goals_rtf = {("ampOnly", "mono", "48000", "128"): 0.0063,
             ("default", "mono", "48000", "128"): 0.012,
             ("everything", "stereo", "48000", "128"): 0.025}
block_goal = 0.10
doubling_goal = 2.1

# Every round's figures of a row; with several rounds each becomes its median (the block
# that was slowest keeps the round whose slowest block is the median one).
runs, clock_ns = {}, None
for path in sys.argv[1:]:
    for b in json.load(open(path))["benchmarks"]:
        name = b["name"].split("/iterations")[0]
        parts = name.split("/")
        if parts[0] == "Processor":
            runs.setdefault(tuple(parts[1:]), []).append(b)
            clock_ns = b.get("clock_ns", clock_ns)

def median_of(results):
    merged = dict(sorted(results, key=lambda b: b["max"])[(len(results) - 1) // 2]) if "max" in results[0] else dict(results[0])
    for key, value in results[0].items():
        if isinstance(value, (int, float)) and key not in ("max", "max_after_change", "max_blocks_after"):
            merged[key] = statistics.median(b[key] for b in results)
    return merged

rows, silence = [], None
for key, results in runs.items():
    b = median_of(results)
    if key[0] == "SilenceAfterNoise":
        silence = b
    else:
        rows.append((list(key), b))
if len(sys.argv) > 2:
    print("\nmedians of %d rounds" % (len(sys.argv) - 1))

print()
kinds = {-1: "", 0: "output gain", 1: "amp gain", 2: "delay time", 3: "eq band", 4: "cabinet", 5: "preset"}
print("%-11s %-6s %6s %-10s %8s %9s %8s %7s  %-22s %s" % ("setting", "chans", "rate", "block", "rtf", "p99.9 %", "max %", "x2 rate", "slowest block after", "goal"))
failed = 0
for (setting, chans, rate, block), b in rows:
    rtf, p999, worst = b["rtf"], b["p999"], b["max"]
    notes = []
    goal = goals_rtf.get((setting, chans, rate, block))
    if goal is not None:
        ok = rtf <= goal
        notes.append("rtf <= %g %s" % (goal, "ok" if ok else "MISSED"))
        failed += not ok
    if worst > block_goal:
        notes.append("block > 10 % MISSED")
        failed += 1
    doubling = ""
    # x2: against the 48 kHz twin run interleaved with this row (see bench_processor.cpp)
    ratio = b.get("x2")
    if ratio is not None:
        doubling = "%.3f" % ratio
        if ratio > doubling_goal:
            notes.append("x2 rate > %g MISSED" % doubling_goal)
            failed += 1
    after = kinds.get(int(b["max_after_change"]), "")
    if after:
        after += " +%d" % int(b["max_blocks_after"])
    print("%-11s %-6s %6s %-10s %8.4f %9.1f %8.1f %7s  %-22s %s" % (setting, chans, rate, block, rtf, 100 * p999, 100 * worst, doubling, after, ", ".join(notes)))

print("\ngoals: everything stereo 48000/128 rtf <= 0.025; every block <= %d %% of its period; 96 kHz rtf / 48 kHz rtf <= %g"
      % (round(100 * block_goal), doubling_goal))
if clock_ns is not None:
    print("an empty timed interval reads %.0f ns (taken off every block)" % clock_ns)

if silence is not None:
    ratio = silence["silence_over_signal"]
    print("\nsilence after loud noise (everything, stereo, 48000/128): signal rtf %.4f, silence rtf %.4f, ratio %.2f %s"
          % (silence["signal_rtf"], silence["silence_rtf"], ratio, "ok" if ratio <= 1.05 else "MISSED"))
    failed += ratio > 1.05
print("\n%d goal(s) missed" % failed)
PY
