#!/usr/bin/env bash
# Holds a plugin's Turtle to the ranges its controls share with the other
# plugin (cmake/control_ranges.cmake): each named control must be there, with
# exactly that default, minimum and maximum, as written.
#
# Usage: check_control_ranges.sh PLUGIN.ttl "SYMBOL DEFAULT MINIMUM MAXIMUM"...
set -euo pipefail

ttl=${1:?usage: check_control_ranges.sh PLUGIN.ttl "SYMBOL DEFAULT MINIMUM MAXIMUM"...}
shift
[ -f "$ttl" ] || { echo "check_control_ranges: no such file: $ttl" >&2; exit 1; }

# "symbol default minimum maximum" for every port that has all three.
found=$(awk '
    /lv2:symbol/ { symbol = $2; gsub(/"/, "", symbol); d = m = x = "" }
    /lv2:default/ { d = $2 } /lv2:minimum/ { m = $2 } /lv2:maximum/ { x = $2 }
    /\]/ && symbol != "" { if (d != "" && m != "" && x != "") print symbol, d, m, x; symbol = "" }
    END { if (symbol != "" && d != "" && m != "" && x != "") print symbol, d, m, x }
' "$ttl")

failures=0
for expected in "$@"; do
    read -r symbol _ <<<"$expected"
    actual=$(printf '%s\n' "$found" | awk -v s="$symbol" '$1 == s' || true)
    if [ -z "$actual" ]; then
        echo "check_control_ranges: $ttl has no control \"$symbol\" with a default, minimum and maximum" >&2
        failures=$((failures + 1))
    elif [ "$actual" != "$expected" ]; then
        echo "check_control_ranges: $ttl: \"$symbol\" has default, minimum and maximum" \
            "${actual#"$symbol" }; the plugins share ${expected#"$symbol" }" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "check_control_ranges: $ttl holds the $# shared ranges"
