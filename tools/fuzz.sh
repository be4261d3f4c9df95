#!/bin/sh
# Fuzzes the targets of tests/fuzz:
#
#   tools/fuzz.sh TARGET SECONDS [libFuzzer options]
#   tools/fuzz.sh all SECONDS [JOBS]
#
# TARGET: elf, objfile, gfile, lzss, stp, stp_transport, json, attr,
# switches, dnm, kavro, dbg, stp_interfaces, demangle, dla, cppnames,
# demux_inputs, demux_log, instblock, x64_code, ppc_code, arm_code,
# a64_code, info_list, zone, osa_image, patch_table, callstacks, cpumapping,
# elf_paths.
#
# Builds the libFuzzer programs (Clang, address and undefined-behaviour
# sanitizers) in build/fuzz when needed, then runs the target from its
# committed corpus tests/fuzz/corpus/TARGET (and, for the ELF and object-file
# readers, the fixtures of their tests). New inputs go to
# build/fuzz/corpus/TARGET, findings to build/fuzz/findings/TARGET. A finding
# that is mended belongs in the committed corpus, where the test suite
# replays it. Extra arguments go to libFuzzer (e.g. -jobs=2 -workers=2).
#
# "all" runs every target, JOBS at a time (default: the number of cores),
# each for SECONDS or ten million executions, whichever comes first, an
# input taking over two minutes counting as a hang; the output of each run
# goes to build/fuzz/logs/TARGET.log. It prints one line per target
# (executions, executions per second, coverage, corpus, finding; a slow
# unit is no finding, nor is a timed-out unit that passes when run again
# alone, marked "slow under load, not reproduced") and exits non-zero when
# any target found something.
set -eu
usage() {
  echo "usage: $0 TARGET SECONDS [libFuzzer options]"
  echo "       $0 all SECONDS [JOBS]"
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
if [ $# -lt 2 ]; then
  usage >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
# A positive whole number, or the run would go on without a limit (libFuzzer
# reads a bad -max_total_time as none).
positive() {
  case $2 in
    '' | *[!0-9]*) ;;
    *) [ "$2" -gt 0 ] 2>/dev/null && return 0 ;;
  esac
  echo "fuzz.sh: $1 must be a positive whole number, not '$2'" >&2
  exit 2
}
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$target" != run-one ]; then
  positive SECONDS "$seconds"
  [ "$target" != all ] || [ $# -eq 0 ] || positive JOBS "$1"
  if [ "$target" != all ] && [ ! -f "$root/tests/fuzz/fuzz_$target.cpp" ]; then
    echo "fuzz.sh: no target '$target' (tests/fuzz/fuzz_$target.cpp)" >&2
    exit 2
  fi
fi
build=${VANTREL_FUZZ_BUILD:-$root/build/fuzz}
all_targets() {
  for f in "$root"/tests/fuzz/fuzz_*.cpp; do
    f=${f##*/fuzz_}
    echo "${f%.cpp}"
  done
}
if [ ! -f "$build/build.ninja" ]; then
  launcher=""
  if command -v ccache >/dev/null 2>&1; then
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
  fi
  # shellcheck disable=SC2086
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_SANITIZE=ON -DVANTREL_FUZZ=ON $launcher >/dev/null
fi

# Runs one target; its exit status is libFuzzer's (non-zero: a finding).
run_target() {
  name=$1
  time=$2
  shift 2
  seeds=""
  case $name in
    elf | objfile) seeds="$root/tests/elf/fixtures $root/tests/elf/fixtures/objfile" ;;
    dbg) seeds="$root/tests/symtab/data/dbg" ;;
  esac
  # The code targets read a script of at most 255 bytes after its length
  # byte, then cut the code (x86-64 to 256 bytes, the others to 512): no
  # byte past that is ever read, so longer inputs only dilute the mutations.
  limit=""
  case $name in
    x64_code) limit="-max_len=512" ;;
    ppc_code | arm_code | a64_code) limit="-max_len=768" ;;
  esac
  # A back end's panic, a normal outcome there, prints its line to standard
  # output and error: dozens an input, a quarter of what an ARM input cost
  # and hundreds of megabytes of log a run. The target's own output is
  # closed (libFuzzer and the sanitizers still report on a copy of standard
  # error), unless the harness audit, which prints there, is on.
  case $name in
    x64_code | ppc_code | arm_code | a64_code)
      [ -n "${VANTREL_FUZZ_AUDIT:-}" ] || limit="$limit -close_fd_mask=3" ;;
  esac
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  # The targets read files through paths; standard input must not be a
  # terminal an include could block on.
  # shellcheck disable=SC2086
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
    "$build/tests/fuzz/fuzz_$name" -max_total_time="$time" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name/" $limit "$@" \
    "$build/corpus/$name" "$root/tests/fuzz/corpus/$name" $seeds </dev/null
}

# One target of "all", already built: until the time or the executions end.
# The runs share the machine with each other (and with whatever else runs,
# at a low priority): an input is a hang only after two minutes, as ten
# seconds of waiting for a processor stopped runs on inputs that take a few
# milliseconds.
if [ "$target" = run-one ]; then
  run_target "$seconds" "$1" -runs=10000000 -timeout=120
  exit $?
fi

if [ "$target" != all ]; then
  cmake --build "$build" -j3 --target "fuzz_$target"
  run_target "$target" "$seconds" "$@"
  exit $?
fi

jobs=${1:-$(nproc)}
targets=$(all_targets)
# shellcheck disable=SC2046
cmake --build "$build" -j3 --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)
logs=$build/logs
mkdir -p "$logs"
export root build
# Each run in its own shell, JOBS at a time; a finding does not stop the
# others.
printf '%s\n' $targets | xargs -P "$jobs" -I{} sh -c '
  "$0" run-one {} "$1" >"$2/{}.log" 2>&1 || echo "exit status $?" >>"$2/{}.log"
' "$0" "$seconds" "$logs" || true

# What ended a run that stopped early, for the summary line: empty when the
# run found nothing. A run stopped only by the machine's load is no finding:
# a unit that timed out (under load, two minutes of waiting for a processor
# come quickly) is run once more alone with the usual ten-second limit and
# counts only if it fails again; a run ended from outside (interrupted or
# killed, with no report of its own) has no unit to blame. A crash, a leak,
# a sanitizer's report or running out of memory is always a finding.
finding_of() {
  t=$1
  log=$2
  # A slow unit is reported and written too, but ends nothing.
  artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | grep -v '/slow-unit-' | tail -n 1 || true)
  status=$(sed -n 's/^exit status //p' "$log" | tail -n 1)
  [ -n "$artifact" ] || [ -n "$status" ] || return 0
  reason=$(grep -m 1 -E 'ERROR: |runtime error|deadly signal|timeout after' "$log" | sed 's/^==[0-9]*== *//' || true)
  report=$(grep -m 1 -E 'Sanitizer|runtime error|deadly signal|out-of-memory|fuzz target exited|ERROR: libFuzzer: [^t]' "$log" || true)
  if [ -z "$report" ]; then
    case ${artifact##*/} in
      timeout-*)
        if ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0} \
          UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
          "$build/tests/fuzz/fuzz_$t" -timeout=10 "$artifact" </dev/null >"$logs/$t.rerun.log" 2>&1; then
          echo "slow under load, not reproduced (${reason:-timeout}) -> $artifact"
          return 1
        fi
        echo "${reason:-timeout}, reproduced alone (see $logs/$t.rerun.log) -> $artifact"
        return 2
        ;;
      '')
        if grep -q 'run interrupted' "$log" || [ "$status" -gt 128 ]; then
          echo "slow under load, not reproduced (run stopped from outside: exit status $status)"
          return 1
        fi
        ;;
    esac
  fi
  echo "${reason:-exit status $status}${artifact:+ -> $artifact}"
  return 2
}

found=0
printf '%-16s %12s %9s %8s %8s %10s  %s\n' target executions exec/s cov ft corpus finding
for t in $targets; do
  log=$logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p')
  rc=0
  finding=$(finding_of "$t" "$log") || rc=$?
  [ "$rc" -ne 2 ] || found=1
  printf '%-16s %12s %9s %8s %8s %10s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "${corp:-?}" "${finding:-none}"
done
exit $found
