#!/usr/bin/env bash
# From a fresh checkout: install what the build needs, build the plugins,
# install the bundles where this user's hosts look (~/.lv2 unless
# LV2_INSTALL_DIR says otherwise), waveguide-mesh-render into ~/.local/bin
# and its manual page into ~/.local/share/man/man1, show that an LV2 host
# finds both plugins, and play a demo of each. Runs start to end with nobody
# at the keyboard, one line per stage; the details go to build/setup.log.
#
#   tools/setup.sh               build and install for the user who runs it
#   tools/setup.sh --uninstall   remove what set-up installed, and nothing else
#
# What set-up installs is recorded in ~/.local/share/waveguide-mesh/installed,
# which --uninstall reads, so it works after the build folder is gone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "$0: $*" >&2; exit 1; }
record="$HOME/.local/share/waveguide-mesh/installed"
# A path as the user knows it, under ~ where it is there.
shown() { [[ "$1" == "$HOME"/* ]] && echo "~/${1#"$HOME"/}" || echo "$1"; }

uninstall() {
  [ -f "$record" ] || { echo "Nothing to remove: set-up has installed nothing for $(id -un) ($(shown "$record") is missing)."; return; }
  local file folder removed=0
  local folders=()
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    if [ -e "$file" ] || [ -L "$file" ]; then
      rm -f -- "$file"
      removed=$((removed + 1))
    fi
    folder=$(dirname "$file")
    [[ "$folder" == *.lv2 ]] && folders+=("$folder")
  done <"$record"
  # The bundle folders go with their files, if nothing else was put in them.
  printf '%s\n' "${folders[@]}" | sort -u | while IFS= read -r folder; do
    [ -n "$folder" ] || continue
    if rmdir "$folder" 2>/dev/null; then
      echo "Removed $(shown "$folder")/"
    elif [ -d "$folder" ]; then
      echo "Kept $(shown "$folder")/: it holds files that set-up did not install"
    fi
  done
  grep -v '\.lv2/[^/]*$' "$record" | while IFS= read -r file; do echo "Removed $(shown "$file")"; done
  rm -f -- "$record"
  rmdir "$(dirname "$record")" 2>/dev/null || true
  echo "Uninstalled: $removed files that set-up had installed. The Debian packages it installed stay."
}

case "${1:-}" in
  "") ;;
  --uninstall) uninstall; exit 0 ;;
  *) echo "usage: $0 [--uninstall]" >&2; exit 2 ;;
esac

# Under sudo, everything would be installed for root, and the build folder
# left owned by root would stop the next run as the user.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  fail "run this as yourself ($SUDO_USER), without sudo: it installs the plugin for the user who runs it
(under sudo that is root), and asks sudo itself for the packages it needs."
fi

# Absolute paths: lilv fails on relative LV2_PATH entries, and the install
# folder is written into the build tree.
build=$(realpath -m "${BUILD_DIR:-$root/build}")
dest=$(realpath -m "${LV2_INSTALL_DIR:-$HOME/.lv2}")
prefix="$HOME/.local"
if [ -e "$build" ] && [ ! -w "$build" ]; then
  fail "$build is not writable by $(id -un) (left by a run under sudo?); remove it (sudo rm -rf $build) and start again"
fi
mkdir -p "$build"
log="$build/setup.log"
: >"$log"
step() { echo "==> $*"; }
# Runs a stage's command with its report in the log, shown only if it fails.
logged() {
  local what=$1
  shift
  { echo "== $what: $*"; "$@"; } >>"$log" 2>&1 || {
    tail -n 30 "$log" >&2
    fail "$what failed; the whole report is in $log"
  }
}

step "Packages (apt's report goes to $(shown "$log"))"
APT_LOG="$log" "$root/tools/deps.sh" setup

step "Configure in $(shown "$build")"
# The tree is for this user's home: it installs under ~/.local, and refuses
# to become a package or a system install (see cmake/home_install.cmake).
logged configuring cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DLV2_INSTALL_DIR="$dest"

step "Build"
logged building cmake --build "$build" -j"$(nproc)"

# The bundles (component Unspecified) and the renderer with its manual page;
# the licence and changelog stay in the build tree.
components=(Unspecified)
built_renderer="$build/render/waveguide-mesh-render"
[ -x "$built_renderer" ] && components+=(renderer)
installed=()
for component in "${components[@]}"; do
  rm -f "$build/install_manifest_$component.txt"
  logged installing cmake --install "$build" --component "$component"
  mapfile -t -O "${#installed[@]}" installed <"$build/install_manifest_$component.txt"
done
mkdir -p "$(dirname "$record")"
{ [ -f "$record" ] && cat "$record"; printf '%s\n' "${installed[@]}"; } | sort -u >"$record.new"
mv "$record.new" "$record"
step "Install (tools/setup.sh --uninstall removes it all)"
# Each bundle once, and each other file.
printf '%s\n' "${installed[@]}" | sed 's|\(\.lv2\)/[^/]*$|\1/|' | sort -u | while IFS= read -r item; do
  echo "    $(shown "$item")"
done
renderer=waveguide-mesh-render
if [ -x "$built_renderer" ]; then
  case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *)
      renderer="$prefix/bin/waveguide-mesh-render"
      echo "    $(shown "$prefix/bin") is not on PATH in this shell. Debian's ~/.profile adds it at your next login,"
      echo "    now that the folder exists; until then, run $renderer"
      echo "    or: export PATH=\"$prefix/bin:\$PATH\""
      ;;
  esac
fi

# What a host sees: the plugin's name, class and presets from lv2info (all of
# it in the log). /usr/lib/lv2 holds the LV2 vocabulary that names the class.
summary() {
  local info
  info=$(LV2_PATH="$dest:/usr/lib/lv2" lv2info "$1" 2>&1) || { echo "$info" >>"$log"; fail "lv2info does not find $1 in $dest (details in $log)"; }
  echo "$info" >>"$log"
  local name class presets ports
  name=$(sed -n 's/^[[:space:]]*Name:[[:space:]]*//p' <<<"$info" | head -n 1)
  class=$(sed -n 's/^[[:space:]]*Class:[[:space:]]*//p' <<<"$info" | head -n 1)
  ports=$(grep -c '^[[:space:]]*Port [0-9]*:' <<<"$info" || true)
  presets=$(sed -n '/^[[:space:]]*Presets:/,/^[[:space:]]*$/p' <<<"$info" | sed '1d;/^[[:space:]]*$/d' | wc -l)
  echo "    $name ($class), $ports ports, $presets presets"
}
step "What a host sees there (lv2info; all of it in $(shown "$log"))"
summary "$(sed -n 's/^<\(http[^>#]*\)>$/\1/p' "$build/lv2/waveguide_mesh.lv2/manifest.ttl")"
summary "$(sed -n 's/^<\(http[^>#]*\)>$/\1/p' "$build/lv2/waveguide_mesh_drum.lv2/manifest.ttl")"

[ -x "$built_renderer" ] || exit 0

# One line per demo: the file it writes, what it plays, and the renderer's options.
demo() {
  local file="$build/$1" what=$2
  shift 2
  LV2_PATH="$dest:/usr/lib/lv2" "$prefix/bin/waveguide-mesh-render" -o "$file" "$@" >>"$log" 2>&1 ||
    { tail -n 5 "$log" >&2; fail "the demo ($what) failed; details in $log"; }
  echo "    $(shown "$file"): $what"
}
step "Demo: patterns played by the installed plugins"
demo waveguide-mesh-demo.wav "preset Woodblock" --preset Woodblock \
  --hits 0,0.25:0.4,0.5:0.7,0.75:0.4,1:1,1.25:0.4,1.375:0.3,1.5:0.8,1.75:0.5
# A short MIDI part for the drum, written byte by byte: eight notes, 480 ticks to a beat at 120.
part="$build/waveguide-mesh-drum-demo.mid"
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\53\0\220\44\177\203\140\220\53\100\203\140\220\46\140\203\140\220\53\100\203\140\220\44\177\201\160\220\44\120\201\160\220\60\140\203\140\220\75\177\0\377\57\0' >"$part"
demo waveguide-mesh-drum-demo.wav "the drum, preset Skin Map, playing $(shown "$part")" --midi "$part" --preset 'Skin Map'
echo "Listen to them; make your own with $renderer --help"
