#!/usr/bin/env bash
# Sets up, builds the application alone in build-app/ and starts it, opening VIDEO if one is given.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"

# Without a display Qt aborts after the build; say so before spending one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Plenmoor needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set (QT_QPA_PLATFORM=offscreen starts it without a screen)." >&2
    exit 1
fi

"$root/scripts/setup.sh" "$root/build-app" --target plenmoor -DBUILD_TESTING=OFF -DPLENMOOR_BENCH=OFF -DPLENMOOR_FUZZ=OFF
exec "$root/build-app/bin/plenmoor" "$@"
