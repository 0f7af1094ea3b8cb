#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for SECONDS (default 60) from the seed corpus in tests/fuzz/corpus/<target>:
#
#   run            a whole recovery run over any bytes, messages parsed into the catalogue
#   message_info   the decoding of message-information objects
#   index_walk     the index walk
#   mime           the message service over any message text
#   folder_list    the reader of a store's folder list (Folders.dbx)
#   carve          the search of any bytes for mailboxes, and a run of each found through its view
#
#   tests/fuzz/run.sh [TARGET|all] [SECONDS]
#
# FUZZ_BUILD names the build folder (default: build-fuzz in the repository). Inputs the fuzzer
# finds worth keeping go to a scratch folder, never into the repository; a crash, leak or
# sanitizer report stops the target, leaves the input as fuzz-<target>-crash-... in FUZZ_FINDINGS
# (default: the current folder) and makes the script fail. Needs Debian's clang-14 and
# libclang-rt-14-dev.
set -euo pipefail
REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WHICH=${1:-all}
SECONDS_TO_RUN=${2:-60}
BUILD=${FUZZ_BUILD:-$REPO/build-fuzz}
FINDINGS=${FUZZ_FINDINGS:-$(pwd)}

all=(run message_info index_walk mime folder_list carve)
case "$WHICH" in
all) targets=("${all[@]}") ;;
run | message_info | index_walk | mime | folder_list | carve) targets=("$WHICH") ;;
*)
    echo "usage: tests/fuzz/run.sh [run|message_info|index_walk|mime|folder_list|carve|all] [SECONDS]" >&2
    exit 2
    ;;
esac

CC=clang-14 CXX=clang++-14 cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMENDORA_FUZZ=ON -DMENDORA_GUI=OFF -DMENDORA_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target fuzz_targets

WORK=$(mktemp -d "${TMPDIR:-/tmp}/mendora-fuzz.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$FINDINGS"
FINDINGS=$(cd "$FINDINGS" && pwd)

for t in "${targets[@]}"; do
    case "$t" in
    run | mime | carve) max_len=65536 ;;
    index_walk | folder_list) max_len=16384 ;;
    message_info) max_len=4096 ;;
    esac
    mkdir -p "$WORK/$t"
    echo "== fuzz_$t for ${SECONDS_TO_RUN}s"
    # GLib's slice allocator would hide GMime's allocations from AddressSanitizer.
    G_SLICE=always-malloc UBSAN_OPTIONS=print_stacktrace=1 \
        "$BUILD/tests/fuzz/fuzz_$t" -max_total_time="$SECONDS_TO_RUN" -timeout=10 \
        -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
        -artifact_prefix="$FINDINGS/fuzz-$t-" "$WORK/$t" "$REPO/tests/fuzz/corpus/$t" \
        2>"$WORK/$t.log" || {
        tail -n 60 "$WORK/$t.log" >&2
        echo "fuzz_$t: finding kept under $FINDINGS/fuzz-$t-*" >&2
        exit 1
    }
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$WORK/$t.log" || true
done
