#!/usr/bin/env bash
# Sets up and runs every test: the sanitizer builds, the fuzz targets, and
# finally the whole suite of the normal build, whose ctest summary ends the run.
set -uo pipefail
source "$(dirname "$0")/setup.sh"

fuzz_seconds="${KV_FUZZ_SECONDS:-30}"
failed=()
started=$SECONDS

say() { printf '==== [%4ds] %s\n' $((SECONDS - started)) "$*"; }

build() {  # build <name> <dir> [build arguments...] -- [cmake options...]
  say "building: $1"
  kv_build "$@" || { failed+=("$1 build"); return 1; }
}

run() {  # run <name> <command...>
  local name="$1"
  shift
  say "$name"
  "$@" || failed+=("$name")
}

# AddressSanitizer + UndefinedBehaviorSanitizer, with the fuzz targets (clang).
asan="$KV_ROOT/build-asan"
if build "asan+ubsan" "$asan" -- -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
     -DKV_SANITIZE=address -DKV_FUZZ=ON -DKV_FUZZ_SECONDS="$fuzz_seconds"; then
  run "asan+ubsan tests" ctest --test-dir "$asan" -LE fuzz --output-on-failure -j "$KV_JOBS"
  run "fuzz targets (${fuzz_seconds}s each)" ctest --test-dir "$asan" -L fuzz --output-on-failure -j "$KV_JOBS"
fi

# ThreadSanitizer over the tests labelled "threads" (the multiplex sessions).
tsan="$KV_ROOT/build-tsan"
if build "tsan" "$tsan" --target threads_tests -- -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
     -DKV_SANITIZE=thread; then
  run "tsan tests" ctest --test-dir "$tsan" -L threads --output-on-failure -j "$KV_JOBS"
fi

# The normal build, benchmarks compiled too so they cannot rot.
build="$KV_ROOT/build"
if build "normal" "$build" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BENCH=ON; then
  [ ${#failed[@]} -gt 0 ] && say "failed before the final suite: ${failed[*]}"
  say "unit and process tests"
  ctest --test-dir "$build" --output-on-failure -j "$KV_JOBS" || failed+=("tests")
else
  say "failed: ${failed[*]}"
fi
[ ${#failed[@]} -eq 0 ]
