#!/usr/bin/env bash
# Compares two folders of PNG pictures pixel by pixel (ImageMagick's compare), e.g. the
# snapshot tool's output before and after a change that must not show:
#
#   tools/compare_shots.sh /tmp/shots-before /tmp/shots-after
#
# Prints one line per picture that differs (pixels that differ, or a size or a missing
# file) and exits 1 if any does.
#
# The tuner's bars follow the tuner thread, which runs in real time beside the tool: in the
# tuner pictures their strip is left out (a few dozen pixels of the glow move between runs).
set -uo pipefail
before="${1:?folder before}" after="${2:?folder after}"
differ=0 same=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The area left out of a picture, at scale 1 (x0,y0 x1,y1), or nothing.
mask_of() {
    case "$1" in
        editor-tuner*) echo "232,388 760,504" ;;
    esac
}
for a in "$before"/*.png; do
    name="$(basename "$a")"
    b="$after/$name"
    if [[ ! -f "$b" ]]; then
        echo "missing after: $name"; differ=$((differ + 1)); continue
    fi
    if cmp -s "$a" "$b"; then
        same=$((same + 1)); continue
    fi
    if [[ "$(identify -format '%wx%h' "$a")" != "$(identify -format '%wx%h' "$b")" ]]; then
        echo "size differs: $name"; differ=$((differ + 1)); continue
    fi
    mask="$(mask_of "$name")"
    if [[ -n "$mask" ]]; then
        scale="${name##*@}"; scale="${scale%%x.png}"
        rect="$(echo "$mask" | awk -v s="$scale" '{ split($1, p, ","); split($2, q, ",");
            printf "rectangle %d,%d %d,%d", p[1]*s, p[2]*s, q[1]*s-1, q[2]*s-1 }')"
        convert "$a" -fill black -draw "$rect" "$work/a.png"
        convert "$b" -fill black -draw "$rect" "$work/b.png"
        a="$work/a.png" b="$work/b.png"
    fi
    pixels="$(compare -metric AE "$a" "$b" null: 2>&1)"
    if [[ "$pixels" == "0" ]]; then
        same=$((same + 1))
    else
        echo "$pixels pixels differ: $name"; differ=$((differ + 1))
    fi
done
for b in "$after"/*.png; do
    [[ -f "$before/$(basename "$b")" ]] || { echo "new after: $(basename "$b")"; differ=$((differ + 1)); }
done
echo "$same identical, $differ different"
[[ $differ -eq 0 ]]
