#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (build/ in Release, the one
# scripts/demo.sh makes too); what it installs and its Debian package (scripts/check-install.sh);
# the core's tests again under AddressSanitizer and UndefinedBehaviorSanitizer (GLib allocating
# with plain malloc, so that LeakSanitizer sees every GMime object); each fuzz target for a short
# while from its seed corpus; the tests of the run, its stop, the engine's release, the save made
# while a run goes on and the copies noted by mailboxes run at once under ThreadSanitizer; and the engine's tests built for Windows, run
# under Wine (scripts/windows-engine.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# Prints how long the stage that just ended took.
stage_start=$SECONDS
stage_done() {
  echo "== $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
stage_done "build and tests"

bash scripts/check-install.sh
stage_done "install and Debian package"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMENDORA_SANITIZE=ON -DMENDORA_GUI=OFF -DMENDORA_BENCH=OFF
cmake --build build-asan -j"$jobs"
G_SLICE=always-malloc G_DEBUG=gc-friendly \
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L core --output-on-failure -j"$jobs" --timeout 600
stage_done "AddressSanitizer and UndefinedBehaviorSanitizer"

# 25 seconds per target; a finding fails the stage and is kept in build-fuzz/findings.
FUZZ_BUILD="$PWD/build-fuzz" FUZZ_FINDINGS="$PWD/build-fuzz/findings" bash tests/fuzz/run.sh all 25
stage_done "fuzzing"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMENDORA_GUI=OFF -DMENDORA_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j"$jobs" --target dbx_tests catalogue_tests promises_tests
G_SLICE=always-malloc \
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -R '^(Run|CatalogueSink|MimeServiceThreads|StopAndRelease|StreamingSave|Copies|SaveWithoutCopies)\.' \
    --output-on-failure -j"$jobs" --timeout 600
stage_done "ThreadSanitizer"

bash scripts/windows-engine.sh
stage_done "the engine on Windows"
