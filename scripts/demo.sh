#!/usr/bin/env bash
# The run command's last step: serve the built binary.
#
# With WENDLE_HOME set, the operator's own fleet home is served as it is.
# Otherwise a demo fleet home is seeded once inside the checkout (.demo/home,
# never the user's real home) with the stand-in programs, a ledger that knows
# this repository as a project, a vault with its index, a brief, a research
# topic, a schedule and an approved folder. Without VELMORA_MCP_BEARER a strong
# token is generated once and kept in config/toolport.env (mode 0600).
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

write_note() {
    mkdir -p "$(dirname "$1")"
    cat >"$1"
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

seed_demo() {
    local home="$1" fleet="$1/.wendle"
    # A seeding that stopped half-way leaves no marker: start it over.
    rm -rf "$fleet" "$home/.claude" "$home/shared"
    mkdir -p "$fleet/config" "$fleet/var" "$home/.claude/velmora-cache"
    printf 'demo-node\n' >"$fleet/config/node"
    seed_ledger "$fleet/ledger.db"
    seed_vault "$fleet/vault"
    seed_knowledge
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

# ---------------------------------------------------------------------- main

# Serves, checks or stops, once the environment is ready.
finish() {
    case "$mode" in
        --seed-only) exit 0 ;;
        --check) exec "$build/velmora-check" ;;
    esac
    print_connect "$1"
    exec "$build/velmora-mcp"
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
finish "$demo_home/.wendle"
