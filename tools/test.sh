#!/usr/bin/env bash
# Sets up and runs every test: the sanitizer builds, the fuzz targets, and
# finally the whole suite of the normal build, whose ctest summary ends the run.
set -uo pipefail
source "$(dirname "$0")/setup.sh"

fuzz_seconds="${KV_FUZZ_SECONDS:-30}"
failed=()

run() {  # run <name> <command...>
  local name="$1"
  shift
  echo "==== $name"
  "$@" || failed+=("$name")
}

# AddressSanitizer + UndefinedBehaviorSanitizer, with the fuzz targets (clang).
asan="$KV_ROOT/build-asan"
if kv_build "$asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DKV_SANITIZE=address \
     -DKV_FUZZ=ON -DKV_FUZZ_SECONDS="$fuzz_seconds" >/dev/null; then
  run "asan+ubsan tests" ctest --test-dir "$asan" -LE fuzz --output-on-failure -j "$KV_JOBS"
  run "fuzz targets (${fuzz_seconds}s each)" ctest --test-dir "$asan" -L fuzz --output-on-failure
else
  failed+=("asan build")
fi

# ThreadSanitizer over the tests labelled "threads" (the multiplex sessions).
tsan="$KV_ROOT/build-tsan"
if cmake -S "$KV_ROOT" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
     -DKV_SANITIZE=thread >/dev/null && cmake --build "$tsan" -j "$KV_JOBS" --target threads_tests; then
  run "tsan tests" ctest --test-dir "$tsan" -L threads --output-on-failure -j "$KV_JOBS"
else
  failed+=("tsan build")
fi

# The normal build, benchmarks compiled too so they cannot rot.
build="$KV_ROOT/build"
if kv_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BENCH=ON >/dev/null; then
  [ ${#failed[@]} -gt 0 ] && echo "==== failed before the final suite: ${failed[*]}"
  echo "==== unit and process tests"
  ctest --test-dir "$build" --output-on-failure -j "$KV_JOBS" || failed+=("tests")
else
  failed+=("build")
  echo "==== failed: ${failed[*]}"
fi
[ ${#failed[@]} -eq 0 ]
