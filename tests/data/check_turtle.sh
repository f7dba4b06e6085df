#!/usr/bin/env bash
# Checks the Turtle description of an LV2 bundle the way a careful host would
# read it, and more strictly:
#   1. every .ttl file in the bundle parses with serdi, with no message at all;
#   2. sord_validate, given the bundle together with the LV2 vocabularies it
#      uses, reports nothing but its "Found 0 errors" summary;
#   3. every preset value (pset:value) is a decimal or floating-point
#      literal: lilv hands a whole number such as `3` to hosts as an integer,
#      and hosts that apply only float values (lv2file, Qtractor) skip it, so
#      the preset plays with that port left where it was.
# sord_validate exits 0 on some real faults (a Turtle syntax error, a port
# without lv2:symbol or lv2:name), so its output is judged, not its status.
#
# Usage: check_turtle.sh BUNDLE_DIR [LV2_VOCABULARY_DIR]
#   LV2_VOCABULARY_DIR holds the installed LV2 bundles (core.lv2, schemas.lv2,
#   ...); it defaults to /usr/lib/lv2. SERDI and SORD_VALIDATE may name the
#   tools; by default they are taken from PATH.
set -u

bundle=${1:?usage: check_turtle.sh BUNDLE_DIR [LV2_VOCABULARY_DIR]}
vocabularies=${2:-/usr/lib/lv2}
serdi=${SERDI:-serdi}
sord_validate=${SORD_VALIDATE:-sord_validate}

fail() { echo "check_turtle: $*" >&2; exit 1; }

for tool in "$serdi" "$sord_validate"; do
    command -v "$tool" >/dev/null || fail "$tool not found"
done
[ -f "$bundle/manifest.ttl" ] || fail "$bundle has no manifest.ttl, so no host would find it"

shopt -s nullglob
ttl_files=("$bundle"/*.ttl)

# 1. Syntax, file by file, so the message names the file at fault.
parse_faults=0
for ttl in "${ttl_files[@]}"; do
    messages=$("$serdi" -o ntriples "$ttl" 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
        echo "check_turtle: serdi rejects $ttl (exit status $status):" >&2
        printf '%s\n' "$messages" >&2
        parse_faults=$((parse_faults + 1))
    fi
done

# 2. Vocabulary. sord_validate reads only the files it is given, so every
# vocabulary the bundle uses must be passed: the LV2 core, the general RDF
# schemas (rdf, rdfs, owl, xsd, doap, foaf, ...) and each LV2 extension named
# in the bundle, such as port-props or units, with the extensions those name
# in turn (atom names ui, which names options, ...).
schemas=("$vocabularies/core.lv2/lv2core.ttl" "$vocabularies"/schemas.lv2/*.ttl)
extensions_named_in() {
    grep -ohE 'http://lv2plug\.in/ns/(ext|extensions)/[A-Za-z0-9_-]+' "$@" | sed 's|.*/||' | sort -u
}
extensions=$(extensions_named_in "${ttl_files[@]}")
while :; do
    files=()
    for name in $extensions; do
        files+=("$vocabularies/$name.lv2/$name.ttl")
    done
    for schema in "${files[@]}"; do
        [ -f "$schema" ] || fail "vocabulary file $schema is missing (is the LV2 package installed?)"
    done
    [ "${#files[@]}" -eq 0 ] && break
    wider=$( (printf '%s\n' $extensions; extensions_named_in "${files[@]}") | sort -u)
    [ "$wider" = "$extensions" ] && break
    extensions=$wider
done
schemas+=("${files[@]}")

report=$("$sord_validate" -l "${ttl_files[@]}" "${schemas[@]}" 2>&1)
status=$?
# The only acceptable output: the summary, with restrictions actually checked
# (none checked would mean the vocabularies were not read).
unexpected=$(printf '%s\n' "$report" \
             | grep -vE '^Found 0 errors among [0-9]+ files \(checked [1-9][0-9]* restrictions\)$')
validate_faults=0
if [ "$status" -ne 0 ] || [ -n "$unexpected" ]; then
    echo "check_turtle: sord_validate reports problems in $bundle (exit status $status):" >&2
    printf '%s\n' "$unexpected" >&2
    validate_faults=1
fi

# 3. Preset values, from the N-Triples form, where each literal carries its type.
float_literal='"[^"]*"\^\^<http://www\.w3\.org/2001/XMLSchema#(decimal|double|float)>'
value_faults=0
for ttl in "${ttl_files[@]}"; do
    not_float=$("$serdi" -o ntriples "$ttl" 2>/dev/null \
                | grep -F '<http://lv2plug.in/ns/ext/presets#value>' | grep -vE "presets#value> $float_literal \.\$")
    if [ -n "$not_float" ]; then
        echo "check_turtle: preset values in $ttl that are not float literals (write 3.0, not 3):" >&2
        printf '%s\n' "$not_float" >&2
        value_faults=1
    fi
done

if [ "$parse_faults" -ne 0 ] || [ "$validate_faults" -ne 0 ] || [ "$value_faults" -ne 0 ]; then
    exit 1
fi
echo "check_turtle: ${#ttl_files[@]} files in $bundle parse and validate cleanly"
