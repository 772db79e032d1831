#!/usr/bin/env bash
# The load and fault run (bench/load_fault.cpp) against the release binary
# with the benchmark's temporary home. The companion sleeps 25 s, past the
# 20 s limit of `sessions`, so every `sessions` call of the run hangs.
#
# Settings (environment), at full scale by default:
#   LOAD_SECONDS (40)  LOAD_KEEPALIVE (1000)  LOAD_SLOW (100)  LOAD_FAULTS (4)
#   LOAD_HANGING (200)  LOAD_WRITERS (16)  LOAD_LOCK_SECONDS (10)
#   LOAD_SETTLE_SECONDS (90)  LOAD_RSS_SLACK_KIB (8192)  BENCH_BUILD (build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD:-build/release}"
[ -x "$build/velmora-mcp" ] || { echo "load: $build/velmora-mcp is not built (make load-test)" >&2; exit 1; }

work="$(mktemp -d)"
home="$work/home"
mkdir -p "$home"
server=""
cleanup() {
  # The server ends by the signal, which must not become the run's status.
  [ -n "$server" ] && kill "$server" 2>/dev/null && { wait "$server" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

bench/seed_home.sh "$home"
g++ -O2 -std=c++20 -o "$work/load_fault" bench/load_fault.cpp

# Room for 1 400 connections on both sides.
ulimit -n "$(( $(ulimit -Hn) < 8192 ? $(ulimit -Hn) : 8192 ))"
export VELMORA_MCP_BEARER="load-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
port=$((20000 + RANDOM % 20000))
env -i PATH=/usr/bin:/bin HOME="$home" BENCH_COMPANION_SLEEP=25 VELMORA_MCP_BEARER="$VELMORA_MCP_BEARER" \
  VELMORA_MCP_ADDR="127.0.0.1:$port" "$build/velmora-mcp" 2>"$work/server.err" &
server=$!
until curl -s -o /dev/null "http://127.0.0.1:$port/mcp"; do
  kill -0 "$server" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.01
done
echo "== load and fault run against pid $server on port $port"
status=0
"$work/load_fault" "$port" "$server" "$home/.wendle/ledger.db" || status=$?
# Memory the allocator keeps is not a leak: ask the C library to give back
# what it can, and show what remains (needs gdb; the figure is informative).
if command -v gdb >/dev/null; then
  gdb -p "$server" -batch -ex 'call (int) malloc_trim(0)' >/dev/null 2>&1 &&
    echo "RSS after malloc_trim(0) in the server: $(awk '/^VmRSS/ {print $2}' "/proc/$server/status") KiB"
fi
if [ -s "$work/server.err" ]; then
  echo "== server's standard error (last lines)"
  tail -5 "$work/server.err"
fi
exit "$status"
