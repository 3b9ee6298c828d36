#!/usr/bin/env bash
# Sourced by tools/demo.sh and tools/test.sh: the Debian packages each of
# them needs, kv_install to install what is missing, kv_lwip_archive to
# fetch the TCP/IP stack's sources, kv_build to configure and build a tree
# with a running count, and kv_say for their progress lines. Each script
# sets its own shell options.

KV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KV_JOBS="${KV_JOBS:-$(nproc)}"
# How long apt may wait for the package manager's lock held by another run.
KV_APT_LOCK_WAIT="${KV_APT_LOCK_WAIT:-600}"
# Downloads kept between runs, outside the tree (cmake/KvLwip.cmake looks
# for the lwIP archive here too).
KV_CACHE="${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/korvane"
kv_started=$SECONDS

# Debian packages, one list per script: a subsystem adds what its tests or
# its demo step need to the list of that script.
kv_packages_build=(   # every build
  build-essential cmake ninja-build
  pkg-config libsodium-dev   # korvane-mesh (lwIP comes as sources: kv_lwip_archive)
  libsqlite3-dev libqrencode-dev   # korvane-meshctl's store and device QR codes
)
kv_packages_demo=(    # tools/demo.sh
  python3             # prints korvane-si's document as a summary
)
kv_packages_test=(    # tools/test.sh
  clang libclang-rt-14-dev     # sanitizer and fuzzer builds
  libc++-dev libc++abi-dev     # the libc++ build (production's standard library)
  googletest                   # GoogleTest sources, built against libc++
  libgtest-dev libbenchmark-dev
  ffmpeg                       # interop tests against ffmpeg and ffprobe
  dtv-scan-tables              # real transmitter frequencies against our scan plans
  pkg-config libzvbi-dev       # teletext decoded side by side with libzvbi
  haproxy                      # PROXY headers of korvane-mesh read by HAProxy
  wireguard-go wireguard-tools iproute2 util-linux   # korvane-mesh against wireguard-go in a namespace
  zbar-tools                   # korvane-meshctl's QR codes read back
)

kv_say() { printf '==== [%4ds] %s\n' $((SECONDS - kv_started)) "$*"; }

# apt-get as root (through sudo otherwise), never asking, waiting for the
# package manager's lock instead of failing on it.
kv_apt() {
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -q -o DPkg::Lock::Timeout="$KV_APT_LOCK_WAIT" "$@"
}

# kv_install <package>...: installs those that are not installed yet.
kv_install() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    kv_say "packages: all $# present"
    return 0
  fi
  kv_say "installing ${missing[*]}"
  echo "     (if another apt run holds the package manager's lock, apt waits up to ${KV_APT_LOCK_WAIT} s for it)"
  kv_apt_update || return 1
  local log
  log="$(mktemp)"
  if ! kv_apt install -y --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  kv_say "installed ${#missing[@]} packages"
}

# apt-get update. The package lists have a lock of their own, which apt does
# not wait for: try again while another run holds it.
kv_apt_update() {
  local log waited=0
  log="$(mktemp)"
  until kv_apt update >"$log" 2>&1; do
    if ! grep -q 'Could not get lock' "$log" || [ "$waited" -ge "$KV_APT_LOCK_WAIT" ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "     another apt run holds the package lists; waiting for it"
    sleep 5
    waited=$((waited + 5))
  done
  rm -f "$log"
}

# Source entries (deb-src) beside the machine's Debian entries, so that
# apt-get source works; a file of their own, the machine's files unchanged.
kv_apt_sources() {
  local dir=/etc/apt/sources.list.d sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  if grep -qsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list "$dir"/*.list "$dir"/*.sources; then
    return 0
  fi
  if [ -f "$dir/debian.sources" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$dir/debian.sources" | "${sudo[@]}" tee "$dir/korvane-deb-src.sources" >/dev/null
  elif grep -qs '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo[@]}" tee "$dir/korvane-deb-src.list" >/dev/null
  else
    echo "setup: no Debian package sources found to add deb-src entries to" >&2
    return 1
  fi
  kv_say "added deb-src entries (apt-get source)"
}

# kv_lwip_archive: prints the path of lwIP's source archive, fetching it
# once with apt-get source (the upstream release as Debian ships it;
# cmake/KvLwip.cmake checks its SHA-256 and unpacks it into each build
# folder). Debian's own patches (its unix port) are not applied.
kv_lwip_archive() {
  local name="lwip_2.1.3+dfsg1.orig.tar.xz" work
  if [ -f "$KV_CACHE/$name" ]; then
    echo "$KV_CACHE/$name"
    return 0
  fi
  kv_say "fetching lwIP's sources (apt-get source lwip) into $KV_CACHE" >&2
  mkdir -p "$KV_CACHE"
  work="$(mktemp -d "$KV_CACHE/fetch.XXXXXX")"
  # apt's download user must be able to write the folder.
  chmod 755 "$work"
  if ! (cd "$work" && apt-get -q source --download-only lwip) >"$work/log" 2>&1; then
    { kv_apt_sources && kv_apt_update; } >&2 || { rm -rf "$work"; return 1; }
    if ! (cd "$work" && apt-get -q source --download-only lwip) >"$work/log" 2>&1; then
      cat "$work/log" >&2
      rm -rf "$work"
      return 1
    fi
  fi
  if [ ! -f "$work/$name" ]; then
    echo "setup: apt-get source lwip brought no $name (a newer lwIP?); cmake/KvLwip.cmake pins 2.1.3" >&2
    ls "$work" >&2
    rm -rf "$work"
    return 1
  fi
  mv "$work/$name" "$KV_CACHE/$name"
  rm -rf "$work"
  echo "$KV_CACHE/$name"
}

# Ninja's "[n/N] ..." lines as a running count: rewritten in place on a
# terminal, at every tenth otherwise (a CI log).
kv_count() {
  local label="$1" line tenth=-1 n total
  while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    n=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    if [ -t 1 ]; then
      printf '\r     %s: %d/%d' "$label" "$n" "$total"
    elif [ $((n * 10 / total)) -ne "$tenth" ]; then
      tenth=$((n * 10 / total))
      printf '     %s: %d/%d\n' "$label" "$n" "$total"
    fi
  done
  if [ -t 1 ]; then printf '\r\033[K'; fi
}

# kv_build_source <label> <source-dir> <build-dir> [build arguments...] -- [cmake options...]
# Configures (when needed) and builds, saying so; on failure prints the tail
# of the log and returns non-zero.
kv_build_source() {
  local label="$1" source="$2" dir="$3" log status
  shift 3
  local build_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do build_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  log="$(mktemp)"
  kv_say "configuring $label (${dir#"$KV_ROOT"/})"
  if ! cmake -S "$source" -B "$dir" -G Ninja "$@" >"$log" 2>&1; then
    echo "setup: configuring $label failed:" >&2
    tail -n 60 "$log" >&2
    rm -f "$log"
    return 1
  fi
  kv_say "building $label${build_args[*]:+ (${build_args[*]})} with $KV_JOBS jobs"
  set +e
  cmake --build "$dir" -j "$KV_JOBS" "${build_args[@]}" 2>&1 | tee -a "$log" | kv_count "$label"
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    echo "setup: building $label failed:" >&2
    tail -n 60 "$log" >&2
    rm -f "$log"
    return 1
  fi
  if grep -q '^ninja: no work to do' "$log"; then echo "     $label: up to date"; fi
  rm -f "$log"
  kv_say "built $label"
}

# kv_build <label> <build-dir> [build arguments...] -- [cmake options...]
kv_build() {
  local label="$1" dir="$2"
  shift 2
  kv_build_source "$label" "$KV_ROOT" "$dir" "$@"
}
