#!/bin/sh
# Starts velmora-mcp for launchd or systemd: takes the token (and any other
# settings) from the fleet home's config/toolport.env, then replaces itself
# with the server. Without that file the server starts without a token and
# refuses, naming this file.
# HOME if set, else the account database's home, as the server takes it.
home="${HOME-$(eval "echo ~$(id -un)")}"
fleet_home="${WENDLE_HOME:-$home/.wendle}"
env_file="$fleet_home/config/toolport.env"
if [ -r "$env_file" ]; then
    set -a
    . "$env_file"
    set +a
fi
exec "$(dirname "$0")/velmora-mcp"
