#!/bin/sh
# Fuzzes one target of tests/fuzz for a while:
#
#   tools/fuzz.sh TARGET SECONDS      (TARGET: elf, objfile, gfile, lzss, stp,
#                                      stp_transport, json, attr, switches, dnm,
#                                      kavro, dbg, stp_interfaces, demangle, dla,
#                                      cppnames, demux_inputs, demux_log,
#                                      instblock, x64_code)
#
# Builds the libFuzzer programs (Clang, address and undefined-behaviour
# sanitizers) in build/fuzz when needed, then runs the target from its
# committed corpus tests/fuzz/corpus/TARGET (and, for the ELF and object-file
# readers, the fixtures of their tests). New inputs go to
# build/fuzz/corpus/TARGET, findings to build/fuzz/findings/TARGET. A finding
# that is mended belongs in the committed corpus, where the test suite
# replays it. Extra arguments go to libFuzzer (e.g. -jobs=2 -workers=2).
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTREL_FUZZ_BUILD:-$root/build/fuzz}
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_SANITIZE=ON -DVANTREL_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j3 --target "fuzz_$target"
seeds=""
case $target in
  elf | objfile) seeds="$root/tests/elf/fixtures $root/tests/elf/fixtures/objfile" ;;
  dbg) seeds="$root/tests/symtab/data/dbg" ;;
esac
mkdir -p "$build/corpus/$target" "$build/findings/$target"
# The targets read files through paths; standard input must not be a terminal
# an include could block on.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$build/findings/$target/" "$@" \
  "$build/corpus/$target" "$root/tests/fuzz/corpus/$target" $seeds </dev/null
