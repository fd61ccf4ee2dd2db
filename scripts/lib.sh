#!/usr/bin/env bash
# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A sanitizer build (KELVARA_SANITIZE=address,undefined or thread) lives in a folder of its own.
if [ -n "${KELVARA_SANITIZE:-}" ]; then
    BUILD_DIR="${BUILD_DIR:-$ROOT/build-sanitize-${KELVARA_SANITIZE//,/-}}"
else
    BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
fi

packages() { grep -v -E '^\s*(#|$)' "$ROOT/scripts/packages.txt"; }

ensure_packages() {
    local missing=()
    local pkg
    for pkg in $(packages); do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# build [TARGET...]: configures once, then builds the targets named (everything when none is).
build() {
    if [ ! -f "$BUILD_DIR/build.ninja" ]; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
            -DKELVARA_SANITIZE="${KELVARA_SANITIZE:-}"
    fi
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" "${targets[@]}"
}
