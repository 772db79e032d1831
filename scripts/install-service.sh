#!/usr/bin/env bash
# Installs the release binary and the service definition for this user:
# launchd on macOS, a systemd user unit elsewhere. Run after `make build-release`.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bin="$HOME/.local/bin"
fleet_home="${WENDLE_HOME:-$HOME/.wendle}"
mkdir -p "$bin" "$fleet_home/config" "$fleet_home/var"
install -m 0755 "$repo/build/release/velmora-mcp" "$bin/velmora-mcp"
install -m 0755 "$repo/scripts/service/velmora-mcp-launch.sh" "$bin/velmora-mcp-launch"

env_file="$fleet_home/config/toolport.env"
if [ ! -s "$env_file" ]; then
    (umask 077 && printf 'VELMORA_MCP_BEARER=%s\n' "$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$env_file")
    echo "Generated a bearer token in $env_file (mode 0600)."
fi

fill() { sed -e "s#@BIN@#$bin#g" -e "s#@HOME@#$HOME#g" -e "s#@FLEET@#$fleet_home#g" "$1"; }
if [ "$(uname -s)" = Darwin ]; then
    plist="$HOME/Library/LaunchAgents/com.velmora.mcp.plist"
    mkdir -p "$(dirname "$plist")"
    fill "$repo/scripts/service/velmora-mcp.plist" >"$plist"
    launchctl bootout "gui/$(id -u)" "$plist" 2>/dev/null || true
    launchctl bootstrap "gui/$(id -u)" "$plist"
    echo "Installed $plist; log: $fleet_home/var/velmora-mcp.log"
else
    unit="$HOME/.config/systemd/user/velmora-mcp.service"
    mkdir -p "$(dirname "$unit")"
    fill "$repo/scripts/service/velmora-mcp.service" >"$unit"
    systemctl --user daemon-reload
    systemctl --user enable --now velmora-mcp.service
    echo "Installed $unit; log: journalctl --user -u velmora-mcp"
fi
