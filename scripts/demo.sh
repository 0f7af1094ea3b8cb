#!/usr/bin/env bash
# Sets up, builds both programs, and scans the bundled demo mailbox; where there is a display,
# opens the desktop program on it. The build is build/ in Release, the one scripts/test.sh makes,
# so running one after the other builds nothing twice.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target mendora-cli mendora
build/src/cli/mendora-cli scan samples/demo.dbx
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo
  echo "Opening the desktop program on samples/demo.dbx (build/src/app/mendora); close it to end the demo."
  build/src/app/mendora samples/demo.dbx
fi
