#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run command need.
set -euo pipefail
PKGS=(build-essential cmake pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
      libx11-dev libxt-dev libxmu-dev xvfb x11-apps
      libavcodec-dev libavutil-dev libswscale-dev libjpeg-dev libyuv-dev
      libgdbm-dev libgdbm-compat-dev sox ffmpeg iproute2
      clang-14 libclang-rt-14-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
