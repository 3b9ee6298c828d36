#!/usr/bin/env bash
# Sets up and runs every test: the sanitizer builds, the fuzz targets, the
# whole suite against libc++ (the standard library of production), and
# finally the whole suite of the normal build, whose ctest summary ends the
# run. Each build has a folder of its own: build-asan, build-tsan,
# build-libcxx and build-test.
set -uo pipefail
source "$(dirname "$0")/setup.sh"

# Short by default: the whole run must stay well under 25 minutes on two
# cores. For the same reason the libc++ and normal builds leave out debug
# information (the sanitizer builds keep it for their reports), and both are
# optimised lightly (-O1): their job is to compile and pass (the figures of
# docs/PERFORMANCE.md come from Release builds), and at -O0 the memory-bound
# tests of the multiplex sessions take minutes.
fuzz_seconds="${KV_FUZZ_SECONDS:-10}"
failed=()

kv_install "${kv_packages_build[@]}" "${kv_packages_test[@]}" || exit 1
# lwIP's sources, fetched once; each build folder compiles them with our options.
lwip="$(kv_lwip_archive)" || exit 1

build() {  # build <name> <dir> [build arguments...] -- [cmake options...]
  kv_build "$@" || { failed+=("$1 build"); return 1; }
}

build_from() {  # build_from <name> <source dir> <dir> [build arguments...] -- [cmake options...]
  kv_build_source "$@" || { failed+=("$1 build"); return 1; }
}

run() {  # run <name> <command...>
  local name="$1"
  shift
  kv_say "$name"
  "$@" || failed+=("$name")
}

# AddressSanitizer + UndefinedBehaviorSanitizer, with the fuzz targets (clang).
asan="$KV_ROOT/build-asan"
if build "asan+ubsan" "$asan" -- -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
     -DKV_SANITIZE=address -DKV_FUZZ=ON -DKV_FUZZ_SECONDS="$fuzz_seconds" -DKV_LWIP_ARCHIVE="$lwip"; then
  run "asan+ubsan tests" ctest --test-dir "$asan" -LE fuzz --output-on-failure -j "$KV_JOBS"
  run "fuzz targets (${fuzz_seconds}s each)" ctest --test-dir "$asan" -L fuzz --output-on-failure -j "$KV_JOBS"
fi

# ThreadSanitizer over the tests labelled "threads" (the multiplex sessions).
tsan="$KV_ROOT/build-tsan"
if build "tsan" "$tsan" --target threads_tests -- -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
     -DKV_SANITIZE=thread -DKV_LWIP_ARCHIVE="$lwip"; then
  run "tsan tests" ctest --test-dir "$tsan" -L threads --output-on-failure -j "$KV_JOBS"
fi

# clang with libc++, as production builds. Debian's GoogleTest libraries are
# built against libstdc++, so GoogleTest is built here from its sources.
libcxx="$KV_ROOT/build-libcxx"
libcxx_flags=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++)
gtest="$libcxx/googletest"
# (Static libraries only: no linker flags, which its C compiler check would trip on.)
if build_from "GoogleTest for libc++" /usr/src/googletest "$libcxx/googletest-build" --target install -- \
     -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
     -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" &&
   build "libc++" "$libcxx" -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
     "${libcxx_flags[@]}" -DCMAKE_PREFIX_PATH="$gtest" -DKV_LWIP_ARCHIVE="$lwip"; then
  run "libc++ tests" ctest --test-dir "$libcxx" --output-on-failure -j "$KV_JOBS"
fi

# The normal build, benchmarks compiled too so they cannot rot.
normal="$KV_ROOT/build-test"
if build "normal" "$normal" -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DKV_BENCH=ON \
     -DKV_LWIP_ARCHIVE="$lwip"; then
  [ ${#failed[@]} -gt 0 ] && kv_say "failed before the final suite: ${failed[*]}"
  kv_say "unit and process tests"
  ctest --test-dir "$normal" --output-on-failure -j "$KV_JOBS" || failed+=("tests")
else
  kv_say "failed: ${failed[*]}"
fi
[ ${#failed[@]} -eq 0 ]
