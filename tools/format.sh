#!/usr/bin/env bash
# The C and C++ sources against .clang-format.
#
#   tools/format.sh check   lists the files clang-format would change; fails if any
#   tools/format.sh fix     reformats them in place
#
# clang-format's layout shifts a little from one major version to the next,
# so the check holds the tree to the version it was formatted with
# (formatted_with below) and says so, without failing, under any other; fix
# works with whichever is installed. CLANG_FORMAT names the program
# (default clang-format-<formatted_with>, else clang-format).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
formatted_with=14

mode="${1:-check}"
case "$mode" in
  check | fix) ;;
  *) echo "usage: $0 [check|fix]" >&2; exit 2 ;;
esac

program="${CLANG_FORMAT:-}"
if [ -z "$program" ]; then
  program=clang-format
  command -v "clang-format-$formatted_with" >/dev/null && program="clang-format-$formatted_with"
fi
command -v "$program" >/dev/null || { echo "$0: $program not found (Debian package: clang-format)" >&2; exit 1; }
version=$("$program" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')

cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp')
else
  mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o \
    \( -name '*.c' -o -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort)
fi

if [ "$mode" = fix ]; then
  "$program" -i "${files[@]}"
  echo "format.sh: ${#files[@]} files formatted with clang-format $version"
  exit 0
fi

if [ "$version" != "$formatted_with" ]; then
  echo "format.sh: not checked: clang-format $version lays out some lines unlike $formatted_with, which the tree is formatted with"
  exit 0
fi
changed=()
for file in "${files[@]}"; do
  "$program" --dry-run --Werror "$file" >/dev/null 2>&1 || changed+=("$file")
done
if ((${#changed[@]} != 0)); then
  echo "format.sh: ${#changed[@]} of ${#files[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${changed[@]}" >&2
  echo "Run tools/format.sh fix (and see the change with git diff)." >&2
  exit 1
fi
echo "format.sh: all ${#files[@]} files match .clang-format"
