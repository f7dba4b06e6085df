#!/usr/bin/env bash
# The Debian package made by `cpack -G DEB` from the build tree: it must hold
# both bundles (the plugin's and the drum's) under /usr/lib/lv2 and the
# renderer under /usr/bin, declare the shared libraries it needs, and,
# unpacked into a scratch root, give a host the plugins: lilv finds both
# there by URI, and the packaged renderer plays the plugin exactly as the
# build tree does. lintian (Debian's package checker) finds no error and no
# warning in it, and its changelog starts at its version.
#
# Usage: package_test.sh BUILD_DIR PLUGIN_URI BUILD_TREE_RENDERER [DRUM_URI]
#   BUILD_TREE_RENDERER is empty when the renderer is not built. CPACK,
#   DPKG_DEB, LV2INFO and LINTIAN may name the programs.
set -u

build=${1:?usage: package_test.sh BUILD_DIR PLUGIN_URI BUILD_TREE_RENDERER}
uri=${2:?usage: package_test.sh BUILD_DIR PLUGIN_URI BUILD_TREE_RENDERER}
renderer=${3-}
drum_uri=${4-}
cpack=${CPACK:-cpack}
dpkg_deb=${DPKG_DEB:-dpkg-deb}
lv2info=${LV2INFO:-lv2info}
lintian=${LINTIAN:-lintian}

fail() { echo "package_test: $*" >&2; exit 1; }
for tool in "$cpack" "$dpkg_deb" "$lv2info" "$lintian"; do
    command -v "$tool" >/dev/null || fail "$tool not found (Debian: cmake, dpkg, lilv-utils, lintian)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The package is made in the scratch folder, so that runs of other build
# trees, or of this test at the same time, do not share files. It is made
# with the umask that Debian 13 gives users with a group of their own (002):
# the folders in it must still be 0755, as lintian wants them.
(umask 002 && "$cpack" -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake") >"$scratch/cpack.log" 2>&1 ||
    fail "cpack -G DEB failed:
$(cat "$scratch/cpack.log")"
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${#debs[@]} .deb files: ${debs[*]}"
deb=${debs[0]}

contents=$("$dpkg_deb" --contents "$deb" | awk '{ print $NF }')
expected=(./usr/lib/lv2/waveguide_mesh.lv2/manifest.ttl
          ./usr/lib/lv2/waveguide_mesh.lv2/waveguide_mesh.ttl
          ./usr/lib/lv2/waveguide_mesh.lv2/presets.ttl
          ./usr/lib/lv2/waveguide_mesh.lv2/waveguide_mesh.so
          ./usr/share/doc/waveguide-mesh/copyright
          ./usr/share/doc/waveguide-mesh/changelog.gz)
[ -n "$drum_uri" ] && expected+=(./usr/lib/lv2/waveguide_mesh_drum.lv2/manifest.ttl
                                 ./usr/lib/lv2/waveguide_mesh_drum.lv2/waveguide_mesh_drum.ttl
                                 ./usr/lib/lv2/waveguide_mesh_drum.lv2/presets.ttl
                                 ./usr/lib/lv2/waveguide_mesh_drum.lv2/waveguide_mesh_drum.so)
[ -n "$renderer" ] && expected+=(./usr/bin/waveguide-mesh-render ./usr/share/man/man1/waveguide-mesh-render.1.gz)
for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$contents" || fail "$deb lacks $file; it holds:
$contents"
done
# Nothing outside /usr: a package must not write into /home or /etc.
stray=$(grep -v '^\./usr/' <<<"$contents" | grep -vx '\./')
[ -z "$stray" ] || fail "$deb installs outside /usr: $stray"

package=$("$dpkg_deb" --field "$deb" Package)
[ "$package" = waveguide-mesh ] || fail "package name is '$package', expected waveguide-mesh"
depends=$("$dpkg_deb" --field "$deb" Depends)
needed=(libc6)
[ -n "$renderer" ] && needed+=(liblilv-0-0 libsndfile1 libsmf0)
for library in "${needed[@]}"; do
    grep -qE "(^|, )$library( |,|$)" <<<"$depends" ||
        fail "Depends should name $library (the programs link against it), it is: '$depends'"
done

# What a Debian maintainer would be told: every error and warning lintian has.
# (As root it says that it should not run as root; that is not about the package.)
"$lintian" --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1
status=$?
report=$(grep -v '^running with root privileges' "$scratch/lintian.log")
tags=$(grep -E '^[EW]: ' <<<"$report")
[ "$status" -eq 0 ] && [ -z "$tags" ] || fail "lintian finds errors or warnings in $(basename "$deb") (status $status):
$report"

root="$scratch/root"
"$dpkg_deb" -x "$deb" "$root" || fail "dpkg-deb -x cannot unpack $deb"

# The changelog's newest entry is the version being packaged.
version=$("$dpkg_deb" --field "$deb" Version)
newest=$(gzip -dc "$root/usr/share/doc/waveguide-mesh/changelog.gz" | head -n 1)
[[ "$newest" == "waveguide-mesh ($version) "* ]] ||
    fail "the changelog starts with '$newest'; its newest entry should be version $version"

# A host searching only the unpacked /usr/lib/lv2 finds the plugin there.
info=$(LV2_PATH="$root/usr/lib/lv2" "$lv2info" "$uri" 2>&1) ||
    fail "lv2info does not find $uri under $root/usr/lib/lv2:
$info"
grep -qF "Bundle:            file://$root/usr/lib/lv2/waveguide_mesh.lv2/" <<<"$info" ||
    fail "lv2info found the plugin somewhere else:
$info"
grep -q "Tight Click" <<<"$info" || fail "lv2info lists no presets from the package:
$info"
if [ -n "$drum_uri" ]; then
    info=$(LV2_PATH="$root/usr/lib/lv2:/usr/lib/lv2" "$lv2info" "$drum_uri" 2>&1) ||
        fail "lv2info does not find $drum_uri under $root/usr/lib/lv2:
$info"
    grep -qF "Bundle:            file://$root/usr/lib/lv2/waveguide_mesh_drum.lv2/" <<<"$info" ||
        fail "lv2info found the drum somewhere else:
$info"
    grep -q "Class: *Instrument" <<<"$info" && grep -q "Tuned Skin" <<<"$info" ||
        fail "lv2info shows the packaged drum without its class or presets:
$info"
fi

if [ -n "$renderer" ]; then
    # The packaged renderer finds the packaged plugin by URI on LV2_PATH and
    # plays it exactly as the build tree's renderer plays the build tree's.
    options=(--format float --preset "Hand Drum" --hits 0,0.1:0.5 --length 0.5)
    LV2_PATH="$root/usr/lib/lv2" "$root/usr/bin/waveguide-mesh-render" -o "$scratch/packaged.wav" \
        "${options[@]}" >"$scratch/packaged.log" 2>&1 ||
        fail "the packaged renderer fails: $(cat "$scratch/packaged.log")"
    "$renderer" --bundle "$build/lv2/waveguide_mesh.lv2" -o "$scratch/built.wav" "${options[@]}" \
        >"$scratch/built.log" 2>&1 || fail "the build tree's renderer fails: $(cat "$scratch/built.log")"
    cmp "$scratch/built.wav" "$scratch/packaged.wav" ||
        fail "the packaged plugin and renderer play differently from the build tree"
fi
echo "package_test: $(basename "$deb") holds the plugin and plays from a scratch root"
