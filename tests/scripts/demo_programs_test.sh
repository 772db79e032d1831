#!/usr/bin/env bash
# The demo's programs: on macOS the operator's own where installed in the real
# home's .local/bin, else the stand-ins; on Linux always the stand-ins. Runs
# scripts/demo.sh --seed-only with a fake `uname` first on PATH.
# Usage: demo_programs_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root="$(cd "${1:?usage: demo_programs_test.sh SOURCE_DIR BUILD_DIR}" && pwd)"
build="$(cd "${2:?usage: demo_programs_test.sh SOURCE_DIR BUILD_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fakes" "$work/real/.local/bin"
printf '#!/bin/sh\necho "$FAKE_UNAME"\n' >"$work/fakes/uname"
printf '#!/bin/sh\necho the operator'"'"'s kinemat\n' >"$work/real/.local/bin/kinemat"
chmod +x "$work/fakes/uname" "$work/real/.local/bin/kinemat"

failures=0
# check UNAME EXPECTED-KINEMAT-LINE EXPECTED-KINEMAT-TARGET
check() {
    local output target
    output="$(FAKE_UNAME="$1" HOME="$work/real" PATH="$work/fakes:$PATH" VELMORA_DEMO_HOME="$work/demo" \
              VELMORA_MCP_BEARER=0123456789abcdef0123456789abcdef VELMORA_DEMO_PROJECT="$root" \
              bash "$root/scripts/demo.sh" "$build" --seed-only 2>&1)" || {
        printf 'FAIL %s: demo.sh failed:\n%s\n' "$1" "$output"
        failures=$((failures + 1))
        return
    }
    for line in "$2" "wendle: the stand-in $build/wendle" "wendle-trade: the stand-in $build/wendle-trade"; do
        grep -qxF "$line" <<<"$output" || {
            printf 'FAIL %s: no line "%s" in:\n%s\n' "$1" "$line" "$output"
            failures=$((failures + 1))
        }
    done
    target="$(readlink "$work/demo/.local/bin/kinemat")"
    [ "$target" = "$3" ] || {
        printf 'FAIL %s: kinemat links to %s, expected %s\n' "$1" "$target" "$3"
        failures=$((failures + 1))
    }
}

check Darwin "kinemat: your installed $work/real/.local/bin/kinemat" "$work/real/.local/bin/kinemat"
check Linux "kinemat: the stand-in $build/kinemat" "$build/kinemat"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "demo.sh: the operator's programs on macOS where installed, else the stand-ins"
