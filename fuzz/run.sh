#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer and AddressSanitizer) and runs them side by side,
# each for a few seconds over its corpus in fuzz/corpus/<target>. The kept corpus is only read;
# new inputs go to a scratch folder, and a crash is written under the build folder and fails the run.
#   HVN_FUZZ_SECONDS  seconds per target (default 10)
#   HVN_FUZZ_BUILD    build folder (default build/asan, the sanitizer tests' tree: CMakePresets.json)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HVN_FUZZ_BUILD:-$root/build/asan}
seconds=${HVN_FUZZ_SECONDS:-10}
targets=(catalogue_reader image_check dfu_output json_reader update_file)

(cd "$root" && cmake --preset sanitized -B "$build" >/dev/null)
ninja -C "$build" "${targets[@]/#/fuzz_}"

mkdir -p "$build/fuzz-artifacts"
# The targets run side by side, each with its own scratch folder and log, printed in turn.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for t in "${targets[@]}"; do
  mkdir "$work/$t"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=262144 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$t-" "$work/$t" "$root/fuzz/corpus/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  echo "fuzzing $t for ${seconds}s"
  cat "$work/$t.log"
  ((status == 0)) || failed+=("$t")
done
if ((${#failed[@]})); then
  echo "fuzzing: ${failed[*]} failed (inputs under $build/fuzz-artifacts)" >&2
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets ran without a crash"
