#!/usr/bin/env bash
# scripts/install-deps.sh on macOS and on Debian, run against a fake `uname`
# and recording `brew`, `dpkg-query`, `apt-get`, `sudo` and `npm` first on
# PATH: what it installs where, and that docs/macos.md names the same formulae.
# Usage: install_deps_test.sh SOURCE_DIR
set -uo pipefail
root="$(cd "${1:?usage: install_deps_test.sh SOURCE_DIR}" && pwd)"
script="$root/scripts/install-deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fakes="$work/bin"
log="$work/calls"
mkdir -p "$fakes"

# Each fake records its name and arguments (and, for npm, where it ran).
fake() { printf '#!/bin/sh\n%s\n' "$2" >"$fakes/$1"; chmod +x "$fakes/$1"; }
fake uname 'echo "$FAKE_UNAME"'
fake brew 'echo "brew $*" >>"$CALLS"
[ "$1" = list ] || exit 0
for f in $INSTALLED; do [ "$f" = "$4" ] && { echo "$f 1.0"; exit 0; }; done
exit 1'
fake dpkg-query 'echo "dpkg-query $*" >>"$CALLS"
for p in $INSTALLED; do [ "$p" = "$3" ] && { printf "install ok installed"; exit 0; }; done
exit 1'
fake apt-get 'echo "apt-get $*" >>"$CALLS"'
fake sudo 'echo "sudo $1" >>"$CALLS"; exec "$@"'
fake npm 'echo "npm $* in $(pwd)" >>"$CALLS"'
fake node ':'

failures=0
# run NAME UNAME INSTALLED ARGS... : runs the script and leaves its calls in $log.
run() {
    local name="$1" uname="$2" installed="$3"
    shift 3
    : >"$log"
    output="$(FAKE_UNAME="$uname" INSTALLED="$installed" CALLS="$log" PATH="$fakes:$PATH" \
              bash "$script" "$@" 2>&1)"
    status=$?
    current="$name"
}
# expect_calls PATTERN... : the recorded calls, less the look-ups, are exactly these lines.
expect_calls() {
    local got wanted
    got="$(grep -v -e '^brew list ' -e '^dpkg-query ' "$log")"
    wanted="$(printf '%s\n' "$@")"
    [ $# -eq 0 ] && wanted=""
    if [ "$got" != "$wanted" ]; then
        printf 'FAIL %s: calls\n%s\nexpected\n%s\n' "$current" "$got" "$wanted"
        failures=$((failures + 1))
    fi
}
expect_status() {
    if [ "$status" -ne "$1" ]; then
        printf 'FAIL %s: exit status %s, expected %s; output:\n%s\n' "$current" "$status" "$1" "$output"
        failures=$((failures + 1))
    fi
}
expect_output() {
    case "$output" in
        *"$1"*) ;;
        *) printf 'FAIL %s: output lacks "%s":\n%s\n' "$current" "$1" "$output"; failures=$((failures + 1)) ;;
    esac
}

core="cmake ninja ccache pkgconf boost nlohmann-json sqlite openssl@3 googletest google-benchmark wrk node"

run "macOS, nothing installed" Darwin ""
expect_status 0
expect_calls "brew install $core"
brew_line="$(grep -v '^brew list ' "$log")"

run "macOS, some installed, with the benchmark and fuzzing extras" Darwin "cmake boost node wrk" --with-bench --with-fuzz
expect_status 0
expect_calls "brew install ninja ccache pkgconf nlohmann-json sqlite openssl@3 googletest google-benchmark nginx llvm"
extras_line="brew install nginx llvm"

run "macOS, all installed" Darwin "$core"
expect_status 0
expect_calls

run "macOS, the interop packages" Darwin "$core" --with-interop
expect_status 0
expect_calls "npm ci --no-audit --no-fund --loglevel=error in $root/tests/interop"

mv "$fakes/brew" "$work/brew"
run "macOS without Homebrew" Darwin ""
expect_status 1
expect_output "Homebrew is needed on macOS"
expect_calls
mv "$work/brew" "$fakes/brew"

debian="g++ cmake ninja-build ccache pkg-config libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3
        zlib1g-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev git hostname curl"
run "Debian, wrk and perl-base missing" Linux "$(echo $debian)"
expect_status 0
if [ "$(id -u)" -eq 0 ]; then
    expect_calls "apt-get update -qq" "apt-get install -y -qq --no-install-recommends wrk perl-base"
else
    expect_calls "sudo apt-get" "apt-get update -qq" "sudo apt-get" "apt-get install -y -qq --no-install-recommends wrk perl-base"
fi

run "Debian, all installed" Linux "$(echo $debian) wrk perl-base"
expect_status 0
expect_calls

run "Debian, the demo's browser" Linux "$(echo $debian) wrk perl-base" --with-browser
expect_status 0
if [ "$(id -u)" -eq 0 ]; then
    expect_calls "apt-get update -qq" "apt-get install -y -qq --no-install-recommends chromium"
else
    expect_calls "sudo apt-get" "apt-get update -qq" "sudo apt-get" "apt-get install -y -qq --no-install-recommends chromium"
fi

# docs/macos.md states the same formulae: the core ones, and the extras.
docs="$root/docs/macos.md"
for line in "$brew_line" "$extras_line"; do
    if ! sed 's/^[[:space:]]*//' "$docs" | grep -xF "$line" >/dev/null; then
        printf 'FAIL docs: %s has no line "%s"\n' "$docs" "$line"
        failures=$((failures + 1))
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "install-deps.sh: Homebrew and Debian branches as expected"
