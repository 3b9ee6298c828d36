#!/usr/bin/env bash
# Installs what the project needs on a Debian machine (only what is missing)
# and provides kv_build to configure and build a tree.
# Sourced by tools/demo.sh and tools/test.sh.
set -euo pipefail

KV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KV_JOBS="${KV_JOBS:-$(nproc)}"

kv_packages=(
  build-essential cmake ninja-build clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl ffmpeg
  haproxy socat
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

# kv_build <label> <build-dir> [build arguments...] -- [cmake options...]
# Configures and builds quietly; on failure prints the tail of the log and
# returns non-zero.
kv_build() {
  local label="$1" dir="$2" log
  shift 2
  local build_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do build_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  log="$(mktemp)"
  if cmake -S "$KV_ROOT" -B "$dir" -G Ninja "$@" >"$log" 2>&1 &&
     cmake --build "$dir" -j "$KV_JOBS" "${build_args[@]}" >>"$log" 2>&1; then
    rm -f "$log"
    return 0
  fi
  echo "setup: the $label build failed:" >&2
  tail -n 60 "$log" >&2
  rm -f "$log"
  return 1
}

kv_install
