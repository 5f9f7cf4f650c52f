#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz/ and runs
# each for a while, starting from the seed corpus in fuzz/corpus/<name>.
#   scripts/fuzz.sh --smoke [target...]    about 20 s each (what ./test runs)
#   scripts/fuzz.sh SECONDS [target...]    a longer run, e.g. 600
# Prints executions, coverage and corpus size per target; exits non-zero when
# a target finds a crash, a leak, a timeout or undefined behaviour (the input
# is kept under build-fuzz/artifacts/<target>/).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
if [ "${1:-}" = "--smoke" ]; then shift; elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds="$1"; shift; fi

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DGS_FUZZ=ON -DGS_BUILD_TESTS=OFF -DGS_BUILD_BENCH=OFF >/dev/null
fi
mkdir -p build-fuzz
if ! cmake --build build-fuzz --target fuzzers -j "${GS_BUILD_JOBS:-2}" >build-fuzz/build.log 2>&1; then
  tail -40 build-fuzz/build.log
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  while IFS= read -r f; do targets+=("$(basename "$f")"); done < <(find build-fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
failed=0
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work" "build-fuzz/artifacts/$name"
  [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  log="build-fuzz/artifacts/$name/last.log"
  if ./build-fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
      -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name/" "$work" >"$log" 2>&1; then
    runs=$(grep -m1 -oE 'Done [0-9]+ runs' "$log" | grep -oE '[0-9]+' || echo "?")
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo "?")
    files=$(find "$work" -type f | wc -l)
    echo "fuzz $t: ok, ${seconds}s, $runs executions, coverage $cov edges, corpus $files inputs"
  else
    echo "fuzz $t: FAILED (see $log)"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -10 || true
    failed=1
  fi
done
exit $failed
