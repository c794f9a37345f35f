#!/usr/bin/env bash
# How the standalone window comes up: for each case (interface scale 1 and 2, with and without
# a stored window position) starts the program N times under its own Xvfb with openbox, on
# JACK's dummy backend and a temporary HOME, and prints per run and as medians
#   - the first map of its top-level window: time after exec, size, place;
#   - the first frame that is drawn (nine in ten of its blocks as in the settled window) and
#     the first that is whole (all of them; grabbed every 20 ms, see tools/keltav_window_watch.cpp);
#   - every later size the window took while mapped (a window that grows after its map).
#   tools/startup_window.sh <program> [runs, default 5] [shots folder]
# The watcher is build/tools/keltav-window-watch (STARTUP_WATCH names another). STARTUP_DISPLAY
# (a number) and STARTUP_JACK (a server name) choose the X display and JACK server it starts
# instead of free ones of its own; STARTUP_CASES limits the cases ("1 1p 2 2p": scale, p for a
# stored position). With a shots folder each case's frames of its first run land in it as PNG.
# A first run, not counted, writes the settings a returning user has (audio setup, plug-in
# state). On a shared machine the times move by hundreds of ms with the load: compare two
# programs in one go, run by turns (STARTUP_OTHER below).
set -uo pipefail
cd "$(dirname "$0")/.."

PROGRAM=$(readlink -f "${1:?usage: tools/startup_window.sh <program> [runs] [shots folder]}")
RUNS=${2:-5}
SHOTS=${3:+$(readlink -m "$3")}
[ -n "$SHOTS" ] && mkdir -p "$SHOTS"
WATCH=$(readlink -f "${STARTUP_WATCH:-build/tools/keltav-window-watch}")
[ -x "$WATCH" ] || { echo "no watcher at $WATCH: build the keltav-window-watch target" >&2; exit 2; }

if [ -z "${STARTUP_INNER:-}" ]; then
    display=(-a)
    [ -n "${STARTUP_DISPLAY:-}" ] && display=(-n "$STARTUP_DISPLAY")
    # Tall enough for the window at scale 2 with its title bar.
    STARTUP_INNER=1 STARTUP_WATCH="$WATCH" exec xvfb-run "${display[@]}" -s "-screen 0 2560x1600x24" \
        "$0" "$PROGRAM" "$RUNS" "$SHOTS"
fi

source "$(dirname "$(readlink -f "$0")")/standalone_session.sh" "${STARTUP_JACK:-keltav-startup-$$}"

# The settings of a user who has run the program before: a first run (not counted) writes
# them, with its audio setup and plug-in state; each counted run starts from them, with a
# stored window position off the middle of the screen where asked for.
writeSettings
"$WATCH" --seconds 1 -- "$PROGRAM" > /dev/null 2>&1
grep -q audioSetup "$SETTINGS" || echo "note: the first run saved no audio setup" >&2
grep -v 'name="window[XY]"' "$SETTINGS" > "$WORK/primed.settings"
settings()
{
    if [ "$1" = yes ]; then
        sed 's|</PROPERTIES>|  <VALUE name="windowX" val="301"/>\n  <VALUE name="windowY" val="203"/>\n</PROPERTIES>|' \
            "$WORK/primed.settings" > "$SETTINGS"
    else
        cp "$WORK/primed.settings" "$SETTINGS"
    fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# With STARTUP_OTHER each run starts that program too, right after this one, so that both
# meet the same load; their rows are marked 1 and 2.
programs=("$PROGRAM")
[ -n "${STARTUP_OTHER:-}" ] && programs+=("$(readlink -f "$STARTUP_OTHER")")

printf "%-4s %-6s %-9s %-14s %-17s %-10s %-10s %s\n" prog scale position "first map ms" "map size" "drawn ms" "whole ms" settled
for c in ${STARTUP_CASES:-1 1p 2 2p}; do
    scale=${c%p}
    stored=no; [ "$c" != "$scale" ] && stored=yes
    for p in "${!programs[@]}"; do : > "$WORK/results-$c-$p"; done
    for run in $(seq "$RUNS"); do
        for p in "${!programs[@]}"; do
            settings "$stored"
            shotArgs=()
            if [ -n "$SHOTS" ] && [ "$run" = 1 ]; then
                mkdir -p "$WORK/frames"; rm -f "$WORK"/frames/*
                shotArgs=(--shots "$WORK/frames")
            fi
            KELTAV_UI_SCALE=$scale "$WATCH" --seconds 3 "${shotArgs[@]}" -- "${programs[$p]}" > "$WORK/watch.log" 2> "$WORK/program.log"
            grep -q '^RESULT' "$WORK/watch.log" || { echo "run $run of $c: no result"; cat "$WORK/watch.log"; continue; }
            read -r _ mapMs mapSize mapAt drawnMs wholeMs size at < <(grep '^RESULT' "$WORK/watch.log")
            # Sizes after the first map: a window that maps small and grows shows them here.
            later=$(awk '/ configure / && ! /not mapped/ { print $4 }' "$WORK/watch.log" | sort -u | grep -v "^$size\$" | tr '\n' ' ')
            echo "$mapMs $drawnMs $wholeMs" >> "$WORK/results-$c-$p"
            printf "%-4s %-6s %-9s %-14s %-17s %-10s %-10s %s\n" "$((p + 1))" "$scale" "$stored" "$mapMs" "$mapSize@$mapAt" \
                "$drawnMs" "$wholeMs" "$size@$at${later:+; also $later}"
            if [ ${#shotArgs[@]} -gt 0 ]; then
                cp "$WORK/watch.log" "$SHOTS/$((p + 1))-scale$c-events.txt"
                for f in "$WORK"/frames/*.ppm; do convert "$f" "$SHOTS/$((p + 1))-scale$c-$(basename "$f" .ppm).png"; done
            fi
        done
    done
    for p in "${!programs[@]}"; do
        results="$WORK/results-$c-$p"
        col() { awk -v c="$1" '{ print $c }' "$results" | median; }
        [ -s "$results" ] && printf "%-4s %-6s %-9s median of %d: first map %s ms, first drawn %s ms, first whole %s ms\n" \
            "$((p + 1))" "$scale" "$stored" "$(wc -l < "$results")" "$(col 1)" "$(col 2)" "$(col 3)"
    done
    echo
done
