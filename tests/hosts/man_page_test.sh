#!/usr/bin/env bash
# The renderer's manual page: man renders it without a warning, and it
# describes every option that --help lists, so that the two cannot drift.
#
# Usage: man_page_test.sh RENDERER MAN_PAGE
set -u
renderer=${1:?usage: man_page_test.sh RENDERER MAN_PAGE}
page=${2:?usage: man_page_test.sh RENDERER MAN_PAGE}
fail() { echo "man_page_test: $*" >&2; exit 1; }
command -v man >/dev/null || fail "man not found (Debian: man-db)"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about $page:
$warnings"
shown=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')
[ -n "$shown" ] || fail "man shows nothing for $page"
grep -qF "$("$renderer" --version | cut -d' ' -f2)" <<<"$shown" || fail "the page does not give the version"

# The options --help lists: the first word of each line that starts with a
# dash, and the long form after "-h, ".
options=$("$renderer" --help | sed -n 's/^  \(-[a-z], \)\{0,1\}\(-[-a-z]*\).*/\2/p')
[ "$(wc -l <<<"$options")" -gt 5 ] || fail "cannot read the options from --help:
$("$renderer" --help)"
# Each must head an entry of OPTIONS: the tag lines, indented by 7 columns
# where the text under them is indented by 14.
headings=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$shown" | grep -E '^ {7}-')
missing=()
for option in $options; do
    grep -qE -- "(^ *|[ ,])$option([ ,]|$)" <<<"$headings" || missing+=("$option")
done
[ ${#missing[@]} -eq 0 ] || fail "the manual page does not describe ${missing[*]}, which --help lists"
echo "man_page_test: $(wc -l <<<"$options") options described, no warnings"
