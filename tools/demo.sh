#!/usr/bin/env bash
# Sets up, builds, and walks through a short conversation with the service.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

build="$KV_ROOT/build"
kv_build "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
bin="$build/bin"

step() { printf '\n== %s\n' "$*"; }

step "korvane-core --version"
"$bin/korvane-core" --version

step "handshake, hello and ping through korvane-cli (--trace shows the sealed lines; the key never appears)"
"$bin/korvane-cli" --trace hello '{"protocol":1}' ping

step "a deliberate error: an unknown verb is refused, and korvane-cli exits with status 1"
set +e
"$bin/korvane-cli" nosuchVerb
echo "exit status $?"
set -e
