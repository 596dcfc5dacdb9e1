#!/usr/bin/env bash
# Makes <new> a fresh Wine prefix: a copy of <template>, which is booted once
# (tools/windows/wine-env.sh). For tests that run the Windows build.
#   wine-prefix.sh <template> <new>
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/wine-env.sh"
zo_wine_check
zo_wine_template "$1"
zo_wine_copy "$1" "$2"
