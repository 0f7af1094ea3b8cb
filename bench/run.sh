#!/usr/bin/env bash
# Builds the benchmarks in Release and runs the whole set (see bench/README.md). The large
# mailbox goes to a temp folder that is deleted at the end; nothing is written into the repo
# except the build folder (build-release/ unless BUILD_DIR says otherwise).
#
#   bench/run.sh                       # 100 000 messages, seed 1
#   MESSAGES=20000 SEED=7 bench/run.sh
#   BUILD_DIR=/tmp/mendora-release bench/run.sh
#   STORE_MAILBOXES=6 bench/run.sh     # the store of the store save: 6 mailboxes
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO/build-release}
MESSAGES=${MESSAGES:-100000}
SEED=${SEED:-1}
JOBS=${JOBS:-2}
SMALL=${SMALL:-$((MESSAGES / 10))}
STORE_MAILBOXES=${STORE_MAILBOXES:-4}

echo "== building (Release) in $BUILD_DIR"
mkdir -p "$BUILD_DIR"
cmake -S "$REPO" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DMENDORA_BENCH=ON -DMENDORA_GUI=OFF \
    > "$BUILD_DIR/bench-configure.log" 2>&1 || { cat "$BUILD_DIR/bench-configure.log"; exit 1; }
cmake --build "$BUILD_DIR" -j"$JOBS" --target mendora-make-mailbox mendora-bench-scan mendora-bench-save \
    mendora-bench-full-save
CLI_BUILT=1
cmake --build "$BUILD_DIR" -j"$JOBS" --target mendora-cli || CLI_BUILT=0

MAKE_MAILBOX=$BUILD_DIR/bench/mendora-make-mailbox
BENCH_SCAN=$BUILD_DIR/bench/mendora-bench-scan
BENCH_SAVE=$BUILD_DIR/bench/mendora-bench-save
BENCH_FULL_SAVE=$BUILD_DIR/bench/mendora-bench-full-save
CLI=${CLI:-$BUILD_DIR/src/cli/mendora-cli}
[ -x "$CLI" ] || CLI=$REPO/build/src/cli/mendora-cli

WORK=$(mktemp -d "${TMPDIR:-/tmp}/mendora-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
MBOX=$WORK/mailbox.dbx
GENERATE="$MAKE_MAILBOX MBOX.dbx --messages $MESSAGES --seed $SEED"

echo
echo "== generating the mailbox"
echo "\$ $GENERATE"
"$MAKE_MAILBOX" "$MBOX" --messages "$MESSAGES" --seed "$SEED"
sync "$MBOX" # written back now, not during the timed runs

echo
echo "== phases of a recovery run (byte-scan throughput, candidates, rebuild time, peak memory)"
echo "reproduce: $GENERATE && $BENCH_SCAN MBOX.dbx --repeat 5"
"$BENCH_SCAN" "$MBOX" --repeat 5

echo
echo "== whole command-line scan"
if [ -x "$CLI" ]; then
    echo "reproduce: $GENERATE && /usr/bin/time -v $CLI scan MBOX.dbx --json > /dev/null"
    "$CLI" scan "$MBOX" --json > /dev/null 2>&1 || true # once into the page cache
    if [ -x /usr/bin/time ]; then
        # Five runs: this machine's speed varies from run to run, so the median is the figure.
        status=0
        for run in 1 2 3 4 5; do
            /usr/bin/time -f "%e %M" -o "$WORK/time-$run.txt" "$CLI" scan "$MBOX" --json > /dev/null \
                || status=$?
        done
        cat "$WORK"/time-*.txt | sort -n | awk '
            { wall[NR] = $1; if ($2 > rss) rss = $2 }
            END { printf "  wall clock: median %.2f s (best %.2f, worst %.2f, %d runs)\n", wall[int((NR + 1) / 2)], wall[1], wall[NR], NR
                  printf "  maximum resident set: %d kbytes\n", rss }'
        echo "  targets: wall clock <= 2.0 s, maximum resident set < 200 MB (204800 kbytes)"
        [ "$status" -eq 0 ] || echo "  mendora-cli exited with $status"
    else
        time "$CLI" scan "$MBOX" --json > /dev/null
    fi
else
    [ "$CLI_BUILT" -eq 1 ] || echo "(mendora-cli did not build)"
    echo "skipped: no mendora-cli at $CLI"
fi

echo
echo "== .eml save of every recovered message"
echo "reproduce: $GENERATE && $BENCH_SAVE MBOX.dbx --repeat 5"
"$BENCH_SAVE" "$MBOX" --repeat 5
if [ -x "$CLI" ] && [ -x /usr/bin/time ]; then
    echo "whole command, recovery and save (reproduce: $CLI save MBOX.dbx --format eml --out DIR):"
    for run in 1 2 3; do
        mkdir "$WORK/out-$run"
        /usr/bin/time -f "  %e s wall, %M kbytes peak" "$CLI" save "$MBOX" --format eml --out "$WORK/out-$run" \
            > /dev/null
        rm -rf "$WORK/out-$run"
    done
fi

echo
echo "== full save against the floor"
if [ -x "$CLI" ]; then
    # The whole .eml save against a bare loop writing the same files, the .dbx save against the
    # scan, five rounds taking turns. Its folders go into WORK, which the trap deletes.
    echo "reproduce: $GENERATE && $BENCH_FULL_SAVE MBOX.dbx --cli $CLI --repeat 5"
    TMPDIR=$WORK "$BENCH_FULL_SAVE" "$MBOX" --cli "$CLI" --repeat 5
else
    echo "skipped: no mendora-cli at $CLI"
fi

# The median of the first column of the files given (one "seconds ..." line each).
median() {
    cat "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'
}

echo
echo "== mbox save, written while the run goes on, against the scan"
if [ -x "$CLI" ] && [ -x /usr/bin/time ]; then
    echo "reproduce: $GENERATE && $CLI scan MBOX.dbx --json > /dev/null && $CLI save MBOX.dbx --format mbox --out DIR"
    # Five runs of each, taking turns, so that a slow spell of the machine falls on both.
    for run in 1 2 3 4 5; do
        /usr/bin/time -f "%e %M" -o "$WORK/scan-$run.txt" "$CLI" scan "$MBOX" --json > /dev/null
        mkdir "$WORK/mbox-$run"
        /usr/bin/time -f "%e %M" -o "$WORK/mbox-$run.txt" "$CLI" save "$MBOX" --format mbox --out "$WORK/mbox-$run" \
            > /dev/null
        rm -rf "$WORK/mbox-$run"
    done
    scan=$(median "$WORK"/scan-*.txt)
    mbox=$(median "$WORK"/mbox-*.txt)
    rss=$(cat "$WORK"/mbox-*.txt | awk '{ if ($2 > m) m = $2 } END { print m }')
    echo "  scan --json: median $scan s; save --format mbox: median $mbox s, maximum resident set $rss kbytes"
    awk -v s="$scan" -v m="$mbox" 'BEGIN { printf "  mbox save / scan: %.2f (target <= 1.10)\n", m / s }'
else
    echo "skipped: no mendora-cli at $CLI or no /usr/bin/time"
fi
rm -f "$MBOX"

echo
echo "== save of a store of $STORE_MAILBOXES mailboxes of $((MESSAGES / STORE_MAILBOXES)) messages (mbox)"
if [ -x "$CLI" ] && [ -x /usr/bin/time ]; then
    STORE=$WORK/store
    mkdir "$STORE"
    for k in $(seq 1 "$STORE_MAILBOXES"); do
        "$MAKE_MAILBOX" "$STORE/Mailbox $k.dbx" --messages $((MESSAGES / STORE_MAILBOXES)) --seed $((SEED + k)) > /dev/null
    done
    sync
    echo "reproduce: $MAKE_MAILBOX 'STORE/Mailbox K.dbx' --messages $((MESSAGES / STORE_MAILBOXES)) --seed $((SEED))+K" \
        "for K in 1..$STORE_MAILBOXES && $CLI save STORE --format mbox --out DIR"
    # The store at once (its mailboxes two at a time on two cores), and the same mailboxes one
    # after the other; three runs each, taking turns. %P is the processor time over the wall
    # clock: 200 % keeps both cores busy.
    for run in 1 2 3; do
        mkdir "$WORK/store-$run"
        /usr/bin/time -f "%e %P" -o "$WORK/store-$run.txt" "$CLI" save "$STORE" --format mbox --out "$WORK/store-$run" \
            > /dev/null
        rm -rf "$WORK/store-$run"
        mkdir "$WORK/one-$run"
        start=$(date +%s.%N)
        for box in "$STORE"/*.dbx; do
            "$CLI" save "$box" --format mbox --out "$WORK/one-$run" > /dev/null
        done
        echo "$(date +%s.%N) $start" | awk '{ printf "%.2f\n", $1 - $2 }' > "$WORK/one-$run.txt"
        rm -rf "$WORK/one-$run"
    done
    store=$(median "$WORK"/store-*.txt)
    cpu=$(cat "$WORK"/store-*.txt | sort -n | awk '{ v[NR] = $2 } END { print v[int((NR + 1) / 2)] }')
    one=$(median "$WORK"/one-*.txt)
    echo "  the store at once: median $store s, processor use $cpu of the wall clock (median run)"
    echo "  its mailboxes one after the other: median $one s"
    awk -v s="$store" -v o="$one" 'BEGIN { printf "  one after the other / at once: %.2f\n", o / s }'
    rm -rf "$STORE"
else
    echo "skipped: no mendora-cli at $CLI or no /usr/bin/time"
fi

echo
echo "== linearity of the chain rebuild ($SMALL and $((SMALL * 10)) messages)"
echo "reproduce: $BENCH_SCAN --linearity --small $SMALL --factor 10 --seed $SEED"
TMPDIR=$WORK "$BENCH_SCAN" --linearity --small "$SMALL" --factor 10 --seed "$SEED"
