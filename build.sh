#!/usr/bin/env bash
# Builds and runs Vantrel on a Debian machine, installing what the command
# needs when it is missing (as root).
usage() {
  cat <<'EOF'
usage: ./build.sh COMMAND
  run                 release build (build/release), then the two bundled
                      scenarios end to end (tools/run_bundled.py): generated,
                      recorded, replayed by the program, what it wrote shown
  run [--out DIR] [--work DIR] [--scenario JSON]
                      the same, replaying into DIR (a directory per scenario
                      when there are two), keeping the work files in DIR, or
                      running the scenario JSON alone
  run ARGS...         release build, then the program with ARGS
                      (e.g. -replay DIR -dest_dir OUT); ARGS begin with
                      one of the program's options (a single "-") and
                      hold -replay or the service router's options
                      (-connect_servicerouter ...), without which the
                      program would do nothing
  run -h | --help     this text
  test                sanitizer build with Clang (build/test), every test,
                      and beside them the GCC check (build/gcc-check.log);
                      what CI runs
  bench               release build of the benchmarks, then runs them
  gcc                 the GCC check alone: the program and its tools built
                      as the release build compiles them, the test files
                      checked (-fsyntax-only); warnings are errors
  clang               every file checked by Clang (-fsyntax-only); nothing
                      is linked or run
EOF
}
set -euo pipefail
cd "$(dirname "$0")"

# What each command needs: the release build none of the test libraries,
# the benchmarks Google Benchmark, the Clang commands Clang.
need_pkgs() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  command -v python3 >/dev/null || missing+=(python3)
  case "$cmd" in
    run | bench | gcc | test) command -v g++ >/dev/null || missing+=(g++) ;;
  esac
  case "$cmd" in
    clang | test) command -v clang++ >/dev/null || missing+=(clang) ;;
  esac
  # The random schedule check assembles its programs with llvm-mc.
  [ "$cmd" != test ] || command -v llvm-mc >/dev/null || missing+=(llvm)
  # The linker: several times faster than ld.bfd on the sanitised programs.
  [ "$cmd" != test ] || command -v ld.lld >/dev/null || missing+=(lld)
  case "$cmd" in
    test | gcc | clang)
      [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
      [ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
      [ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
      [ -f /usr/include/Zydis/Zydis.h ] || missing+=(libzydis-dev)
      ;;
  esac
  [ "$cmd" != bench ] || [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
      exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# A build tree configured before with another compiler starts afresh:
# CMake would drop the options it is configured with along with its cache.
fresh_for() {
  local cur
  cur=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$cur" ] && [ "${cur##*/}" != "$2" ]; then
    rm -rf "$1/CMakeCache.txt" "$1/CMakeFiles"
  fi
}

# Builds TARGETs in build/release. On a terminal the build shows its own
# progress line there (a first build takes minutes); otherwise its output
# goes to build/release/build.log, shown when the build fails.
build_release() {
  local log=build/release/build.log
  if [ -t 1 ]; then
    echo "building ${*} in build/release"
    if ! cmake --build build/release -j "$jobs" --target "$@"; then
      echo "the build failed (its output above)" >&2
      exit 1
    fi
    return 0
  fi
  echo "building ${*} in build/release (output in $log)"
  if ! cmake --build build/release -j "$jobs" --target "$@" >"$log" 2>&1; then
    cat "$log"
    echo "the build failed (its output above, and in $log)" >&2
    exit 1
  fi
}

if [ $# -eq 0 ]; then
  usage >&2
  exit 2
fi
cmd=$1
shift
case "$cmd" in
  run | test | bench | gcc | clang) ;;
  -h | --help | help) usage; exit 0 ;;
  *) echo "build.sh: unknown command '$cmd'" >&2; usage >&2; exit 2 ;;
esac
# What run is asked for is settled before any package or build step: its
# help and a refusal need neither. The bundled run's own options, and this
# script's help; an option of the program begins with a single "-". A "--"
# word that is none of these is a mistyped option of the bundled run. The
# program does something only with -replay (in any case, as it reads it)
# or the service router's options; other words it would answer with its
# standalone line and status 0, as if it had run (a typo such as -replya).
if [ "$cmd" = run ]; then
  case "${1:-}" in
    -h | --help) usage; exit 0 ;;
    '' | --out | --out=* | --work | --work=* | --scenario | --scenario=*) ;;
    --*)
      echo "build.sh: unknown option '$1' of run" >&2
      usage >&2
      exit 2
      ;;
    *)
      runs=
      for word in "$@"; do
        case "${word,,}" in -replay) runs=1 ;; esac
        case "$word" in
          -connect_servicerouter | -sr_connect_servicerouter_host | \
            -sr_connect_servicerouter_port) runs=1 ;;
        esac
      done
      if [ -z "$runs" ]; then
        echo "build.sh: run $*: the program runs only with -replay DIR" \
          "(or the service router's options)" >&2
        usage >&2
        exit 2
      fi
      ;;
  esac
fi
jobs=$(nproc)
need_pkgs
case "$cmd" in
  run)
    mkdir -p build/release
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF >/dev/null
    case "${1:-}" in
      '' | --out | --out=* | --work | --work=* | --scenario | --scenario=*)
        build_release vantrel scenario_recorder stgen
        scenarios=()
        case " $* " in
          *" --scenario"*) ;;
          *) scenarios=(--scenario tools/scenarios/bundled.json
                        --scenario tools/scenarios/bundled_aarch64.json) ;;
        esac
        exec python3 tools/run_bundled.py build/release "${scenarios[@]}" "$@"
        ;;
    esac
    build_release vantrel
    exec build/release/vantrel "$@"
    ;;
  test)
    # Clang compiles the sanitised test files in well under half the time
    # GCC takes, and its undefined-behaviour checks see more (arithmetic on
    # a null pointer, a call through a pointer of another function type).
    # The libraries optimised, so that the tests run faster; the sanitizers
    # keep the frame pointers.
    fresh_for build/test clang++
    cmake -S . -B build/test -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON >/dev/null
    # The GCC check needs nothing from this build: it runs beside it at the
    # same priority, sharing the cores, so that on 2 cores it ends during the
    # build (at a lower priority it got next to nothing there, and then ran
    # alone after the tests). The tests start once it is done, so that no
    # test shares its core with a compiler.
    mkdir -p build
    "$0" gcc >build/gcc-check.log 2>&1 &
    check_pid=$!
    status=0
    cmake --build build/test -j "$jobs" || status=$?
    check_status=0
    wait "$check_pid" || check_status=$?
    if [ "$status" -eq 0 ]; then
      # Every entry is labelled with what it runs (ctest -L finds a suite
      # in its group); a summary line per label would only lengthen the log.
      (cd build/test && ctest --output-on-failure --no-label-summary -j "$jobs" --timeout 300) ||
        status=$?
    fi
    if [ "$check_status" -ne 0 ]; then
      cat build/gcc-check.log
      echo "the GCC check failed (build/gcc-check.log)" >&2
      [ "$status" -ne 0 ] || status=$check_status
    else
      echo "GCC check passed"
    fi
    exit "$status"
    ;;
  bench)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
    cmake --build build/release -j "$jobs"
    for b in build/release/bench/bench_*; do "$b"; done
    ;;
  gcc)
    # The release build's compiler and flags, less the debug information.
    fresh_for build/gcc g++
    cmake -S . -B build/gcc -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" -DVANTREL_TESTS_SYNTAX_ONLY=ON >/dev/null
    exec cmake --build build/gcc -j "$jobs"
    ;;
  clang)
    # Only Clang's warnings are wanted here, so every file is checked without
    # generating code, and nothing is linked.
    CC=clang CXX=clang++ cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE= \
      -DVANTREL_TESTS=ON -DVANTREL_SYNTAX_ONLY=ON >/dev/null
    exec cmake --build build/clang -j "$jobs"
    ;;
esac
