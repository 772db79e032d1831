#!/usr/bin/env bash
# scripts/install-service.sh on macOS, with a fake `uname` and a recording
# `launchctl` first on PATH, in a copy of the scripts with a stand-in server:
# the launchd job it writes and loads, and the wrapper that job runs, which
# takes the token from config/toolport.env of the fleet home.
# Usage: install_service_test.sh SOURCE_DIR
set -uo pipefail
root="$(cd "${1:?usage: install_service_test.sh SOURCE_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
repo="$work/repo" home="$work/home" fakes="$work/fakes" log="$work/calls"
mkdir -p "$repo/build/release" "$home" "$fakes"
cp -R "$root/scripts" "$repo/scripts"
# The server stand-in prints what it was given.
printf '#!/bin/sh\necho "token=$VELMORA_MCP_BEARER home=$HOME fleet=$WENDLE_HOME"\n' >"$repo/build/release/velmora-mcp"
printf '#!/bin/sh\necho Darwin\n' >"$fakes/uname"
printf '#!/bin/sh\necho "launchctl $*" >>"%s"\n' "$log" >"$fakes/launchctl"
chmod +x "$repo/build/release/velmora-mcp" "$fakes/uname" "$fakes/launchctl"

failures=0
fail() { printf 'FAIL %s\n' "$*"; failures=$((failures + 1)); }

output="$(HOME="$home" PATH="$fakes:$PATH" bash "$repo/scripts/install-service.sh" 2>&1)" || fail "install-service.sh: $output"
plist="$home/Library/LaunchAgents/com.velmora.mcp.plist"
env_file="$home/.wendle/config/toolport.env"

[ "$(cat "$log" 2>/dev/null)" = "launchctl bootout gui/$(id -u) $plist
launchctl bootstrap gui/$(id -u) $plist" ] || fail "launchctl calls: $(cat "$log" 2>/dev/null)"
case "$output" in *"log: $home/.wendle/var/velmora-mcp.log"*) ;; *) fail "no log path in: $output" ;; esac
[ "$(stat -c %a "$env_file" 2>/dev/null || stat -f %Lp "$env_file")" = 600 ] || fail "token file mode"
[ -d "$home/.wendle/var" ] || fail "no log folder"

# The job: a well-formed property list that runs the wrapper and logs its
# errors (read with python3's plistlib where there is a python3).
if command -v python3 >/dev/null; then
    job="$(python3 - "$plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    job = plistlib.load(f)
print(job["Label"], job["ProgramArguments"], job["EnvironmentVariables"]["WENDLE_HOME"],
      job["StandardErrorPath"], job["RunAtLoad"], job["KeepAlive"])
PY
)" || fail "the job is no property list"
    [ "$job" = "com.velmora.mcp ['$home/.local/bin/velmora-mcp-launch'] $home/.wendle $home/.wendle/var/velmora-mcp.log True True" ] ||
        fail "job: $job"
else
    for line in "<string>$home/.local/bin/velmora-mcp-launch</string>" "<string>$home/.wendle/var/velmora-mcp.log</string>"; do
        grep -qF "$line" "$plist" || fail "the job lacks $line"
    done
fi
grep -q '@[A-Z]*@' "$plist" && fail "placeholders left in the job"

# The wrapper the job runs: the token from toolport.env of the fleet home.
token="$(sed -n 's/^VELMORA_MCP_BEARER=//p' "$env_file")"
[ ${#token} -eq 64 ] || fail "token: '$token'"
ran="$(env -i HOME="$home" PATH=/usr/bin:/bin "$home/.local/bin/velmora-mcp-launch")"
[ "$ran" = "token=$token home=$home fleet=" ] || fail "wrapper: $ran"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "install-service.sh: the launchd job and its wrapper as expected"
