#!/usr/bin/env bash
# Sets up, builds and runs every test; CI runs exactly this.
#
#   tools/test.sh                 every stage below, in this order
#   tools/test.sh --quick         the Release build and its suite only
#   tools/test.sh --stage NAME... only the named stages (release, asan, fuzz, tsan)
#
# release  Release build into build/ (warnings in our own sources are errors) and the whole suite.
# asan     clang build into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
#          (plus libFuzzer coverage, so the fuzz targets share its one JUCE library) and
#          the whole suite; any sanitizer report fails the test that made it.
# fuzz     every fuzz target of build-asan/ for KELTAV_FUZZ_SECONDS (default 45) on a copy
#          of its seed corpus; a crash, a hang, a leak or a sanitizer report fails.
# tsan     clang build into build-tsan/ with ThreadSanitizer and the suites whose names
#          end in "Concurrency" (only their test files are compiled).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

stages=(release asan fuzz tsan)
if [ $# -gt 0 ]; then
    case "$1" in
        --quick) stages=(release) ;;
        --stage) shift; stages=("$@") ;;
        *) echo "usage: $0 [--quick | --stage release|asan|fuzz|tsan ...]" >&2; exit 2 ;;
    esac
fi

jobs="${KELTAV_JOBS:-$(nproc)}"
supp="$root/tools/sanitizers"
fuzz_seconds="${KELTAV_FUZZ_SECONDS:-45}"

banner() { printf '\n==== %s ====\n' "$*"; }

# Runs a build folder's suite (CTest runs each GoogleTest suite as one process; the cases'
# times land in test-results/), then prints the ten slowest cases, so that the next person
# sees where the time goes. Extra arguments go to ctest.
run_suite() {
    local dir="$1" rc=0
    shift
    rm -rf "$dir/test-results"
    # One suite per core. Two per core ran the Release suite faster on two cores (137 s
    # against 190 s), but under the sanitizers the focus suite's first window then missed
    # the window manager's activation twice: KELTAV_TEST_JOBS sets it by hand.
    (cd "$dir" && xvfb-run -a ctest --output-on-failure --parallel "${KELTAV_TEST_JOBS:-$jobs}" "$@") || rc=$?
    python3 - "$dir/test-results" <<'PY' || true
import glob, os, sys
import xml.etree.ElementTree as ET
cases = []
for path in glob.glob(os.path.join(sys.argv[1], "*", "*.xml")):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        continue
    for case in root.iter("testcase"):
        cases.append((float(case.get("time", "0")), case.get("classname", "") + "." + case.get("name", "")))
if cases:
    cases.sort(reverse=True)
    print("Slowest of %d test cases (seconds):" % len(cases))
    for seconds, name in cases[:10]:
        print("  %8.2f  %s" % (seconds, name))
PY
    return "$rc"
}

# Configures a sanitizer build folder and builds only the named targets (the Release
# build is tools/build.sh's).
build_dir() {
    local dir="$1" targets=() t launcher=()
    for t in $2; do targets+=(--target "$t"); done
    shift 2
    if command -v ccache >/dev/null 2>&1; then
        export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/$(echo "$PWD" | cut -d/ -f2)}" CCACHE_NOHASHDIR=1 \
            CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@"
    cmake --build "$dir" --parallel "$jobs" "${targets[@]}"
}

sanitizer_flags=(
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG"
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld
)

sym="external_symbolizer_path=/usr/lib/llvm-14/bin/llvm-symbolizer"
export UBSAN_OPTIONS="$sym:halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export ASAN_OPTIONS="$sym:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="$sym:halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

stage_release() {
    banner "Release build and suite"
    # Our own sources build without a warning here (-Wall -Wextra -Wshadow as errors).
    tools/build.sh -DKELTAV_WARNINGS_AS_ERRORS=ON
    run_suite build
}

stage_asan() {
    banner "AddressSanitizer + UndefinedBehaviorSanitizer build and suite"
    build_dir build-asan "keltav_tests keltav_dsp_tests keltav_fuzzers kelTAV_VST3 keltav-render keltav-make-presets keltav-make-images" \
        "${sanitizer_flags[@]}" -DKELTAV_SANITIZE=address,undefined -DKELTAV_BUILD_FUZZERS=ON
    run_suite build-asan
}

stage_fuzz() {
    banner "Fuzz targets, ${fuzz_seconds} s each"
    [ -d build-asan/fuzz ] || { echo "build-asan has no fuzz targets: run the asan stage first" >&2; return 1; }
    local work="$root/build-asan/fuzz-run" failed=0 running=0 name
    rm -rf "$work"
    for name in $(cd fuzz/corpus && ls); do
        mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
        (
            cd "$work/$name"
            # New inputs go to the scratch corpus; the committed seeds are only read.
            if "$root/build-asan/fuzz/$name" -seed=1 -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2560 \
                   -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
                   corpus "$root/fuzz/corpus/$name" > log.txt 2>&1; then
                echo "$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' log.txt | grep -o '[0-9]*$') runs, no fault"
            else
                echo "$name: FAILED"; tail -n 60 log.txt; exit 1
            fi
        ) &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait -n || failed=1
            running=$((running - 1))
        fi
    done
    while [ "$running" -gt 0 ]; do
        wait -n || failed=1
        running=$((running - 1))
    done
    return "$failed"
}

stage_tsan() {
    banner "ThreadSanitizer build and concurrency suites"
    # Only the test files with Concurrency suites are compiled: the others would not run here.
    build_dir build-tsan "keltav_tests keltav_dsp_tests" "${sanitizer_flags[@]}" -DKELTAV_SANITIZE=thread \
        '-DKELTAV_TEST_SUITE_FILTER=Concurrency$'
    run_suite build-tsan --no-tests=error -R 'Concurrency$'
}

tools/setup.sh
start=$SECONDS
for stage in "${stages[@]}"; do
    case "$stage" in
        release|asan|fuzz|tsan) "stage_$stage" ;;
        *) echo "unknown stage: $stage" >&2; exit 2 ;;
    esac
    echo "[$stage done at $((SECONDS - start)) s]"
done
