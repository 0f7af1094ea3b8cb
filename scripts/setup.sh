#!/usr/bin/env bash
# Installs the Debian packages the project needs, and nothing when they are all present.
# Packages named as arguments are installed too (scripts/windows-engine.sh names its own).
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev
  libgmime-3.0-dev libglib2.0-dev
  qt6-base-dev qt6-webengine-dev
  clang-14 libclang-rt-14-dev llvm-14 # the fuzz targets (tests/fuzz)
  dpkg-dev file                        # the Debian package: cpack's dpkg-shlibdeps
  desktop-file-utils shared-mime-info libglib2.0-bin groff-base # checks of what is installed
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
