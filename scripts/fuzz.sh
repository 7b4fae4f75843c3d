#!/usr/bin/env bash
# Sets up and builds the fuzz build (clang 19, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs fuzz harnesses, each on its checked-in seeds and dictionary.
#
#   scripts/fuzz.sh [seconds] [harness...]
#
# seconds: how long each harness runs (default 600). harness: names such as urdf or fuzz_urdf
# (default: every tests/fuzz/fuzz_*.cpp). ORVALT_FUZZ_PARALLEL harnesses run at a time (default 1);
# ORVALT_JOBS compile jobs build them. Each run works in a fresh corpus directory,
# build-fuzz/runs/<harness>/, and leaves crashing, slow and memory-hungry inputs in its artifacts/
# directory there. A summary line per harness follows the runs.
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds="${1:-600}"
[ $# -gt 0 ] && shift
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [seconds] [harness...]  (seconds: a whole number above 0, not '$seconds')" >&2
  exit 2
fi

harnesses=()
if [ $# -gt 0 ]; then
  for name in "$@"; do
    name="${name#fuzz_}"
    if [ ! -f "$ROOT/tests/fuzz/fuzz_$name.cpp" ]; then
      echo "no harness tests/fuzz/fuzz_$name.cpp" >&2
      exit 2
    fi
    harnesses+=("$name")
  done
else
  for source in "$ROOT"/tests/fuzz/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    harnesses+=("${name#fuzz_}")
  done
fi

# Debian 12's own clang 14 cannot compile the library (its <expected> is empty with libstdc++ 12);
# clang 19 and its fuzzer runtime come from the same release's packages.
bash "$ROOT/scripts/setup.sh"
missing=()
for p in clang-19 libclang-rt-19-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

dir="${ORVALT_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
CC=clang-19 CXX=clang++-19 configure "$dir" -DORVALT_FUZZ=ON -DORVALT_SANITIZE=ON \
  -DORVALT_BUILD_PYTHON=OFF -DORVALT_BUILD_BENCHMARKS=OFF -DORVALT_BUILD_EXAMPLES=OFF
cmake --build "$dir" -j "$JOBS" --target "${harnesses[@]/#/fuzz_}"

run_harness() {
  local name="$1" run="$dir/runs/$1"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  local dictionary=()
  [ -f "$ROOT/tests/fuzz/dictionaries/$name.dict" ] && dictionary=("-dict=$ROOT/tests/fuzz/dictionaries/$name.dict")
  # -fork=1 -ignore_crashes=1: the campaign goes on past a crash, a slow input (beyond -timeout
  # seconds) or one that takes more than -rss_limit_mb, and keeps each in the artifact directory.
  "$dir/tests/fuzz/fuzz_$name" "$run/corpus" "$ROOT/tests/fuzz/seeds/fuzz_$name" "${dictionary[@]}" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$run/artifacts/" -print_final_stats=1 \
    < /dev/null > "$run/log" 2>&1 || true
}

summary() {
  local name="$1" run="$dir/runs/$1"
  # The fork mode's status lines: "#<runs>: cov: .. ft: .. corp: <n> exec/s: <r> oom/timeout/crash: a/b/c ..."
  local status
  status="$(grep -E '^#[0-9]+: cov:' "$run/log" | tail -n 1 || true)"
  local executions="${status%%:*}" rate="" corpus faults artifacts
  executions="${executions#\#}"
  # Executions per second over the whole run, not the fork mode's rate of its last job.
  [[ "$executions" =~ ^[0-9]+$ ]] && rate=$((executions / seconds))
  corpus="$(find "$run/corpus" -type f | wc -l)"
  faults="$(sed -nE 's/.* oom\/timeout\/crash: ([0-9]+\/[0-9]+\/[0-9]+).*/\1/p' <<< "$status")"
  artifacts="$(find "$run/artifacts" -type f | wc -l)"
  local found="no"
  [ "$artifacts" -gt 0 ] && found="YES: $artifacts input(s) in $run/artifacts"
  printf '%-18s executions %-10s exec/s %-7s corpus %-6s oom/timeout/crash %-9s finding: %s\n' \
    "$name" "${executions:-?}" "${rate:-?}" "$corpus" "${faults:-?}" "$found"
}

parallel="${ORVALT_FUZZ_PARALLEL:-1}"
running=0
for name in "${harnesses[@]}"; do
  echo "fuzzing $name for $seconds s"
  run_harness "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

echo
for name in "${harnesses[@]}"; do
  summary "$name"
done
