#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan+UBSan) and runs every fuzz
# target, or the ones named, for N seconds each (default 30) from its seed
# corpus in fuzz/corpus/<target>/. Inputs found on the way are kept in
# build/fuzz/corpus/<target>/; a crash, hang or sanitizer report stops the run
# with the input saved in build/fuzz/artifacts/.
#   scripts/fuzz.sh [seconds] [target...]     e.g. scripts/fuzz.sh 600 jsonrpc
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true

scripts/install-deps.sh --with-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in build/fuzz/fuzz_*; do targets+=("${binary#build/fuzz/fuzz_}"); done
fi
mkdir -p build/fuzz/artifacts
for target in "${targets[@]}"; do
  echo "== fuzz_$target for ${seconds}s"
  mkdir -p "build/fuzz/corpus/$target" "fuzz/corpus/$target"
  "build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
    "build/fuzz/corpus/$target" "fuzz/corpus/$target"
done
