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
# ceiling). Scenarios of both protocol eras; each ratio is printed beside the
# last release's, kept in docs/performance.md, and a drop of more than 10 % is
# marked. Last, a long run repeats the in-process scenarios until
# BENCH_REQUESTS requests have been served and reports the resident memory
# after its first round and at its end.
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
  local data="$1"
  shift
  curl -s -H "Authorization: Bearer $VELMORA_MCP_BEARER" -H 'Content-Type: application/json' \
    ${session:+-H "mcp-session-id: $session"} "$@" --data-binary "$data" "$url"
}

session=""
session=$(curl -s -D - -o /dev/null -H "Authorization: Bearer $VELMORA_MCP_BEARER" \
  --data-binary '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"bench"}}}' "$url" |
  awk 'tolower($1) == "mcp-session-id:" {print $2}' | tr -d '\r')
[ -n "$session" ] || { echo "bench: initialize gave no session id" >&2; exit 1; }
idle_rss=$(rss_kib "$server")

# ---------------------------------------------------------------- scenarios
# Each scenario is named era:request. The legacy era's requests carry the
# session; the stateless era's carry its version, method and name headers and
# the _meta of every request, and no session. The stateless era has no ping:
# server/discover, a constant reply of its own, stands in for it.
call() { printf '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":%s}}' "$1" "$2"; }
meta='"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}'
modern_call() {
  printf '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"%s","arguments":%s,%s}}' "$1" "$2" "$meta"
}
modern_request() { printf '{"jsonrpc":"2.0","id":1,"method":"%s","params":{%s}}' "$1" "$meta"; }
modern_headers() {
  printf 'MCP-Protocol-Version: 2026-07-28\nMcp-Method: %s' "$1"
  [ -z "${2:-}" ] || printf '\nMcp-Name: %s' "$2"
}
note='{"path":"Wiki/bench.md"}'
names=(legacy:ping legacy:tools/list legacy:vault_read legacy:vault_search legacy:work_list legacy:fs_read
       legacy:sessions modern:server/discover modern:tools/list modern:vault_read modern:sessions)
declare -A body kind target headers
body[legacy:ping]='{"jsonrpc":"2.0","id":1,"method":"ping"}'
body[legacy:tools/list]='{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
body[legacy:vault_read]=$(call vault_read "$note")
body[legacy:vault_search]=$(call vault_search '{"query":"checkout topic42"}')
body[legacy:work_list]=$(call work_list '{"project_key":"-bench-proj-07"}')
body[legacy:fs_read]=$(call fs_read "{\"path\":\"$home/shared/data-64k.txt\"}")
body[legacy:sessions]=$(call sessions '{}')
body[modern:server/discover]=$(modern_request server/discover)
body[modern:tools/list]=$(modern_request tools/list)
body[modern:vault_read]=$(modern_call vault_read "$note")
body[modern:sessions]=$(modern_call sessions '{}')
headers[modern:server/discover]=$(modern_headers server/discover)
headers[modern:tools/list]=$(modern_headers tools/list)
headers[modern:vault_read]=$(modern_headers tools/call vault_read)
headers[modern:sessions]=$(modern_headers tools/call sessions)
for name in "${names[@]}"; do kind[$name]=http; done
kind[legacy:sessions]=spawn
kind[modern:sessions]=spawn
target=([legacy:ping]=0.9 [legacy:tools/list]=0.8 [legacy:vault_read]=0.7 [legacy:fs_read]=0.5 [legacy:sessions]=0.9
        [modern:server/discover]=0.9 [modern:tools/list]=0.8 [modern:vault_read]=0.7 [modern:sessions]=0.9)
file_of() { local name="${1//\//_}"; echo "$work/www/${name//:/_}.json"; }

# Each scenario's reply, checked once and kept as nginx's static file.
for name in "${names[@]}"; do
  file=$(file_of "$name")
  extra=()
  while IFS= read -r line; do [ -n "$line" ] && extra+=(-H "$line"); done <<<"$(printf "${headers[$name]:-}")"
  if [ "${name%%:*}" = modern ]; then
    session="" post "${body[$name]}" "${extra[@]}" >"$file"
  else
    post "${body[$name]}" >"$file"
  fi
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
until curl -s -o /dev/null "http://127.0.0.1:$nginx_port/"; do sleep 0.01; done

# Runs wrk with scenario.lua and prints its RESULT fields.
load() {
  local log="$work/logs/wrk-$RANDOM.log"
  wrk -t"$threads" -c"$connections" -d"${2:-$duration}s" --timeout 10s --latency -s bench/scenario.lua "$1" >"$log" 2>&1 ||
    { cat "$log" >&2; return 1; }
  awk '$1 == "RESULT" {print $2, $3, $4, $5, $6, $7}' "$log"
}

# The ratios of the last release, kept in docs/performance.md ("Release
# figures"): rows "| era:request | ratio |".
declare -A released
while read -r name ratio; do released[$name]=$ratio; done < <(
  awk '/^### Release figures/ {on = 1; next} on && /^#/ {on = 0}
       on && /^\| `?(legacy|modern):/ {gsub(/[|`]/, " "); print $1, $2}' docs/performance.md)

# A scenario's wrk settings: the stateless era sends no session.
server_load() {
  local name="$1"
  if [ "${name%%:*}" = modern ]; then
    BENCH_BODY="${body[$name]}" BENCH_SESSION="" BENCH_HEADERS="$(printf "${headers[$name]}")" load "$url" "${2:-}"
  else
    BENCH_BODY="${body[$name]}" BENCH_SESSION="$session" BENCH_HEADERS="" load "$url" "${2:-}"
  fi
}

echo "== cold start to serving: ${cold_ms} ms; idle resident memory after initialize: ${idle_rss} KiB (target ≤ 10240)"
echo "== ${duration} s per run, wrk -t$threads -c$connections; latencies in µs; ceiling = nginx serving the same reply"
echo "   bytes (HTTP scenarios) or a bare posix_spawn + wait of the companion, $connections in flight (sessions);"
echo "   release = the ratio kept in docs/performance.md"
printf '%-24s %9s %7s %7s %8s | %9s %7s %7s | %5s %6s %-7s %7s %s\n' \
  scenario req/s p50 p99 RSS_KiB ceiling/s p50 p99 ratio target verdict release change
regressions=0
for name in "${names[@]}"; do
  read -r rate p50 p99 bad errors _ < <(server_load "$name")
  [ -n "${rate:-}" ] || { echo "bench: wrk failed on $name" >&2; exit 1; }
  rss=$(rss_kib "$server")
  if [ "${kind[$name]}" = http ]; then
    read -r c_rate c_p50 c_p99 c_bad c_errors _ < <(BENCH_BODY="" BENCH_PATH="/$(basename "$(file_of "$name")")" \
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
  before="${released[$name]:-}"
  change=""
  if [ -n "$before" ]; then
    change=$(awk -v r="$ratio" -v b="$before" 'BEGIN {printf "%+.0f%%", (b > 0 ? (r / b - 1) * 100 : 0)}')
    if awk -v r="$ratio" -v b="$before" 'BEGIN {exit !(r < b * 0.9)}'; then
      change="$change REGRESSED"
      regressions=$((regressions + 1))
    fi
  fi
  notes=""
  [ "$bad$errors" = "00" ] || notes="(server: $bad non-2xx, $errors socket errors)"
  [ "$c_bad$c_errors" = "00" ] || notes="$notes (ceiling: $c_bad non-2xx, $c_errors errors)"
  printf '%-24s %9s %7s %7s %8s | %9s %7s %7s | %5s %6s %-7s %7s %s %s\n' \
    "$name" "$rate" "$p50" "$p99" "$rss" "$c_rate" "$c_p50" "$c_p99" "$ratio" "${goal:+≥$goal}" "$verdict" \
    "${before:-—}" "$change" "$notes"
done
printf 'reply bytes:'
for name in "${names[@]}"; do printf ' %s %s' "$name" "$(wc -c <"$(file_of "$name")")"; done
echo
echo "== $regressions scenario(s) more than 10 % below the release ratio"

# ---------------------------------------------------------------- long run
if [ "$long_requests" -gt 0 ]; then
  echo "== long run: the in-process scenarios in turn until $long_requests requests"
  served=0
  first_rss=""
  round=0
  # At least two rounds: the growth is measured from the end of the first.
  while [ "$served" -lt "$long_requests" ] || [ "$round" -lt 2 ]; do
    for name in legacy:ping legacy:tools/list legacy:vault_read legacy:vault_search legacy:work_list \
                legacy:fs_read modern:server/discover modern:tools/list modern:vault_read; do
      read -r _ _ _ bad errors count < <(server_load "$name" 5)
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
