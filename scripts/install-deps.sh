#!/usr/bin/env bash
# Installs what building and testing need: on Debian 12 from its packages, on
# macOS from Homebrew (the formulae that match, docs/macos.md), and from the
# npm registry. Safe to run again: it installs only what is missing.
#   --with-interop  also the interop tests' npm packages: the MCP clients, the conformance suite and,
#                   on Linux x64, the Node 22 it needs; on Debian also Chromium, for the browser tests
#   --with-browser  on Debian, also Chromium (the demo's headless browser)
#   --with-bench    also nginx (the static-file ceiling of the benchmark)
#   --with-fuzz     also clang and its sanitizer runtimes (libFuzzer), for the fuzz preset
set -euo pipefail
options=" $* "

# macOS: the compiler, make, git and curl come with the Xcode command line
# tools (xcode-select --install); hostname is part of the system.
install_from_homebrew() {
    command -v brew >/dev/null || {
        echo "install-deps: Homebrew is needed on macOS (https://brew.sh), then run this again" >&2
        exit 1
    }
    local formulae=(cmake ninja ccache pkgconf boost nlohmann-json sqlite openssl@3 googletest google-benchmark wrk node)
    [[ $options == *" --with-bench "* ]] && formulae+=(nginx)
    [[ $options == *" --with-fuzz "* ]] && formulae+=(llvm)
    local missing=() f
    for f in "${formulae[@]}"; do
        brew list --formula --versions "$f" >/dev/null 2>&1 || missing+=("$f")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        brew install "${missing[@]}"
    fi
}

install_from_debian() {
    local packages=(g++ cmake ninja-build ccache pkg-config libboost1.81-dev nlohmann-json3-dev libsqlite3-dev sqlite3
                    zlib1g-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev git hostname curl wrk perl-base)
    [[ $options == *" --with-bench "* ]] && packages+=(nginx-light)
    [[ $options == *" --with-interop "* || $options == *" --with-browser "* ]] && packages+=(chromium)
    [[ $options == *" --with-fuzz "* ]] && packages+=(clang libclang-rt-14-dev)
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    # Node.js may come from elsewhere than Debian; only install it when absent.
    command -v node >/dev/null || missing+=(nodejs)
    command -v npm >/dev/null || missing+=(npm)
    if [ ${#missing[@]} -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

if [ "$(uname -s)" = Darwin ]; then
    install_from_homebrew
else
    install_from_debian
fi

if [[ $options == *" --with-interop "* ]]; then
    here="$(cd "$(dirname "$0")/.." && pwd)"
    (cd "$here/tests/interop" && npm ci --no-audit --no-fund --loglevel=error)
fi
