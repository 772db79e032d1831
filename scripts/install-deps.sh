#!/usr/bin/env bash
# Installs what building and testing need, from Debian 12's packages and the
# npm registry. Safe to run again: it installs only what is missing.
#   --with-interop  also the interop tests' npm packages: the MCP clients, the conformance suite and,
#                   on Linux x64, the Node 22 it needs; and Chromium, for the browser tests
#   --with-browser  also Chromium (the demo's headless browser)
#   --with-bench    also nginx (the static-file ceiling of the benchmark)
#   --with-fuzz     also clang and its sanitizer runtimes (libFuzzer), for the fuzz preset
set -euo pipefail
options=" $* "

packages=(g++ cmake ninja-build ccache pkg-config libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3
          zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev git hostname curl wrk)
[[ $options == *" --with-bench "* ]] && packages+=(nginx-light)
[[ $options == *" --with-interop "* || $options == *" --with-browser "* ]] && packages+=(chromium)
[[ $options == *" --with-fuzz "* ]] && packages+=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from elsewhere than Debian; only install it when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ $options == *" --with-interop "* ]]; then
  here="$(cd "$(dirname "$0")/.." && pwd)"
  (cd "$here/tests/interop" && npm ci --no-audit --no-fund --loglevel=error)
fi
