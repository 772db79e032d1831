#!/usr/bin/env bash
# The server against this machine's ceilings, scenario by scenario.
#
# Starts the release binary on loopback with a temporary home (bench/seed_home.sh:
# a 10 000-row ledger, a 20 000-note vault index, an allowlisted folder with a
# 64 KiB file, a trivial companion), opens a session and loads it with wrk
# from a second process. Beside every HTTP scenario it loads nginx serving the
# very reply bytes of that scenario as a static file (the HTTP ceiling), and
# beside the child-running scenario a bare posix_spawn + wait loop of the same
# companion with as many children in flight as wrk has connections (the spawn
# ceiling). Last, a long run repeats the in-process scenarios until
# BENCH_REQUESTS requests have been served and reports the resident memory
# before and after.
#
# Settings (environment):
#   BENCH_DURATION     seconds per scenario and per ceiling (default 10)
#   BENCH_CONNECTIONS  wrk connections, and children in flight (default 64)
#   BENCH_THREADS      wrk threads (default 2)
#   BENCH_REQUESTS     requests of the long run; 0 skips it (default 100000)
#   BENCH_BUILD        the build folder (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

duration="${BENCH_DURATION:-10}"
connections="${BENCH_CONNECTIONS:-64}"
threads="${BENCH_THREADS:-2}"
long_requests="${BENCH_REQUESTS:-100000}"
build="${BENCH_BUILD:-build/release}"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

for tool in wrk sqlite3 curl g++; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh --with-bench)" >&2; exit 1; }
done
[ -x "$nginx_bin" ] || { echo "bench: nginx is missing (scripts/install-deps.sh --with-bench)" >&2; exit 1; }
[ -x "$build/velmora-mcp" ] || { echo "bench: $build/velmora-mcp is not built (make bench-ceiling)" >&2; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work"  # nginx's workers may run as another user
home="$work/home"
mkdir -p "$home" "$work/www" "$work/nginx" "$work/logs"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== seeding the home (ledger, vault index, allowlisted folder, companion)"
bench/seed_home.sh "$home"
g++ -O2 -std=c++20 -o "$work/spawn_ceiling" bench/spawn_ceiling.cpp

# ------------------------------------------------------------------ server
export VELMORA_MCP_BEARER="bench-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
port=$((20000 + RANDOM % 20000))
url="http://127.0.0.1:$port/mcp"
start_ns=$(date +%s%N)
env -i PATH=/usr/bin:/bin HOME="$home" VELMORA_MCP_BEARER="$VELMORA_MCP_BEARER" VELMORA_MCP_ADDR="127.0.0.1:$port" \
  "$build/velmora-mcp" 2>"$work/logs/server.err" &
server=$!
pids+=("$server")
until curl -s -o /dev/null "$url"; do
  kill -0 "$server" 2>/dev/null || { cat "$work/logs/server.err" >&2; exit 1; }
  sleep 0.005
done
cold_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
post() {
  curl -s -H "Authorization: Bearer $VELMORA_MCP_BEARER" -H 'Content-Type: application/json' \
    ${session:+-H "mcp-session-id: $session"} --data-binary "$1" "$url"
}

session=""
session=$(curl -s -D - -o /dev/null -H "Authorization: Bearer $VELMORA_MCP_BEARER" \
  --data-binary '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"bench"}}}' "$url" |
  awk 'tolower($1) == "mcp-session-id:" {print $2}' | tr -d '\r')
[ -n "$session" ] || { echo "bench: initialize gave no session id" >&2; exit 1; }
idle_rss=$(rss_kib "$server")

# ---------------------------------------------------------------- scenarios
call() { printf '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":%s}}' "$1" "$2"; }
names=(ping tools/list vault_search work_list fs_read sessions)
declare -A body kind target
body[ping]='{"jsonrpc":"2.0","id":1,"method":"ping"}'
body[tools/list]='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
body[vault_search]=$(call vault_search '{"query":"checkout topic42"}')
body[work_list]=$(call work_list '{"project_key":"-bench-proj-07"}')
body[fs_read]=$(call fs_read "{\"path\":\"$home/shared/data-64k.txt\"}")
body[sessions]=$(call sessions '{}')
kind=([ping]=http [tools/list]=http [vault_search]=http [work_list]=http [fs_read]=http [sessions]=spawn)
target=([ping]=0.8 [tools/list]=0.8 [vault_search]=0.8 [sessions]=0.9)

# Each scenario's reply, checked once and kept as nginx's static file.
for name in "${names[@]}"; do
  file="$work/www/${name//\//_}.json"
  post "${body[$name]}" >"$file"
  if ! grep -q '"result"' "$file" || grep -q '"isError":true' "$file"; then
    echo "bench: $name failed: $(head -c 300 "$file")" >&2
    exit 1
  fi
done

# --------------------------------------------------------------- ceilings
nginx_port=$((port + 1))
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  default_type application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=("$!")
until curl -s -o /dev/null "http://127.0.0.1:$nginx_port/ping.json"; do sleep 0.01; done

# Runs wrk with scenario.lua and prints its RESULT fields.
load() {
  local log="$work/logs/wrk-$RANDOM.log"
  wrk -t"$threads" -c"$connections" -d"${2:-$duration}s" --timeout 10s --latency -s bench/scenario.lua "$1" >"$log" 2>&1 ||
    { cat "$log" >&2; return 1; }
  awk '$1 == "RESULT" {print $2, $3, $4, $5, $6, $7}' "$log"
}

echo "== cold start to serving: ${cold_ms} ms; idle resident memory after initialize: ${idle_rss} KiB (target ≤ 10240)"
echo "== ${duration} s per run, wrk -t$threads -c$connections; latencies in µs; ceiling = nginx serving the same reply"
echo "   bytes (HTTP scenarios) or a bare posix_spawn + wait of the companion, $connections in flight (sessions)"
printf '%-13s %10s %8s %8s %9s | %10s %8s %8s | %6s %7s %s\n' \
  scenario req/s p50 p99 RSS_KiB ceiling/s p50 p99 ratio target verdict
for name in "${names[@]}"; do
  read -r rate p50 p99 bad errors _ < <(BENCH_BODY="${body[$name]}" BENCH_SESSION="$session" load "$url")
  [ -n "${rate:-}" ] || { echo "bench: wrk failed on $name" >&2; exit 1; }
  rss=$(rss_kib "$server")
  if [ "${kind[$name]}" = http ]; then
    read -r c_rate c_p50 c_p99 c_bad c_errors _ < <(BENCH_BODY="" BENCH_PATH="/${name//\//_}.json" \
      load "http://127.0.0.1:$nginx_port")
  else
    read -r c_rate c_p50 c_p99 c_errors < <("$work/spawn_ceiling" "$duration" "$connections" \
      "$home/.local/bin/wendle" sessions --json | awk '$1 == "RESULT" {print $2, $3, $4, $5}')
    c_bad=0
  fi
  ratio=$(awk -v a="$rate" -v b="$c_rate" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  goal="${target[$name]:-}"
  verdict=""
  [ -n "$goal" ] && verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN {print (r >= g ? "met" : "MISSED")}')
  [ "$bad$errors" = "00" ] || verdict="$verdict (server: $bad non-2xx, $errors socket errors)"
  [ "$c_bad$c_errors" = "00" ] || verdict="$verdict (ceiling: $c_bad non-2xx, $c_errors errors)"
  printf '%-13s %10s %8s %8s %9s | %10s %8s %8s | %6s %7s %s\n' \
    "$name" "$rate" "$p50" "$p99" "$rss" "$c_rate" "$c_p50" "$c_p99" "$ratio" "${goal:+≥$goal}" "$verdict"
done
printf 'reply bytes:'
for name in "${names[@]}"; do printf ' %s %s' "$name" "$(wc -c <"$work/www/${name//\//_}.json")"; done
echo

# ---------------------------------------------------------------- long run
if [ "$long_requests" -gt 0 ]; then
  echo "== long run: the in-process scenarios in turn until $long_requests requests"
  served=0
  first_rss=""
  round=0
  while [ "$served" -lt "$long_requests" ]; do
    for name in ping tools/list vault_search work_list fs_read; do
      read -r _ _ _ bad errors count < <(BENCH_BODY="${body[$name]}" BENCH_SESSION="$session" load "$url" 5)
      served=$((served + count))
      [ "$bad$errors" = "00" ] || echo "   $name: $bad non-2xx, $errors socket errors"
    done
    round=$((round + 1))
    [ -n "$first_rss" ] || first_rss=$(rss_kib "$server")
  done
  last_rss=$(rss_kib "$server")
  echo "   $served requests in $round rounds; RSS after the first round $first_rss KiB, at the end $last_rss KiB," \
       "growth $((last_rss - first_rss)) KiB (target: none beyond noise)"
fi
