#!/usr/bin/env bash
# The README's first steps on a freshly installed minimal Debian, as a new
# user meets them: a minimal root of RELEASE (bookworm, trixie, ...) made with
# debootstrap, a user with passwordless sudo, this checkout copied into the
# user's home, and tools/setup.sh run as that user with nobody at the
# keyboard (stdin from /dev/null). Then checks what set-up promises: a line
# per stage and apt's report in its log; both bundles in ~/.lv2, the
# Generator class in its summary, waveguide-mesh-render and its manual page
# found from a new login shell; that it refuses to run under sudo and makes
# a relative LV2_INSTALL_DIR absolute; that its tree refuses to make a
# package; that the README's packager's commands, run after set-up, make a
# .deb that apt-get installs (shadowed by the copy in ~/.lv2) and removes;
# that `tools/setup.sh --uninstall` leaves the home's files as they were
# before set-up; and, first, that set-up stops with sudo's reason and the
# command for root to run where sudo is missing or will not let the user in.
# With --test, also runs the README's test command as that user:
# tools/deps.sh && tools/test.sh.
#
# Usage (as root, on a Debian machine with debootstrap):
#   tools/fresh-root.sh RELEASE [--test]
# The root is made in $FRESH_ROOT_DIR (default /var/tmp/waveguide-mesh-root-RELEASE),
# removed first if it is there, and left for inspection afterwards. Packages
# come from $DEBIAN_MIRROR (default http://deb.debian.org/debian). Not part of
# .ci/run: it downloads and installs a whole system.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=${1:?usage: fresh-root.sh RELEASE [--test]}
full_test=false
[ "${2:-}" = --test ] && full_test=true
dir=${FRESH_ROOT_DIR:-/var/tmp/waveguide-mesh-root-$release}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
user=musician
log_dir="$dir.logs"

fail() { echo "fresh-root: FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null || fail "debootstrap not found (Debian: debootstrap)"

mounts=(proc sys dev dev/shm dev/pts)
unmount() {
  local m
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    m="$dir/${mounts[i]}"
    if mountpoint -q "$m"; then umount -l "$m"; fi
  done
}
trap unmount EXIT

# Stage timings, printed at the end.
timings=()
stage_start=$SECONDS
stage() { timings+=("$(printf '%-28s %4d s' "$1" $((SECONDS - stage_start)))"); stage_start=$SECONDS; }

unmount
rm -rf "$dir" "$log_dir"
mkdir -p "$log_dir"
echo "fresh-root: debootstrap --variant=minbase $release into $dir"
debootstrap --variant=minbase "$release" "$dir" "$mirror" >"$log_dir/debootstrap.log" 2>&1 ||
  { tail -n 20 "$log_dir/debootstrap.log" >&2; fail "debootstrap failed"; }
stage "debootstrap"

mount -t proc proc "$dir/proc"
mount -t sysfs sys "$dir/sys"
mount --bind /dev "$dir/dev"
# Shared memory of its own (JACK keeps its registry there), seen nowhere else.
mount --make-private "$dir/dev"
mount -t tmpfs -o mode=1777 shm "$dir/dev/shm"
mount --bind /dev/pts "$dir/dev/pts"
in_root() { chroot "$dir" "$@" </dev/null; }
as_user() { chroot "$dir" su - "${2:-$user}" -c "$1" </dev/null; }
# The checkout as it is, tracked and new files, without build trees.
copy_checkout() {
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | sort -zu | tar --null -T - -c) |
    tar -x -C "$dir/home/$1" --one-top-level=waveguide_mesh
  in_root chown -R "$1:$1" "/home/$1/waveguide_mesh"
}
# Set-up as `guest`, who may not use sudo, must stop before building and
# print the command that root can run instead.
guest_refused() {
  as_user 'cd waveguide_mesh && tools/setup.sh' guest >"$log_dir/$1.log" 2>&1 && fail "set-up ran for guest ($1)"
  grep -qF "$2" "$log_dir/$1.log" || fail "set-up as guest ($1) did not say '$2': $(cat "$log_dir/$1.log")"
  grep -qF 'apt-get install -y --no-install-recommends cmake' "$log_dir/$1.log" ||
    fail "set-up as guest ($1) did not give the command to run as root: $(cat "$log_dir/$1.log")"
}

# The machine's name resolves inside the root (sudo looks it up).
echo "127.0.1.1 $(hostname)" >>"$dir/etc/hosts"
# Services are not started inside the root.
printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
chmod 755 "$dir/usr/sbin/policy-rc.d"
in_root useradd --create-home --shell /bin/bash guest
copy_checkout guest
guest_refused no-sudo "sudo is not installed"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sudo \
  >"$log_dir/sudo.log" 2>&1 || { cat "$log_dir/sudo.log" >&2; fail "cannot install sudo"; }
in_root useradd --create-home --shell /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$dir/etc/sudoers.d/$user"
chmod 440 "$dir/etc/sudoers.d/$user"
copy_checkout "$user"
guest_refused not-in-sudoers "sudo would not run a command as root for guest"
# sudo's own reason: with nobody at a terminal, it cannot ask for a password.
grep -qF "terminal is required" "$log_dir/not-in-sudoers.log" ||
  fail "set-up as guest did not give sudo's reason: $(cat "$log_dir/not-in-sudoers.log")"
stage "users, checkout, no sudo"

# Files of the user's own beside what set-up installs, which --uninstall
# must leave, and the home's files before set-up, to compare with after it.
as_user 'mkdir -p ~/.lv2/mine.lv2 ~/.local/bin && echo "@prefix lv2: <http://lv2plug.in/ns/lv2core#> ." >~/.lv2/mine.lv2/manifest.ttl && echo mine >~/.local/bin/mine'
home_files() { as_user 'find ~ -path ~/waveguide_mesh -prune -o -type f -print' | sort; }
home_files >"$log_dir/home-before.txt"

echo "fresh-root: tools/setup.sh as $user (log: $log_dir/setup.log)"
as_user 'cd waveguide_mesh && tools/setup.sh' >"$log_dir/setup.log" 2>&1 ||
  { tail -n 40 "$log_dir/setup.log" >&2; fail "tools/setup.sh failed"; }
stage "tools/setup.sh"

home="$dir/home/$user"
[ -f "$home/.lv2/waveguide_mesh.lv2/waveguide_mesh.so" ] || fail "no bundle in ~/.lv2 after set-up"
[ -f "$home/.lv2/waveguide_mesh_drum.lv2/waveguide_mesh_drum.so" ] || fail "no drum bundle in ~/.lv2 after set-up"
grep -q '^    Waveguide Mesh (Generator' "$log_dir/setup.log" ||
  fail "set-up's summary did not show the Generator class: $(cat "$log_dir/setup.log")"
# A line per stage, and apt's and dpkg's report of each package in the log only.
for stage_line in Packages Configure Build Install 'What a host sees' Demo; do
  grep -q "^==> $stage_line" "$log_dir/setup.log" || fail "set-up printed no '$stage_line' stage: $(cat "$log_dir/setup.log")"
done
! grep -Eq '^(Selecting|Preparing|Unpacking|Setting up) ' "$log_dir/setup.log" ||
  fail "set-up showed dpkg's report of each package"
grep -q '^Setting up cmake' "$home/waveguide_mesh/build/setup.log" || fail "apt's report is not in build/setup.log"
echo "fresh-root: set-up printed $(wc -l <"$log_dir/setup.log") lines"
! grep -q 'LV2_INSTALL_DIR is absolute' "$log_dir/setup.log" || fail "set-up printed the packagers' warning"
[ -s "$home/waveguide_mesh/build/waveguide-mesh-demo.wav" ] || fail "set-up wrote no demo WAV file"
found=$(as_user 'command -v waveguide-mesh-render') || fail "waveguide-mesh-render is not on PATH in a new login shell"
[ "$found" = "/home/$user/.local/bin/waveguide-mesh-render" ] || fail "a new login shell finds $found"
as_user 'waveguide-mesh-render --list-presets' >"$log_dir/presets.log" 2>&1 ||
  { cat "$log_dir/presets.log" >&2; fail "waveguide-mesh-render from PATH cannot find the installed plugin"; }
grep -qx Woodblock "$log_dir/presets.log" || fail "the installed renderer lists no preset Woodblock"
page=$(as_user 'man -w waveguide-mesh-render' 2>&1) || fail "man finds no page for waveguide-mesh-render in a new login shell: $page"
[ "$page" = "/home/$user/.local/share/man/man1/waveguide-mesh-render.1.gz" ] || fail "man finds the page at $page"
as_user 'MANPAGER=cat man waveguide-mesh-render' 2>&1 | grep -q 'waveguide-mesh-render' ||
  fail "man waveguide-mesh-render shows no page"

if as_user 'cd waveguide_mesh && sudo tools/setup.sh' >"$log_dir/under-sudo.log" 2>&1; then
  fail "set-up ran under sudo"
fi
grep -q 'without sudo' "$log_dir/under-sudo.log" || fail "set-up under sudo gave no reason: $(cat "$log_dir/under-sudo.log")"
[ "$(in_root stat -c %U "/home/$user/waveguide_mesh/build")" = "$user" ] ||
  fail "set-up under sudo left build/ owned by someone else"

as_user 'mkdir -p elsewhere && cd elsewhere && LV2_INSTALL_DIR=plugins ../waveguide_mesh/tools/setup.sh' \
  >"$log_dir/relative.log" 2>&1 || { tail -n 40 "$log_dir/relative.log" >&2; fail "set-up with a relative LV2_INSTALL_DIR failed"; }
[ -f "$home/elsewhere/plugins/waveguide_mesh.lv2/waveguide_mesh.so" ] ||
  fail "a relative LV2_INSTALL_DIR was not taken from the current folder"
grep -q '^    Waveguide Mesh (Generator' "$log_dir/relative.log" ||
  fail "with a relative LV2_INSTALL_DIR, lv2info did not show the plugin"
stage "checks of the set-up"

# Set-up's tree is for this user's home: no package, no system install.
as_user 'cd waveguide_mesh/build && cpack -G DEB' >"$log_dir/home-cpack.log" 2>&1 &&
  fail "cpack made a package from set-up's tree"
grep -q 'cmake -S .* -B build-package' "$log_dir/home-cpack.log" ||
  fail "cpack in set-up's tree gave no reason: $(cat "$log_dir/home-cpack.log")"
as_user 'cd waveguide_mesh && DESTDIR=/tmp/stage cmake --install build --prefix /usr' >"$log_dir/home-install.log" 2>&1 &&
  fail "cmake --install put set-up's tree into a DESTDIR"
grep -q 'cmake -S .* -B build-package' "$log_dir/home-install.log" ||
  fail "cmake --install of set-up's tree gave no reason: $(cat "$log_dir/home-install.log")"
[ ! -e "$dir/tmp/stage/usr" ] || fail "the refused install left files in /tmp/stage"

# The README's packager's commands, as the user after set-up.
packager='set -e; cd waveguide_mesh
sudo apt-get install -y -qq --no-install-recommends cmake make g++ pkg-config lv2-dev liblilv-dev libsndfile1-dev dpkg-dev file
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build-package
(cd build-package && cpack -G DEB)
sudo apt-get install -y ./build-package/waveguide-mesh_*.deb'
as_user "$packager" >"$log_dir/packager.log" 2>&1 || { tail -n 40 "$log_dir/packager.log" >&2; fail "the packager's commands failed"; }
[ -f "$dir/usr/lib/lv2/waveguide_mesh.lv2/waveguide_mesh.so" ] && [ -x "$dir/usr/bin/waveguide-mesh-render" ] ||
  fail "the installed package put no bundle in /usr/lib/lv2 or no renderer in /usr/bin"
! grep -rq "/home/$user" "$dir/var/lib/dpkg/info/waveguide-mesh.list" || fail "the package holds files under /home/$user"
# The copy in ~/.lv2 shadows the package's, as the README says.
as_user 'lv2info http://pardu.audio/plugins/pardu/waveguide_mesh' >"$log_dir/shadowed.log" 2>&1 || true
grep -q 'Duplicate plugin' "$log_dir/shadowed.log" || fail "lilv did not warn of the copy in ~/.lv2: $(cat "$log_dir/shadowed.log")"
grep -q "Bundle: *file:///home/$user/.lv2/waveguide_mesh.lv2/" "$log_dir/shadowed.log" ||
  fail "the package's bundle, not the copy in ~/.lv2, was taken: $(cat "$log_dir/shadowed.log")"
as_user 'sudo apt-get remove -y -qq waveguide-mesh' >>"$log_dir/packager.log" 2>&1 || fail "apt-get remove waveguide-mesh failed"
[ ! -e "$dir/usr/lib/lv2/waveguide_mesh.lv2" ] || fail "apt-get remove left /usr/lib/lv2/waveguide_mesh.lv2"
stage "packager's commands"

# Uninstalling takes back what both runs of set-up installed, and nothing else.
as_user 'cd waveguide_mesh && tools/setup.sh --uninstall' >"$log_dir/uninstall.log" 2>&1 ||
  { cat "$log_dir/uninstall.log" >&2; fail "tools/setup.sh --uninstall failed"; }
home_files | grep -v -e "^/home/$user/waveguide_mesh/" >"$log_dir/home-after.txt"
diff "$log_dir/home-before.txt" "$log_dir/home-after.txt" >"$log_dir/home-diff.txt" ||
  fail "after --uninstall the home's files differ from before set-up: $(cat "$log_dir/home-diff.txt")"
for gone in .lv2/waveguide_mesh.lv2 .lv2/waveguide_mesh_drum.lv2 elsewhere/plugins/waveguide_mesh.lv2; do
  [ ! -e "$home/$gone" ] || fail "--uninstall left ~/$gone"
done
! as_user 'man -w waveguide-mesh-render' >/dev/null 2>&1 || fail "man still finds the page after --uninstall"
! as_user 'lv2ls' 2>/dev/null | grep -q pardu || fail "lv2ls still lists a plugin after --uninstall"
stage "uninstall"
echo "fresh-root: set-up, the packager's commands and the uninstall on $release passed their checks"

if $full_test; then
  echo "fresh-root: tools/deps.sh && tools/test.sh as $user (logs: $log_dir/deps.log, $log_dir/test.log)"
  as_user 'cd waveguide_mesh && tools/deps.sh' >"$log_dir/deps.log" 2>&1 ||
    { tail -n 40 "$log_dir/deps.log" >&2; fail "tools/deps.sh failed"; }
  stage "tools/deps.sh"
  as_user 'cd waveguide_mesh && tools/test.sh' >"$log_dir/test.log" 2>&1 ||
    { tail -n 60 "$log_dir/test.log" >&2; fail "tools/test.sh failed"; }
  stage "tools/test.sh"
  # With every test package installed, no host test of the release build
  # may be skipped (the sanitizer build skips the package and Ardour, each
  # with its reason; the cross build's eight-lane tests skip under qemu).
  if sed -n '/^=== release$/,/^=== packager-flags$/p' "$log_dir/test.log" |
    grep -E '(hosts\.|Lv2file\.|Lv2apply\.|Render\.|Presets\.|Ardour\.)[^ ]* .*\*\*\*Skipped'; then
    fail "host tests were skipped on a machine that has every test package"
  fi
  echo "fresh-root: the tests passed on $release"
fi

echo "fresh-root: $release, $(nproc) processors; seconds per stage:"
printf '  %s\n' "${timings[@]}"
