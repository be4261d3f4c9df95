#!/usr/bin/env bash
# Instructions per unit of work of the main job, counted by callgrind on a
# release build (wall-clock rates on a shared machine swing with the load;
# these counts do not: two runs agree within 1%).
#
#   tools/count_instructions.sh [BUILD_DIR]
#
# BUILD_DIR (default build/release) is configured as a release build with
# the benchmarks and built (the targets below) when needed. Installs the
# Debian package valgrind when callgrind is missing. Counted, each with
# --toggle-collect on the work only, so that the generators, the set-up and
# the process start are left out:
#   replay, log closed   Vantrel::demux in the replay benchmark's forked
#                        child (bench_replay_bench BM_ReplayNoKernelLog),
#                        per record of the recording (the generator's
#                        "records R") at 4 MiB of replies
#   replay, log open     Vantrel::demux of "vantrel -replay" on the same
#                        recording (the kernel-record log is written)
#   cores                the same pairs on several cores (the generator's
#                        "--cores N", each core with its own task): 2 cores
#                        record for record, 2 cores with core 1 one tick
#                        later ("--offset"; log closed and open), 4 cores
#                        record for record, log closed in the benchmark's
#                        child (BM_ReplayNoKernelLogCores/N), log open as
#                        "-replay" runs; per record
#   core switch          the 2-core offset recording's log-closed count less
#                        the one-core rate on its records, over its core
#                        switches (the "Core Switch" lines of its
#                        kernel-record log): both passes together
#   DTrace bench         Vantrel::demux of "vantrel -replay" on the DTrace
#                        benchmark's recording at 128 stretches, per
#                        reconstructed instruction (the generator's
#                        "instructions I")
#   LZSS encode, decode  ST_LzssEncode and ST_LzssDecode on 4 MiB of each
#                        LZSS benchmark input (tools/lzss_count), per byte of
#                        plain data
# Prints a Markdown table. WORK_DIR (environment) keeps the work directory.
# A run takes about five minutes: when the standard error is a terminal,
# the build shows its progress line there and each step says what it does.
set -euo pipefail

usage() {
  echo "usage: tools/count_instructions.sh [BUILD_DIR]  (default build/release; WORK_DIR keeps the work files)"
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  -*) echo "count_instructions: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "count_instructions: one BUILD_DIR at most" >&2
  usage >&2
  exit 2
fi

HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(dirname "$HERE")
BUILD=$(realpath -m "${1:-$SRC/build/release}")
MIB=4
STRETCHES=128

# Where the build's output and the steps' lines go: the terminal, or nowhere.
if [ -t 2 ]; then
  exec 3>&2
else
  exec 3>/dev/null
fi
step() {
  echo "count_instructions: $*" >&3
}

if ! command -v valgrind >/dev/null; then
  echo "count_instructions: installing valgrind" >&2
  apt-get install -y valgrind >/dev/null
fi

# A build configured without the benchmarks (as "./build.sh run" leaves
# build/release) is configured again with them; its other settings stay.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF \
    -DVANTREL_BENCH=ON >/dev/null
elif ! grep -q '^VANTREL_BENCH:BOOL=ON$' "$BUILD/CMakeCache.txt"; then
  cmake -S "$SRC" -B "$BUILD" -DVANTREL_BENCH=ON >/dev/null
fi
step "building in $BUILD"
cmake --build "$BUILD" -j "${JOBS:-4}" --target vantrel scenario_recorder stgen \
  gen_replay_recording bench_replay_bench lzss_count >&3

if [ -n "${WORK_DIR:-}" ]; then
  WORK=$WORK_DIR
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d /tmp/vantrel_count_XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
fi

# The instructions callgrind collected (the "totals" of its output file).
collected() {
  awk '/^totals:/ { print $2; exit } /^summary:/ { s = $2 } END { if (s != "") print s }' "$1" |
    head -n 1
}

callgrind() {  # OUT_FILE TOGGLE PROGRAM ARGS...
  local out=$1 toggle=$2
  shift 2
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$toggle" \
    --dump-instr=no --compress-strings=no "$@" >"$out.log" 2>&1
}

# A recording as the benchmarks make it: the static files from the Python
# generator for no pairs, the image of the full size, the recorder.
make_recording() {  # DIR SIZE [--dtrace]
  local dir=$1 size=$2
  shift 2
  mkdir -p "$dir/recording"
  "$BUILD/tools/gen_replay_recording" scenario 0 "$dir/scenario.json" "$@" >"$dir/gen.log"
  python3 "$HERE/gen_demux_scenario.py" "$dir/scenario.json" "$dir/scenario" \
    --stgen "$BUILD/tools/stgen" >>"$dir/gen.log"
  "$BUILD/tools/gen_replay_recording" image "$size" "$dir/scenario" "$@" >"$dir/counts.txt"
  local options=(StandinDigest)
  [ "${1:-}" = --dtrace ] && options=()
  "$BUILD/tools/scenario_recorder" "$dir/scenario/memory.img" "$dir/scenario" \
    "$dir/recording" -ide "$BUILD" "${options[@]}" >"$dir/record.log" 2>&1
  rm -f "$dir/scenario/memory.img"
}

per() {  # INSTRUCTIONS UNITS
  awk -v i="$1" -v n="$2" 'BEGIN { printf "%.0f", i / n }'
}

# The replay benchmark's recording at MIB MiB (its pair count).
PAIRS=$((MIB * 1024 * 1024 * 64 / (130 * 12)))
step "recording the replay benchmark's scenario ($PAIRS pairs)"
make_recording "$WORK/replay" "$PAIRS"
RECORDS=$(awk '{ print $2 }' "$WORK/replay/counts.txt")

# Log closed: the benchmark's forked child, its three replays counted apart.
closed() {  # NAME BENCH_DIR FILTER
  VANTREL_REPLAY_BENCH_DIR="$2" VANTREL_REPLAY_BENCH_KEEP=1 \
    callgrind "$WORK/cg.closed.$1.%p" 'Vantrel::demux()' "$BUILD/bench/bench_replay_bench" \
    --benchmark_filter="$3"
  local f n last=""
  for f in "$WORK"/cg.closed."$1".*; do
    case $f in *.log) continue ;; esac
    n=$(collected "$f")
    [ -n "$n" ] && [ "$n" != 0 ] && last=$n
  done
  echo "$last"
}

# Log open: "vantrel -replay" on the recording of DIR.
opened() {  # NAME DIR
  mkdir -p "$2/open"
  callgrind "$WORK/cg.open.$1" 'Vantrel::demux()' "$BUILD/vantrel" -replay "$2/recording" \
    -dest_dir "$2/open"
  collected "$WORK/cg.open.$1"
}

records() { awk '{ print $2 }' "$1/counts.txt"; }

step "counting: replay, log closed"
CLOSED=$(closed one "$WORK/replay" 'BM_ReplayNoKernelLog/')
step "counting: replay, log open"
OPEN=$(opened one "$WORK/replay")

# The cores' recordings where the benchmark looks for them: "cores2" and
# "cores4" of its work directory.
step "recording it on 2 and 4 cores, and on 2 cores with core 1 one tick later"
make_recording "$WORK/cores/cores2" "$PAIRS" --cores 2
make_recording "$WORK/cores/cores4" "$PAIRS" --cores 4
make_recording "$WORK/offset/cores2" "$PAIRS" --cores 2 --offset
step "counting: 2 cores record for record, log closed"
C2=$(closed c2 "$WORK/cores" 'BM_ReplayNoKernelLogCores/2/')
step "counting: 4 cores record for record, log closed"
C4=$(closed c4 "$WORK/cores" 'BM_ReplayNoKernelLogCores/4/')
step "counting: 2 cores, core 1 one tick later, log closed"
O2=$(closed o2 "$WORK/offset" 'BM_ReplayNoKernelLogCores/2/')
step "counting: 2 cores, core 1 one tick later, log open"
O2OPEN=$(opened o2 "$WORK/offset/cores2")
R2=$(records "$WORK/cores/cores2")
R4=$(records "$WORK/cores/cores4")
RO=$(records "$WORK/offset/cores2")
SWITCHES=$(grep -c '^Core Switch ' "$WORK/offset/cores2/open/vantrel_kernel_records.log" || true)
SWITCH_COST=$(awk -v o="$O2" -v r="$RO" -v c="$CLOSED" -v r1="$RECORDS" -v s="$SWITCHES" \
  'BEGIN { if (s > 0) printf "%.0f", (o - c / r1 * r) / s; else print "-" }')

step "recording the DTrace benchmark's scenario ($STRETCHES stretches)"
make_recording "$WORK/dtrace" "$STRETCHES" --dtrace
INSTRUCTIONS=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "instructions") print $(i + 1) }' "$WORK/dtrace/counts.txt")
mkdir -p "$WORK/dtrace/out"
step "counting: DTrace bench"
callgrind "$WORK/cg.dtrace" 'Vantrel::demux()' "$BUILD/vantrel" -replay "$WORK/dtrace/recording" \
  -dest_dir "$WORK/dtrace/out"
DTRACE=$(collected "$WORK/cg.dtrace")

declare -A ENC DEC
for kind in text random zeros; do
  step "counting: LZSS encode and decode, $kind"
  callgrind "$WORK/cg.enc.$kind" 'ST_LzssEncode*' "$BUILD/tools/lzss_count" "$kind" "$MIB"
  callgrind "$WORK/cg.dec.$kind" 'ST_LzssDecode*' "$BUILD/tools/lzss_count" "$kind" "$MIB"
  ENC[$kind]=$(per "$(collected "$WORK/cg.enc.$kind")" $((MIB << 20)))
  DEC[$kind]=$(per "$(collected "$WORK/cg.dec.$kind")" $((MIB << 20)))
done

echo "| what | unit | count |"
echo "|---|---|---|"
echo "| replay, log closed ($RECORDS records) | instructions per record | $(per "$CLOSED" "$RECORDS") |"
echo "| replay, log open (as \`-replay\` runs) | per record | $(per "$OPEN" "$RECORDS") |"
echo "| 2 cores record for record, log closed ($R2 records) | per record | $(per "$C2" "$R2") |"
echo "| 2 cores, core 1 one tick later, log closed ($RO records) | per record | $(per "$O2" "$RO") |"
echo "| 2 cores, core 1 one tick later, log open | per record | $(per "$O2OPEN" "$RO") |"
echo "| 4 cores record for record, log closed ($R4 records) | per record | $(per "$C4" "$R4") |"
echo "| core switch, both passes, log closed ($SWITCHES switches) | per switch | $SWITCH_COST |"
echo "| DTrace bench ($INSTRUCTIONS instructions) | per reconstructed instruction | $(per "$DTRACE" "$INSTRUCTIONS") |"
echo "| LZSS encode, text-like | per byte of plain data | ${ENC[text]} (random ${ENC[random]}, zeros ${ENC[zeros]}) |"
echo "| LZSS decode | per byte of plain data | ${DEC[text]} (random ${DEC[random]}, zeros ${DEC[zeros]}) |"
