#!/usr/bin/env bash
# Sets up, builds and starts Plenmoor, opening VIDEO if one is given.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup.sh" "$root/build"
exec "$root/build/bin/plenmoor" "$@"
