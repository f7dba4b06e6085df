#!/usr/bin/env bash
# Checks the dynamic interface of the plugin's shared object:
#   - the only defined dynamic symbol is lv2_descriptor, a function: anything
#     else can clash with symbols of the host or of other plugins;
#   - the only shared library it needs is the C library, besides the ones
#     named after it (the drum's resampler): the plugin must load into hosts
#     built with another C++ runtime, and it calls nothing else;
#   - no code of the plugin runs when it is loaded: its .init_array holds
#     only the C runtime's own entry (frame_dummy), one pointer, and no
#     static initialiser.
#
# Usage: check_exports.sh SHARED_OBJECT [ALSO_NEEDED ...]
#   ALSO_NEEDED: sonames (libspeexdsp.so.1) the object may need besides libc.
#   NM and READELF may name the tools; by default they are taken from PATH.
set -u

so=${1:?usage: check_exports.sh SHARED_OBJECT [ALSO_NEEDED ...]}
shift
allowed='libc\.so\.[0-9]+'
for also in "$@"; do
    allowed+="|${also//./\\.}"
done
nm=${NM:-nm}
readelf=${READELF:-readelf}

fail() { echo "check_exports: $*" >&2; exit 1; }

for tool in "$nm" "$readelf"; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done
[ -f "$so" ] || fail "$so does not exist"
"$readelf" -h "$so" 2>/dev/null | grep -qE 'Type:[[:space:]]+DYN' || fail "$so is not a shared object"

faults=0

symbols=$("$nm" -D --defined-only "$so") || fail "$nm cannot read $so"
# nm prints "address type name"; keep "type name".
exported=$(printf '%s\n' "$symbols" | awk 'NF { print $(NF-1), $NF }')
if [ "$exported" != "T lv2_descriptor" ]; then
    echo "check_exports: $so must export exactly the function lv2_descriptor; it exports:" >&2
    printf '%s\n' "${exported:-(nothing)}" >&2
    faults=$((faults + 1))
fi

needed=$("$readelf" -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
others=$(printf '%s\n' "$needed" | grep -vE "^($allowed)?\$")
if [ -n "$others" ]; then
    echo "check_exports: $so needs libraries besides the C library${1:+ and $*}:" >&2
    printf '%s\n' "$others" >&2
    faults=$((faults + 1))
fi

# Section headers: "[Nr] Name Type Address Off Size ...", Size in hex.
pointer=8
"$readelf" -h "$so" | grep -qE 'Class:[[:space:]]+ELF32' && pointer=4
init_size=$("$readelf" -S -W "$so" | awk '$2 == ".init_array" { print $6 } $3 == ".init_array" { print $7 }')
if [ -n "$init_size" ] && [ $((16#$init_size)) -gt "$pointer" ]; then
    echo "check_exports: $so runs code when it is loaded: .init_array holds $((16#$init_size / pointer)) entries" >&2
    faults=$((faults + 1))
fi

[ "$faults" -eq 0 ] || exit 1
echo "check_exports: $so exports only lv2_descriptor and needs only: ${needed//$'\n'/ }"
