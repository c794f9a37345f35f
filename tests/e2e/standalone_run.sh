#!/usr/bin/env bash
# A real run of the standalone program: under Xvfb with openbox, a temporary HOME, on JACK's
# dummy backend (or the test device types with "test"). Clicks LIVE, REC and STOP, checks
# the two take files, the saved message, the tuner on T, and that a restart restores window
# position, mute state and driver; kills the program mid-take and reads what it left; on
# JACK kills the server while the program plays and starts it again, stops it cleanly
# during a take and with the settings open (RESET AUDIO pressed while it is gone), and quits
# while it is gone.
#   tests/e2e/standalone_run.sh <program> [jack|test] [screenshot folder]
# Run it inside xvfb-run -a -s "-screen 0 1920x1080x24".
set -uo pipefail

PROGRAM=$(readlink -f "$1")
BACKEND=${2:-jack}
# The program is not built in the sanitizer trees: skipped there (CTest's code 77).
[ -x "$PROGRAM" ] || { echo "skipped: no program at $1"; exit 77; }
if [ "$BACKEND" = jack ] && ! command -v jackd > /dev/null; then echo "skipped: no jackd"; exit 77; fi
SHOTS=${3:-}
WORK=$(mktemp -d)
export HOME="$WORK/home"
REC="$HOME/rec"
SETTINGS="$HOME/.config/kelTAV/kelTAV.settings"
mkdir -p "$REC" "$(dirname "$SETTINGS")"
PIDS=()
failures=0

cleanup()
{
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null; wait "${PIDS[$i]}" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL [$BACKEND]: $*"; failures=$((failures + 1)); }
pass() { echo "ok   [$BACKEND]: $*"; }
note() { echo "     [$BACKEND]: $*"; }

driverLine=""
if [ "$BACKEND" = jack ]; then
    driverLine='<VALUE name="keltavStandalonePreferredDriverType" val="JACK"/>'
    # A server of its own, so that other JACK tests running at the same time don't meet it.
    export JACK_DEFAULT_SERVER="keltav-e2e-$$"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 > "$WORK/jackd.log" 2>&1 &
    JACKD=$!
    PIDS+=($JACKD)
    sleep 1.5
    unset KELTAV_TEST_AUDIO
else
    export KELTAV_TEST_AUDIO=1
fi

# The first-run folder prompt would wait for a person: the folder is known already.
cat > "$SETTINGS" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="recordingsFolderPrompted" val="1"/>
  <VALUE name="recordingsFolderPath" val="$REC"/>
  $driverLine
</PROPERTIES>
XML

openbox > /dev/null 2>&1 &
PIDS+=($!)
sleep 0.5

WID=""
APP=""
geometryOf() { xdotool getwindowgeometry "$1" 2>/dev/null | awk '/Geometry/ { print $2 }'; }
# start [geometry the window should come up at; "any": whatever it has]
start()
{
    local t0 t1 wanted=${1:-992x769}
    t0=$(date +%s%N)
    "$PROGRAM" > "$WORK/program.log" 2>&1 &
    APP=$!
    PIDS+=($APP)
    # The window first maps at a placeholder size; on a loaded machine its content arrives
    # later. Search again on every round: a window that vanishes mid-search makes xdotool fail.
    for _ in $(seq 150); do
        WID=$(xdotool search --onlyvisible --name '^kelTAV$' 2>/dev/null | head -1)
        [ -n "$WID" ] && { [ "$wanted" = any ] || [ "$(geometryOf "$WID")" = "$wanted" ]; } && break
        sleep 0.2
    done
    t1=$(date +%s%N)
    echo "       [$BACKEND]: window after $(( (t1 - t0) / 1000000 )) ms"
    sleep 1.5
}

stop()
{
    # SIGTERM saves the plug-in state and quits, like the close button.
    kill -TERM "$APP"; wait "$APP"; local rc=$?
    [ $rc -eq 0 ] && pass "SIGTERM quits cleanly" || fail "program exit code $rc"
}

# Mutes, then quits with the window's close button (on openbox's title bar): code 0, and the
# settings written with the mute; LIVE is put back into them for the next start.
closeByButton()
{
    local x y rc
    click 72 24 0.5                  # LIVE -> MUTED, which the quit must save
    read -r x y < <(position | tr ',' ' ')
    xdotool mousemove $((x + 982)) $((y - 10)) click 1
    wait "$APP"; rc=$?
    [ $rc -eq 0 ] && pass "the close button quits cleanly$1" || fail "exit code $rc after the close button$1"
    grep -q 'name="shouldMuteInput" val="1"' "$SETTINGS" && pass "settings saved at the quit" \
        || fail "settings not saved at the quit: $(grep shouldMuteInput "$SETTINGS")"
    sed -i 's/name="shouldMuteInput" val="1"/name="shouldMuteInput" val="0"/' "$SETTINGS"
}

shot() { import -window "$WID" "$WORK/$1.png"; [ -n "$SHOTS" ] && import -window root "$SHOTS/$1.png"; }

# Red minus green of one window pixel: the danger red of MUTED is far above zero, LIVE's grey is 0.
redness()
{
    convert "$WORK/$1.png" -crop "1x1+$2+$3" -depth 8 txt:- | tail -1 \
        | sed -E 's/.*\(([0-9.]+),([0-9.]+),([0-9.]+).*/\1 \2/' | awk '{ printf "%d", $1 - $2 }'
}

click() { xdotool mousemove --window "$WID" "$1" "$2" click 1; sleep "${3:-0.5}"; }

# REC until take $1's files are there: on a loaded machine the program opens its device a while
# after its window shows, and says so in an alert (answered here) when REC comes first.
recUntil()
{
    for _ in $(seq 5); do
        click 800 24 0.5
        for _ in $(seq 20); do [ -e "$REC/kelTAV Rec $1 DI.wav" ] && return 0; sleep 0.25; done
        xdotool key Return; sleep 1
    done
    return 1
}

# The window's timer draws the change (the mute button fades, the saved message fades in after
# the take's files are closed); a loaded machine can run it late, or paint the first frame
# late. Watch, don't judge one frame.
#   watch <tries> <shot name> <command that judges the shot>
watch()
{
    local tries=$1 name=$2
    shift 2
    for _ in $(seq "$tries"); do
        shot "$name"
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
isMuted() { [ "$(redness muted-start 30 24)" -gt 40 ]; }
isLive() { [ "$(redness live 30 24)" -lt 20 ]; }
# Pixels that differ between two shots, in an area: the banner's status line unless named,
# "whole" for all of it.
changed()
{
    local area=(-extract "${3:-480x32+136+8}")
    [ "${3:-}" = whole ] && area=()
    diffPixels=$(compare -metric AE "${area[@]}" "$WORK/$1.png" "$WORK/$2.png" null: 2>&1 | cut -d' ' -f1)
    diffPixels=${diffPixels%.*}
}
savedShows() { changed live saved; [ "$diffPixels" -gt 200 ]; }
tunerShown() { changed before-tuner tuner 992x720+0+49; [ "$diffPixels" -gt 20000 ]; }
settingsShown() { changed before-tuner settings-open whole; [ "$diffPixels" -gt 100000 ]; }
settingsShownLost() { changed lost settings-lost whole; [ "$diffPixels" -gt 100000 ]; }
lostShows() { changed before-loss lost; [ "$diffPixels" -gt 200 ]; }
lostGone() { changed before-loss back; [ "$diffPixels" -lt 20 ]; }

position() { xwininfo -id "$WID" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x "," y }'; }

# Frames and "has signal" of a WAV file.
wavinfo()
{
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, channels, bits, frames, loud = 12, 0, 0, 0, 0
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    body = data[pos + 8:pos + 8 + size]
    if tag == b'fmt ':
        channels, bits = struct.unpack('<H', body[2:4])[0], struct.unpack('<H', body[14:16])[0]
    if tag == b'data':
        frames = size // (channels * bits // 8)
        loud = sum(1 for b in body[1::3] if b not in (0, 255)) > len(body) // 50
    pos += 8 + size + (size & 1)
print(frames, 1 if loud else 0)
PY
}

# Frames the header of a WAV file claims, frames its data chunk holds on disk, sample rate.
wavframes()
{
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, frameBytes, rate = 12, 0, 0
while pos + 8 <= len(data):
    tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if tag == b'fmt ':
        rate, frameBytes = struct.unpack('<I', data[pos + 12:pos + 16])[0], struct.unpack('<H', data[pos + 20:pos + 22])[0]
    if tag == b'data' and frameBytes:
        print(size // frameBytes, (len(data) - pos - 8) // frameBytes, rate)
        sys.exit(0)
    pos += 8 + size + (size & 1)
print(-1, -1, 0)
PY
}

#------------------------------------------------------------------------------
start
[ -n "$WID" ] || { fail "no window"; exit 1; }
geometry=$(geometryOf "$WID")
[ "$geometry" = 992x769 ] && pass "window 992x769" || fail "window is $geometry"

xprop -id "$WID" _NET_WM_ICON | head -c 200 | grep -q "_NET_WM_ICON(CARDINAL)" && pass "window icon set" || fail "no window icon"

watch 15 muted-start isMuted && pass "MUTED at start" || fail "mute button not red at start"

click 72 24 0.3                      # MUTED -> LIVE
watch 15 live isLive && pass "LIVE after a click" || fail "mute button still red 3 s after the click"

click 800 24 1.5                     # REC
shot recording
click 800 24 0.2                     # STOP
# The message shows for 1.8 s: watching for 1.2 s keeps it in view.
watch 6 saved savedShows

DI="$REC/kelTAV Rec 1 DI.wav"
AMP="$REC/kelTAV Rec 1 Amp.wav"
if [ -f "$DI" ] && [ -f "$AMP" ]; then
    pass "both take files exist"
    # A loaded machine may handle STOP late: until then each header follows its own file.
    for _ in $(seq 20); do
        read -r diFrames _ < <(wavinfo "$DI")
        read -r ampFrames ampLoud < <(wavinfo "$AMP")
        [ "$diFrames" = "$ampFrames" ] && break
        sleep 0.25
    done
    [ "$diFrames" = "$ampFrames" ] && [ "$diFrames" -gt 24000 ] && pass "equal length: $diFrames frames" \
        || fail "lengths differ or short: DI $diFrames, Amp $ampFrames"
    if [ "$BACKEND" = test ]; then
        [ "$ampLoud" = 1 ] && pass "Amp file has signal" || fail "Amp file silent"
    fi
else
    fail "take files missing: $(ls "$REC")"
fi

# The saved message sits where the muted warning was: the label area differs from LIVE's.
savedShows && pass "saved message shows ($diffPixels px)" || fail "no saved message ($diffPixels px)"

sleep 2
# Typed as a person would: to the focused window, not as a synthetic event to one window.
xdotool windowactivate --sync "$WID" 2>/dev/null
xdotool windowfocus --sync "$WID" 2>/dev/null
sleep 0.3
shot before-tuner
# A loaded machine can take a while to deliver the key and repaint: watch for up to 3 s,
# and type once more (after focusing again) only if nothing changed at all.
xdotool key t
if ! watch 15 tuner tunerShown; then
    note "no change 3 s after T: focusing and typing again"
    xdotool windowactivate --sync "$WID" 2>/dev/null
    xdotool windowfocus --sync "$WID" 2>/dev/null
    xdotool key t
    watch 15 tuner tunerShown || true
fi
[ "${diffPixels%.*}" -gt 20000 ] && pass "T opens the tuner ($diffPixels px)" || fail "T changed $diffPixels px"
xdotool key t; sleep 0.4

click 920 24 0.3                     # SETTINGS
watch 15 settings-open settingsShown && pass "settings panel opens" || fail "settings changed $diffPixels px"
xdotool key Escape; sleep 0.3

before=$(position)
driverBefore=$(grep -o 'deviceType="[^"]*"' "$SETTINGS" 2>/dev/null)
stop
driverAfter=$(grep -o 'deviceType="[^"]*"' "$SETTINGS")
grep -q 'name="filterState"' "$SETTINGS" && pass "plug-in state saved" || fail "no filterState"

start
shot restarted
after=$(position)
[ "$before" = "$after" ] && pass "position restored ($after)" || fail "position $before -> $after"
[ "$(redness restarted 30 24)" -lt 20 ] && pass "LIVE restored" || fail "mute state not restored"
[ -n "$driverAfter" ] && [ "$driverBefore" = "$driverAfter" ] || [ -z "$driverBefore" ] \
    && pass "driver kept: $driverAfter" || fail "driver $driverBefore -> $driverAfter"
[ "$BACKEND" = jack ] && { echo "$driverAfter" | grep -q JACK && pass "runs on JACK" || fail "driver is $driverAfter"; }

# Quitting during a take ends it first: both files of take 2 are complete and alike.
recUntil 2
sleep 0.5
stop
read -r diFrames _ < <(wavinfo "$REC/kelTAV Rec 2 DI.wav" 2>/dev/null || echo "0 0")
read -r ampFrames _ < <(wavinfo "$REC/kelTAV Rec 2 Amp.wav" 2>/dev/null || echo "0 0")
[ "${diFrames:-0}" -gt 0 ] && [ "$diFrames" = "$ampFrames" ] && pass "take 2 ended on quit: $diFrames frames" \
    || fail "take 2 on quit: DI ${diFrames:-none}, Amp ${ampFrames:-none}"

# Killed mid-take: both files play all but (at most) the last second of what reached the disk.
start
recUntil 3                           # live as saved
# Killed once its files have had time to take some audio.
sleep 2.5
kill -KILL "$APP"; wait "$APP" 2>/dev/null
for side in DI Amp; do
    read -r header disk rate < <(wavframes "$REC/kelTAV Rec 3 $side.wav" 2>/dev/null || echo "-1 -1 0")
    if [ "${header:--1}" -gt 0 ] && [ $((disk - header)) -le "$rate" ]; then
        pass "killed take: $side header $header frames, $disk on disk"
    else
        fail "killed take: $side header ${header:-none}, disk ${disk:-none}"
    fi
done

# JACK's server killed while the program plays: the banner says so, and the program joins the
# server when it is back.
if [ "$BACKEND" = jack ]; then
    start
    shot before-loss
    kill -KILL "$JACKD"; wait "$JACKD" 2>/dev/null
    watch 40 lost lostShows && pass "the banner tells of the lost device ($diffPixels px)" \
        || fail "banner unchanged 8 s after the server died ($diffPixels px)"
    click 920 24 0.3                 # SETTINGS
    watch 15 settings-lost settingsShownLost && note "settings panel open"
    xdotool key Escape; sleep 0.3
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >> "$WORK/jackd.log" 2>&1 &
    JACKD=$!
    PIDS+=($JACKD)
    watch 60 back lostGone && pass "joined the server again ($diffPixels px)" \
        || fail "banner still changed 12 s after the server came back ($diffPixels px)"
    click 800 24 1.5                 # REC
    click 800 24 0.5                 # STOP
    read -r diFrames _ < <(wavinfo "$REC/kelTAV Rec 4 DI.wav" 2>/dev/null || echo "0 0")
    read -r ampFrames _ < <(wavinfo "$REC/kelTAV Rec 4 Amp.wav" 2>/dev/null || echo "0 0")
    [ "${diFrames:-0}" -gt 24000 ] && [ "$diFrames" = "$ampFrames" ] && pass "take after the restart: $diFrames frames" \
        || fail "take after the restart: DI ${diFrames:-none}, Amp ${ampFrames:-none}"
    closeByButton " after the server came back"

    # The server stopped cleanly (SIGTERM), once during a take and once with the settings
    # panel open, where RESET AUDIO is pressed while it is gone: it takes its ports away
    # before it goes, and the panel asks JACK for its devices meanwhile. The program stays,
    # keeps the take and says so, and joins the server each time it is back. Last, it quits
    # while the server is gone.
    start
    recUntil 5
    sleep 1
    for round in take panel; do
        kill -TERM "$JACKD"; wait "$JACKD" 2>/dev/null
        sleep 3
        if ! kill -0 "$APP" 2>/dev/null; then
            wait "$APP"
            fail "program ended (code $?) when the server stopped cleanly ($round): $(tail -1 "$WORK/program.log")"
            break
        fi
        pass "survives the server's clean stop ($round)"
        shot "stopped-cleanly-$round"
        if [ "$round" = take ]; then
            for side in DI Amp; do
                read -r header disk _ < <(wavframes "$REC/kelTAV Rec 5 $side.wav" 2>/dev/null || echo "-1 -1 0")
                [ "${header:--1}" -gt 0 ] && [ "$header" = "$disk" ] && pass "take kept: $side $header frames" \
                    || fail "take at the clean stop: $side header ${header:-none}, disk ${disk:-none}"
            done
            [ "$(wavframes "$REC/kelTAV Rec 5 DI.wav" | cut -d' ' -f1)" = "$(wavframes "$REC/kelTAV Rec 5 Amp.wav" | cut -d' ' -f1)" ] \
                && pass "both files of the take alike" || fail "the take's files differ in length"
            xdotool key Return; sleep 0.3    # the alert that says the take stopped
        else
            click 495 647 2.0                # RESET AUDIO, with no server to open
            kill -0 "$APP" 2>/dev/null && pass "survives RESET AUDIO while the server is gone" \
                || { fail "program ended at RESET AUDIO while the server was gone"; break; }
            xdotool key Escape; sleep 0.3    # the panel
        fi
        jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >> "$WORK/jackd.log" 2>&1 &
        JACKD=$!
        PIDS+=($JACKD)
        watch 60 back lostGone && pass "joined the server again after its clean stop ($diffPixels px)" \
            || fail "banner still changed 12 s after the server came back ($diffPixels px)"
        [ "$round" = take ] && click 920 24 1.0   # SETTINGS, for the next round
    done
    if kill -0 "$APP" 2>/dev/null; then
        kill -TERM "$JACKD"; wait "$JACKD" 2>/dev/null
        sleep 1
        stop
    fi
fi

# Without a display the program runs the audio alone, says so once, and SIGTERM still saves.
if [ "$BACKEND" = test ]; then
    sed -i '/name="filterState"/d' "$SETTINGS"
    # A display that surely isn't there: with DISPLAY unset JUCE tries :0, which another
    # run on this machine may own.
    DISPLAY=:4999 "$PROGRAM" > "$WORK/headless.log" 2>&1 &
    APP=$!
    PIDS+=($APP)
    for _ in $(seq 100); do grep -q 'no display found' "$WORK/headless.log" && break; sleep 0.1; done
    sleep 0.5
    kill -TERM "$APP"; wait "$APP"; rc=$?
    [ $rc -eq 0 ] && [ "$(grep -c 'no display found' "$WORK/headless.log")" = 1 ] && grep -q 'name="filterState"' "$SETTINGS" \
        && pass "headless run: one line, SIGTERM saves and quits" || fail "headless run: rc $rc, $(cat "$WORK/headless.log")"
fi

if [ "$BACKEND" = test ]; then
    # A settings file cut short: kept beside byte for byte, an alert says the settings were
    # reset, and after it the first start's folder prompt comes, a dialog of the window's own
    # that is minimised with it.
    export HOME="$WORK/home-reset"
    SETTINGS="$HOME/.config/kelTAV/kelTAV.settings"
    mkdir -p "$(dirname "$SETTINGS")"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="windowX" val="1' > "$SETTINGS"
    cp "$SETTINGS" "$WORK/unreadable-original"
    start
    chooserOf() { xdotool search --onlyvisible --name '^Choose kelTAV recordings folder$' 2>/dev/null | head -1; }
    stateOf() { xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state/ { print $3 }'; }
    cmp -s "$WORK/unreadable-original" "$SETTINGS.unreadable" && pass "unreadable settings kept beside" \
        || fail "no exact copy of the unreadable settings: $(ls "$(dirname "$SETTINGS")")"
    # The note's dark layer covers the banner: MUTED's red at half its brightness.
    noteUp() { local r; r=$(redness "$1" 30 24); [ "$r" -gt 25 ] && [ "$r" -lt 95 ]; }
    watch 50 settings-reset noteUp settings-reset || fail "no reset note ($(redness settings-reset 30 24))"
    [ -z "$(chooserOf)" ] && pass "the folder prompt waits for the reset note" || fail "folder prompt over the reset note"
    # Return answers the note. On a loaded machine a key sent while the window manager is
    # still handing the focus over can be lost: it is sent again, but only while the note
    # shows, since another Return would answer the prompt that follows it.
    CHOOSER=""
    for _ in $(seq 5); do
        xdotool windowactivate --sync "$WID" 2>/dev/null
        xdotool key Return
        answered=0
        for i in $(seq 100); do
            CHOOSER=$(chooserOf); [ -n "$CHOOSER" ] && break
            if [ "$answered" = 0 ] && [ $((i % 5)) = 0 ]; then
                shot note-check
                if ! noteUp note-check; then answered=1; elif [ "$i" -ge 15 ]; then break; fi
            fi
            sleep 0.2
        done
        [ -n "$CHOOSER" ] || [ "$answered" = 1 ] && break
    done
    if [ -n "$CHOOSER" ]; then
        pass "the folder prompt follows the note"
        sleep 0.5
        [ -n "$SHOTS" ] && import -window root "$SHOTS/first-start-chooser.png"
        xprop -id "$CHOOSER" WM_TRANSIENT_FOR | grep -qi "$(printf '0x%x' "$WID")" && pass "the prompt is the window's dialog" \
            || fail "prompt not transient for the window: $(xprop -id "$CHOOSER" WM_TRANSIENT_FOR)"
        xdotool windowminimize "$WID"; sleep 1
        [ "$(stateOf "$CHOOSER")" = Iconic ] && pass "the prompt is minimised with the window" \
            || fail "prompt $(stateOf "$CHOOSER") with the window minimised"
        xdotool windowactivate --sync "$WID" 2>/dev/null; sleep 1
        [ "$(stateOf "$CHOOSER")" = Normal ] && pass "and restored with it" || fail "prompt $(stateOf "$CHOOSER") after restoring"
        xdotool windowactivate --sync "$CHOOSER" 2>/dev/null
        xdotool key Escape; sleep 0.5
        [ -z "$(chooserOf)" ] && pass "Escape cancels the prompt" || fail "prompt still open after Escape"
    else
        fail "no folder prompt after the note"
    fi
    stop
    grep -q 'name="recordingsFolderPrompted" val="1"' "$SETTINGS" && pass "new settings written" || fail "settings: $(cat "$SETTINGS")"

    # The README's scale on a 1920x1080 screen: the window comes down until it and its frame
    # fit, and says so once.
    KELTAV_UI_SCALE=1.5 start any
    sleep 1
    read -r left right top bottom < <(xprop -id "$WID" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    read -r x y < <(position | tr ',' ' ')
    read -r w h < <(geometryOf "$WID" | tr 'x' ' ')
    screen=$(xdpyinfo 2>/dev/null | awk '/dimensions/ { print $2 }')
    sw=${screen%x*}; sh=${screen#*x}
    if [ $((x - ${left:-0})) -ge 0 ] && [ $((y - ${top:-0})) -ge 0 ] && [ $((x + w + ${right:-0})) -le "$sw" ] \
        && [ $((y + h + ${bottom:-0})) -le "$sh" ] && [ "$w" -gt 992 ]; then
        pass "scale 1.5 fits the ${screen} screen: ${w}x${h} at $x,$y"
    else
        fail "scale 1.5: ${w}x${h} at $x,$y, frame ${left:-}/${right:-}/${top:-}/${bottom:-} on ${screen}"
    fi
    shot scale-fitted
    [ "$(grep -c "does not fit the screen's work area" "$WORK/program.log")" = 1 ] && pass "said once: $(grep "work area" "$WORK/program.log")" \
        || fail "stderr: $(cat "$WORK/program.log")"
    stop
fi

[ $failures -eq 0 ] && echo "PASSED [$BACKEND]" || echo "FAILED [$BACKEND]: $failures"
exit $failures
