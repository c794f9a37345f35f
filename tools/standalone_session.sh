# Sourced by the scripts that run the standalone program for measuring (idle_cost.sh,
# startup_window.sh), inside their Xvfb: a temporary HOME with an empty recordings folder,
# JACK's dummy backend as server $1 and openbox, all stopped (and HOME removed) on exit.
# Sets WORK, HOME, SETTINGS and PIDS (append the PIDs of what the script starts itself), and
# writeSettings.
WORK=$(mktemp -d)
export HOME="$WORK/home"
SETTINGS="$HOME/.config/kelTAV/kelTAV.settings"
mkdir -p "$HOME/rec" "$(dirname "$SETTINGS")"
PIDS=()
cleanup()
{
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null; wait "${PIDS[$i]}" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="$1"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > "$WORK/jackd.log" 2>&1 &
PIDS+=($!)
openbox > /dev/null 2>&1 &
PIDS+=($!)
sleep 1.5

# The settings of a user who has run the program before (recordings folder chosen, JACK as
# the driver); each argument is one more VALUE line.
writeSettings()
{
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo '<PROPERTIES>'
        echo '  <VALUE name="recordingsFolderPrompted" val="1"/>'
        echo "  <VALUE name=\"recordingsFolderPath\" val=\"$HOME/rec\"/>"
        echo '  <VALUE name="keltavStandalonePreferredDriverType" val="JACK"/>'
        for line in "$@"; do echo "  $line"; done
        echo '</PROPERTIES>'
    } > "$SETTINGS"
}
