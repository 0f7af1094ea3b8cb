#!/usr/bin/env bash
# The recovery engine on Windows, first step: cross-builds the engine (src/dbx) and its tests for
# 64-bit Windows with MinGW-w64 into build-windows/ (GoogleTest built from Debian's sources with
# it, everything linked statically) and runs the tests under Wine. Installs the Debian packages
# it needs when they are missing. Where Wine cannot start, the build must still succeed, and the
# script says that the tests were built but not run. docs/windows.md has the whole plan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix googletest wine64
jobs=$(nproc)

launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows-cross.cmake -DCMAKE_BUILD_TYPE=Release \
  -DMENDORA_ENGINE_ONLY=ON -DMENDORA_GTEST_SOURCE=/usr/src/googletest "${launcher[@]}"
cmake --build build-windows -j"$jobs"

# Wine with a prefix of its own in the build folder, no display, and no offer to install its
# .NET and HTML runtimes (nothing here needs them).
wine=/usr/lib/wine/wine64
export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { /usr/lib/wine/wineserver -k 2> /dev/null || true; }
trap stop_wine EXIT
if ! timeout 300 "$wine" cmd.exe /c exit 0 > build-windows/wine-start.log 2>&1; then
  cat build-windows/wine-start.log
  echo "Wine cannot run on this machine: the engine's tests were built for Windows (build-windows/tests/dbx/dbx_tests.exe) but not run."
  exit 0
fi
ctest --test-dir build-windows --output-on-failure --timeout 900
