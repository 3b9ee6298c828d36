#!/usr/bin/env bash
# Installs what the project needs on a Debian machine (only what is missing)
# and provides kv_build <dir> [cmake options...] to configure and build a tree.
# Sourced by tools/demo.sh and tools/test.sh.
set -euo pipefail

KV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KV_JOBS="${KV_JOBS:-$(nproc)}"

kv_packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl ffmpeg
)

kv_install() {
  local missing=()
  for p in "${kv_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# kv_build <build-dir> [cmake options...]
kv_build() {
  local dir="$1"
  shift
  cmake -S "$KV_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$KV_JOBS"
}

kv_install
