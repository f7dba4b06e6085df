#!/usr/bin/env bash
# Runs a check on a deliberately broken fixture and passes only if the check
# fails for the planted reason: a non-zero exit status and output matching
# PATTERN (an extended regular expression). A check that fails for some other
# reason (a missing tool, a wrong path) does not count.
#
# Usage: expect_rejection.sh PATTERN COMMAND [ARGUMENT...]
set -u

pattern=${1:?usage: expect_rejection.sh PATTERN COMMAND [ARGUMENT...]}
shift

output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"

if [ "$status" -eq 0 ]; then
    echo "expect_rejection: the check accepted a fixture it must reject: $*" >&2
    exit 1
fi
if ! printf '%s\n' "$output" | grep -qE -- "$pattern"; then
    echo "expect_rejection: the check failed (exit status $status) but not for the expected reason /$pattern/" >&2
    exit 1
fi
echo "expect_rejection: rejected as expected"
