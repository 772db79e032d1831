#!/usr/bin/env bash
# The run command's last step: serve the built binary.
#
# With WENDLE_HOME set, the operator's own fleet home is served as it is.
# Otherwise a demo fleet home is seeded once inside the checkout (.demo/home,
# never the user's real home) with the stand-in programs, a ledger that knows
# this repository as a project, a vault with its index, a brief, a research
# topic, a schedule with one recorded fire and the todo it filed, received
# chat messages on every channel, a trade diary entry, a live agent session
# and an approved folder. Without VELMORA_MCP_BEARER a strong token is
# generated once and kept in config/toolport.env (mode 0600).
#
# While the demo serves, a headless Chromium shows a small page of its own
# (scripts/demo-page.html) on a loopback debugging port, for kinemat_dom and
# kinemat_screenshot, and the stand-in dispatcher claims the goals filed with
# launch:true. Both stop when the server stops, and neither gets the token.
#
# A stop by Ctrl-C or SIGTERM ends with a line that says so, and status 0.
#
# Usage: scripts/demo.sh BUILD_DIR [--seed-only | --check]
#   --seed-only  prepare the home and the token, then stop
#   --check      prepare them, then run the set-up check in the same environment
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: scripts/demo.sh BUILD_DIR [--seed-only | --check]}" && pwd)"
mode="${2:-serve}"
addr="${VELMORA_MCP_ADDR:-127.0.0.1:9611}"
# The project the demo ledger knows: this repository, unless told otherwise.
project="${VELMORA_DEMO_PROJECT:-$repo}"

say() { printf '%s\n' "$*"; }

# ------------------------------------------------------------------ seeding

# The programs the demo runs: on macOS the operator's own where installed (in
# the real home's .local/bin, where the server looks), else the stand-ins built
# here. Says which.
link_programs() {
    local bin="$1/.local/bin" installed="$2/.local/bin" program
    mkdir -p "$bin"
    for program in wendle kinemat wendle-trade; do
        if [ "$(uname -s)" = Darwin ] && [ "$installed" != "$bin" ] && [ -x "$installed/$program" ]; then
            ln -sfn "$installed/$program" "$bin/$program"
            say "$program: your installed $installed/$program"
        else
            ln -sfn "$build/$program" "$bin/$program"
            say "$program: the stand-in $build/$program"
        fi
    done
}

# A version-4 UUID in upper case, from 16 random bytes, alike on Linux and macOS.
new_id() {
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | tr 'a-f' 'A-F' | awk '{
        variant = substr("89AB", index("0123456789ABCDEF", substr($0, 17, 1)) % 4 + 1, 1)
        print substr($0, 1, 8) "-" substr($0, 9, 4) "-4" substr($0, 14, 3) "-" variant substr($0, 18, 3) "-" substr($0, 21, 12)
    }'
}

# A SQL text literal: single quotes doubled.
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }

# The dash key the companion writes for a directory: every "/" becomes "-".
dash_key() { printf '%s' "${1//\//-}"; }

seed_ledger() {
    local ledger="$1" key name now
    key="$(dash_key "$project")"
    name="$(basename "$project")"
    now="$(date +%s)"
    wendle ledger init >/dev/null
    local sql="INSERT INTO sessions (id, project_key, project_name, last_updated_at)
                 VALUES ('demo-session', $(sql_text "$key"), $(sql_text "$name"), $now);
               INSERT OR REPLACE INTO federation_identity (k, v) VALUES ('node_id', 'demo-node');"
    local sort=0 goal todo
    while IFS='|' read -r goal criteria; do
        sort=$((sort + 1))
        sql+="INSERT INTO project_goals (id, project_key, text, done, status, sort, created_at, acceptance_criteria,
                                         origin_host, target_host, runner, updated_at)
              VALUES ('$(new_id)', $(sql_text "$key"), $(sql_text "$goal"), 0, 'open', $sort, $now,
                      $(sql_text "$criteria"), 'demo-node', '', '', $now);"
    done <<'EOF'
Ship the demo fleet home so a new user gets answers in five minutes|make run serves seeded data; every tool answers
Measure every scenario against the machine's ceilings|bench/run.sh prints each figure next to its ceiling
Document every environment variable and file the server touches|docs/configuration.md lists them all
EOF
    while IFS= read -r todo; do
        sort=$((sort + 1))
        sql+="INSERT INTO project_todos (id, project_key, text, status, source, sort, created_at, origin_host, updated_at)
              VALUES ('$(new_id)', $(sql_text "$key"), $(sql_text "$todo"), 'open', 'demo', $sort, $now,
                      'demo-node', '$now');"
    done <<'EOF'
Try work_claim on one of the goals, then work_done with a note
Read the approved folder with fs_list and fs_read
Search the vault for "ledger"
EOF
    sqlite3 "$ledger" "$sql"
}

# A vault note from standard input, with a last line that says it was seeded.
write_note() {
    mkdir -p "$(dirname "$1")"
    { cat && printf '\n%s\n' "_Seeded by the demo: no person or agent of the fleet wrote this note._"; } >"$1"
}

seed_vault() {
    local vault="$1"
    write_note "$vault/projects/velmora-mcp.md" <<EOF
# velmora-mcp

The fleet's tool server: one HTTP endpoint, a bearer token, sessions, and tools over the work
ledger, the vault, repositories, approved folders, schedules, chat channels, GUI automation, media
and trading. Its repository is $project.

## Key facts
- The ledger is a SQLite file owned by the companion; the server is one more writer on it.
- Every fs_read and fs_list call is written to the audit log.
EOF
    write_note "$vault/howto/getting-started.md" <<'EOF'
# Getting started with the fleet

1. Ask project_list for the known projects, then work_list for a project's open goals and todos.
2. Claim a goal with work_claim before working on it; close it with work_done and a note.
3. Search this vault with vault_search and read a note with vault_read.
EOF
    write_note "$vault/journal/2026-12-01.md" <<'EOF'
# Journal 2026-12-01

Moved the ledger claims to a compare-and-set update so two machines never both hold a goal.
Idea for later: show the outcome of a launched goal next to its claim.
EOF
    wendle vault index >/dev/null
}

seed_knowledge() {
    local name
    name="$(basename "$project")"
    wendle project note --project "$name" \
        "The demo fleet home lives in .demo/home inside the checkout; make run seeds it once." >/dev/null
    printf '%s\n' "# Demo findings" "" \
        "Stand-in programs answer every tool on a machine without the operator's macOS programs." \
        "Their data lives under the fleet home, and nothing they do reaches the outside world." |
        wendle research save demo-findings - >/dev/null
    wendle cron add nightly-digest --every "@daily 03:00" --task "Write the daily digest of open work" \
        --node demo-node --project "$name" >/dev/null
}

seed_folder() {
    local home="$1" fleet="$2"
    mkdir -p "$home/shared/reports" "$fleet/config"
    printf '%s\n' "This folder is declared in the demo allowlist: fs_list and fs_read may serve it." \
        "Every call is recorded in the audit log (var/fs-audit.log in the fleet home)." >"$home/shared/README.txt"
    printf '%s\n' "week,goals_met,todos_done" "48,3,7" "49,5,4" >"$home/shared/reports/weekly.csv"
    printf 'API_TOKEN=not-for-agents\n' >"$home/shared/.env"
    printf '{"allow":["%s"],"deny":[]}\n' "$home/shared" >"$fleet/config/fs-allow.json"
}

# A JSON text literal for the plain texts below (quotes and backslashes escaped).
json_text() {
    local text="${1//\\/\\\\}"
    printf '"%s"' "${text//\"/\\\"}"
}

seeded_note='"standin":"seeded by the demo: no listener, scheduler or agent of the stand-ins made this"'

now_stamp() { date -u +%Y-%m-%dT%H:%M:%S.000Z; }

# Messages as the always-on listeners record them, a few per channel.
seed_inboxes() {
    local inbox="$1/inbox" at channel from text
    mkdir -p "$inbox"
    at="$(now_stamp)"
    while IFS='|' read -r channel from text; do
        printf '{"at":"%s","channel":"%s","from":"%s","id":"demo-%s-%s","text":%s,%s}\n' \
            "$at" "$channel" "$from" "$channel" "$RANDOM" "$(json_text "$text")" "$seeded_note" \
            >>"$inbox/$channel.jsonl"
    done <<'EOF'
telegram|412345678|Is the nightly digest out yet?
telegram|412345678|Please file a goal to tidy the vault's journal folder.
whatsapp|+15551234567|Running late, start the review without me.
whatsapp|+15557654321|Can you send me the weekly report?
dingtalk|manager4711|本周的进度报告请发给我。
dingtalk|manager4711|Thanks, received.
lark|ou_7d8a6e2b|Build is green on the peer machine.
lark|ou_7d8a6e2b|Shall we ship the demo on Friday?
wecom|zhangwei|会议改到下午三点。
wecom|lihua|The invoice is approved.
EOF
}

# One fire of the nightly schedule, as the companion's scheduler records it,
# with the todo it filed in the ledger.
seed_fire() {
    local fleet="$1" schedule key todo now
    schedule="$(wendle cron show nightly-digest --json | sed -n 's/.*"id":"\(cron-[0-9a-f]*\)".*/\1/p')"
    key="$(dash_key "$project")"
    todo="$(new_id)"
    now="$(date +%s)"
    sqlite3 "$fleet/ledger.db" \
        "INSERT INTO project_todos (id, project_key, text, status, source, sort, created_at, origin_host, updated_at)
         VALUES ('$todo', $(sql_text "$key"), 'Write the daily digest of open work', 'open', 'cron:nightly-digest',
                 10, $now, 'demo-node', '$now');"
    printf '{"at":"%s","filed":"FP-%s","kind":"todo","node":"demo-node","schedule":"%s","status":"filed",%s}\n' \
        "$(now_stamp)" "${todo:0:8}" "$schedule" "$seeded_note" >>"$fleet/cron/runs.jsonl"
}

# An agent session at work on the demo's project.
seed_session() {
    local fleet="$1"
    mkdir -p "$fleet/agents"
    printf '{"at":"%s","cwd":%s,"name":"demo-node/claude-1","node":"demo-node","pid":null,"project":%s,%s,%s}\n' \
        "$(now_stamp)" "$(json_text "$project")" "$(json_text "$(basename "$project")")" \
        '"provider":"claude","status":"idle","title":"Reviewing the open goals"' "$seeded_note" \
        >>"$fleet/agents/sessions.jsonl"
}

seed_diary() {
    wendle-trade diary "Demo: paper account only. SPY at 50 notional would be allowed; crypto is always denied." \
        --tag demo >/dev/null
}

seed_demo() {
    local home="$1" fleet="$1/.wendle"
    # A seeding that stopped half-way leaves no marker: start it over.
    rm -rf "$fleet" "$home/.claude" "$home/shared"
    mkdir -p "$fleet/config" "$fleet/var" "$home/.claude/velmora-cache"
    printf 'demo-node\n' >"$fleet/config/node"
    seed_ledger "$fleet/ledger.db"
    seed_vault "$fleet/vault"
    seed_knowledge
    seed_fire "$fleet"
    seed_inboxes "$fleet"
    seed_session "$fleet"
    seed_diary
    seed_folder "$home" "$fleet"
    touch "$home/.seeded"
}

# -------------------------------------------------------------------- token

# Reads VELMORA_MCP_BEARER from an env file without running it as a script.
token_from() {
    [ -r "$1" ] || return 0
    sed -n 's/^\(export \)\{0,1\}VELMORA_MCP_BEARER=["'\'']\{0,1\}\([^"'\'']*\)["'\'']\{0,1\}$/\2/p' "$1" | tail -1
}

ensure_token() {
    local envfile="$1"
    if [ -z "${VELMORA_MCP_BEARER:-}" ]; then
        VELMORA_MCP_BEARER="$(token_from "$envfile")"
    fi
    if [ -z "$VELMORA_MCP_BEARER" ]; then
        VELMORA_MCP_BEARER="$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')"
        (umask 077 && mkdir -p "$(dirname "$envfile")" &&
            printf 'VELMORA_MCP_BEARER=%s\n' "$VELMORA_MCP_BEARER" >"$envfile")
        chmod 600 "$envfile"
        say "Generated a bearer token and kept it in $envfile (mode 0600)."
    fi
    export VELMORA_MCP_BEARER
}

print_connect() {
    local url="http://$addr/mcp" token="$VELMORA_MCP_BEARER"
    cat <<EOF

velmora-mcp is about to serve $url
Fleet home: $1

Token: $token

Try it:
  curl -s $url -H 'Authorization: Bearer $token' -H 'Content-Type: application/json' \\
    -d '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"curl","version":"1"}}}'

Clients that speak HTTP with an Authorization header (e.g. .mcp.json, Cursor, VS Code):
  {"mcpServers":{"velmora":{"type":"http","url":"$url","headers":{"Authorization":"Bearer $token"}}}}

Clients that only start stdio servers, through the mcp-remote bridge from npm:
  {"mcpServers":{"velmora":{"command":"npx","args":["-y","mcp-remote","$url","--header","Authorization:Bearer $token"]}}}

Some tools run for minutes (trade approvals, media and video renders): raise your client's request
time-out (README.md, "Long-running tools"). Check the set-up with: make check-setup

EOF
}

# ------------------------------------------------------ browser, dispatcher

browser_pid=""
dispatcher_pid=""
server_pid=""

find_browser() {
    local name
    for name in chromium chromium-browser google-chrome; do
        command -v "$name" && return 0
    done
    return 1
}

# Chromium's path, installed from Debian when it is missing; fails without one.
ensure_browser() {
    find_browser && return 0
    say "Chromium is missing; installing it for the demo's browser (scripts/install-deps.sh --with-browser)." >&2
    "$repo/scripts/install-deps.sh" --with-browser >&2 || true
    find_browser
}

# Whether something listens on the loopback port.
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts headless Chromium on the demo page, in a session of its own, and
# records its debugging port in kinemat/browser.json, where the kinemat
# stand-in finds it. Port 9222 (what kinemat_dom assumes) unless it is taken.
start_browser() {
    local fleet="$1" program port=9222 profile="$1/var/chromium"
    rm -f "$fleet/kinemat/browser.json"
    if ! program="$(ensure_browser)"; then
        say "No Chromium here: kinemat_dom has no browser to drive and kinemat_screenshot answers with a placeholder."
        return 0
    fi
    port_taken 9222 && port=0
    rm -rf "$profile"
    mkdir -p "$profile" "$fleet/kinemat"
    local flags=(--headless --disable-gpu --no-first-run --no-default-browser-check --disable-dev-shm-usage
                 --remote-debugging-address=127.0.0.1 "--remote-debugging-port=$port" --window-size=1024,768
                 "--user-data-dir=$profile")
    # Chromium refuses to run as root with its sandbox.
    [ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
    # The server's token stays with the server: no helper of the demo gets it.
    env -u VELMORA_MCP_BEARER setsid "$program" "${flags[@]}" "file://$repo/scripts/demo-page.html" \
        >"$fleet/var/chromium.log" 2>&1 &
    browser_pid=$!
    local tries
    for tries in $(seq 1 240); do
        # A port of its own choosing is written to DevToolsActivePort.
        [ "$port" != 0 ] || port="$(head -1 "$profile/DevToolsActivePort" 2>/dev/null || echo 0)"
        if [ "$port" != 0 ] && port_taken "$port"; then
            printf '{"pid":%s,"port":%s}\n' "$browser_pid" "$port" >"$fleet/kinemat/browser.json"
            say "Headless Chromium shows the demo page on DevTools port $port: try kinemat_dom with cdp:true."
            return 0
        fi
        running "$browser_pid" || break
        sleep 0.5
    done
    say "Chromium did not open its debugging port (see $fleet/var/chromium.log); the demo serves without it."
    stop_browser "$fleet"
}

# Whether the process is there and has not ended (a zombie has).
running() {
    local state
    state="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
    [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}

# Whether the process ends within 10 seconds. It polls rather than waits: a
# wait for a helper whose end the shell has already collected can block on
# the other children.
ends() {
    local tries
    for tries in $(seq 1 40); do
        running "$1" || return 0
        sleep 0.25
    done
    return 1
}

stop_browser() {
    [ -n "$browser_pid" ] || return 0
    kill -TERM -- "-$browser_pid" 2>/dev/null || true
    ends "$browser_pid" || kill -KILL -- "-$browser_pid" 2>/dev/null || true
    rm -f "$1/kinemat/browser.json"
    browser_pid=""
}

# The stand-in dispatcher: claims goals filed with launch:true every few seconds.
start_dispatcher() {
    env -u VELMORA_MCP_BEARER wendle dispatch --watch 3 >>"$1/var/dispatch.log" 2>&1 &
    dispatcher_pid=$!
}

stop_helpers() {
    if [ -n "$dispatcher_pid" ]; then
        kill -TERM "$dispatcher_pid" 2>/dev/null || true
        ends "$dispatcher_pid" || kill -KILL "$dispatcher_pid" 2>/dev/null || true
        dispatcher_pid=""
    fi
    stop_browser "$1"
}

# ------------------------------------------------------------------ serving

# Gives the terminal to the process group `$1`, or with no argument back to
# this script's, and says whether it did. Only a script whose own group holds
# the terminal gives it away (a run at a terminal, in the foreground). Perl
# makes the call, as Debian and macOS both carry it; without perl or a
# terminal nothing changes.
hand_terminal() {
    command -v perl >/dev/null 2>&1 || return 1
    perl -MPOSIX -e '
        $SIG{TTOU} = "IGNORE";
        open(my $tty, "+<", "/dev/tty") or exit 1;
        my $fd = fileno($tty);
        if (@ARGV) {
            exit 1 if POSIX::tcgetpgrp($fd) != getpgrp();
            # The group is there once its first process has made it.
            for (1 .. 250) { last if getpgrp($ARGV[0]) == $ARGV[0]; select(undef, undef, undef, 0.02); }
            POSIX::tcsetpgrp($fd, $ARGV[0]) or exit 1;
        } else {
            POSIX::tcsetpgrp($fd, getpgrp()) or exit 1;
        }' "$@" 2>/dev/null
}

# Serves until the server ends, then exits with its status, or with 0 and a
# line saying so when a signal stopped it: Ctrl-C, or SIGINT or SIGTERM sent
# to this script or to the server, or the terminal's hang-up. At a terminal
# the server runs in a process group of its own that holds the terminal, so
# Ctrl-C reaches the server alone, not make or this script, and `make run`
# ends as this script does. Ctrl-Z does not stop it there (nothing would give
# the terminal back).
serve() {
    local home="$1" status=0 stopped_by="" handed=""
    trap 'stopped_by=SIGINT; kill -TERM "$server_pid" 2>/dev/null || true' INT
    trap 'stopped_by=SIGTERM; kill -TERM "$server_pid" 2>/dev/null || true' TERM
    trap 'stopped_by=SIGHUP; kill -TERM "$server_pid" 2>/dev/null || true' HUP
    if command -v perl >/dev/null 2>&1; then
        # A process group of its own, Ctrl-C as a foreground program has it
        # (a background command here would ignore it), Ctrl-Z ignored.
        perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; $SIG{TSTP} = "IGNORE"; setpgrp(0, 0);
                 exec { $ARGV[0] } @ARGV or die "cannot run $ARGV[0]: $!\n"' "$build/velmora-mcp" </dev/null &
        server_pid=$!
        if hand_terminal "$server_pid"; then handed=yes; fi
    else
        "$build/velmora-mcp" </dev/null &
        server_pid=$!
    fi
    wait "$server_pid" || status=$?
    # A signal to this script ends the first wait early; this one collects the server.
    if running "$server_pid"; then
        status=0
        wait "$server_pid" || status=$?
    fi
    [ -z "$handed" ] || hand_terminal || true
    case "$stopped_by:$status" in
        :130) stopped_by=SIGINT ;;
        :143) stopped_by=SIGTERM ;;
    esac
    if [ -n "$stopped_by" ]; then
        # After a hang-up nobody reads this.
        say "velmora-mcp stopped ($stopped_by); the fleet home is kept at $home" 2>/dev/null || true
        exit 0
    fi
    exit "$status"
}

# Serves with the browser and the dispatcher beside the server, and stops
# both when the server stops (or the demo is interrupted).
serve_demo() {
    local fleet="$1"
    trap 'stop_helpers "$fleet"' EXIT
    start_browser "$fleet"
    start_dispatcher "$fleet"
    print_connect "$fleet"
    serve "$fleet"
}

# ---------------------------------------------------------------------- main

# Serves, checks or stops, once the environment is ready.
finish() {
    case "$mode" in
        --seed-only) exit 0 ;;
        --check) exec "$build/velmora-check" ;;
    esac
    [ "${2:-}" != demo ] || serve_demo "$1"
    print_connect "$1"
    serve "$1"
}

if [ -n "${WENDLE_HOME:-}" ]; then
    ensure_token "$WENDLE_HOME/config/toolport.env"
    finish "$WENDLE_HOME"
fi

demo_home="${VELMORA_DEMO_HOME:-$repo/.demo/home}"
real_home="${HOME:-}"
export HOME="$demo_home"
export PATH="$demo_home/.local/bin:$PATH"
link_programs "$demo_home" "$real_home"
if [ ! -e "$demo_home/.seeded" ]; then
    say "Seeding the demo fleet home in $demo_home"
    seed_demo "$demo_home"
    case "$project" in
        /tmp/* | /tmp | /var/folders/*)
            say "Note: $project is under a scratch folder, which project_list leaves out; clone elsewhere to see it there." ;;
    esac
fi
ensure_token "$demo_home/.wendle/config/toolport.env"
finish "$demo_home/.wendle" demo
