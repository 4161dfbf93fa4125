#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over the project's sources (or the FILEs named), using
# build/compile_commands.json, and ends with the findings counted per check and per file.
# Exits 1 when there is any finding. The whole log is kept in build/clang-tidy.log.
# Usage: scripts/tidy.sh [FILE...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
cd "$root"

command -v run-clang-tidy >/dev/null || "$root/scripts/packages.sh" clang-tidy
# The generated interface headers must exist, and the database must list the tests and benchmarks.
setup_log="$(mktemp)"
trap 'rm -f "$setup_log"' EXIT
"$root/scripts/setup.sh" "$build" -DBUILD_TESTING=ON -DPLENMOOR_BENCH=ON >"$setup_log" 2>&1 || {
    cat "$setup_log" >&2
    exit 1
}

files=()
for f in "$@"; do
    files+=("$(realpath "$f")")
done
if ((${#files[@]} == 0)); then
    # Every compiled source of the project's own; moc and rcc output lives in the build folder.
    mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, os, sys
root = sys.argv[2] + "/"
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and not os.path.relpath(path, root).startswith("build"):
        print(path)
PY
    )
fi

log="$build/clang-tidy.log"
run-clang-tidy -quiet -j "$(nproc)" -p "$build" "${files[@]}" >"$log" 2>&1 || true

# One line per finding: a header's are reported by every source that includes it.
findings="$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/[^:]+:[0-9]+:[0-9]+: (warning|error): ' \
            | grep -F "$root/" | sed "s|$root/||" | sort -u || true)"
if [ -z "$findings" ]; then
    echo "clang-tidy: no findings in ${#files[@]} files"
    exit 0
fi
echo "$findings"
echo
echo "Per check:"
grep -oE '\[[a-zA-Z0-9.,-]+\]$' <<<"$findings" | sort | uniq -c | sort -rn
echo "Per file:"
cut -d: -f1 <<<"$findings" | sort | uniq -c | sort -rn
echo "clang-tidy: $(wc -l <<<"$findings") findings in ${#files[@]} files (log: $log)"
exit 1
