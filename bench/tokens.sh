#!/usr/bin/env bash
# What a token file costs on the request path: ping and tools/list with the
# master token, without a token file and with one of 100 entries, alternated
# in one run; then tools/list for a narrowed token (a listing built per
# request). Needs the release build and wrk.
#   bench/tokens.sh [seconds]      (default 5 per run)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
seconds="${1:-5}"
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)"; exit 1; }
export VELMORA_MCP_BEARER="bench-$(date +%s%N)"
home=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/.wendle/config"
planner="planner-$(date +%s%N)"
{
  printf '{"tokens": ['
  for i in $(seq 1 99); do
    printf '{"label": "agent-%d", "sha256": "%s"},' "$i" "$(printf 'token-%d' "$i" | sha256sum | cut -c1-64)"
  done
  printf '{"label": "planner", "sha256": "%s", "read_only": true, "toolsets": ["ledger", "knowledge"]}]}' \
    "$(printf %s "$planner" | sha256sum | cut -c1-64)"
} > "$home/tokens.json"
chmod 600 "$home/tokens.json"

serve() {  # serve TOKENFILE: starts the server, sets $port and $server
  port=$((20000 + RANDOM % 20000))
  HOME="$home" WENDLE_HOME="$home/.wendle" VELMORA_MCP_ADDR="127.0.0.1:$port" VELMORA_MCP_TOKENS="$1" \
    "$build/velmora-mcp" 2>/dev/null &
  server=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/mcp"; do sleep 0.005; done
}
rate() {  # rate BODY [TOKEN]: requests per second
  BENCH_BODY="$1" BENCH_TOKEN="${2:-$VELMORA_MCP_BEARER}" \
    wrk -t2 -c64 -d"${seconds}s" -s bench/rpc.lua "http://127.0.0.1:$port/mcp" | awk '/Requests\/sec/ {print $2}'
}
ping='{"jsonrpc":"2.0","id":1,"method":"ping"}'
list='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
for round in 1 2; do
  for file in "$home/none.json" "$home/tokens.json"; do
    serve "$file"
    label=$([ "$file" = "$home/none.json" ] && echo "no token file" || echo "100 tokens")
    echo "round $round, $label: ping $(rate "$ping") req/s, tools/list $(rate "$list") req/s"
    [ "$file" = "$home/tokens.json" ] && echo "round $round, planner token: tools/list $(rate "$list" "$planner") req/s"
    kill $server; wait $server 2>/dev/null || true
  done
done
