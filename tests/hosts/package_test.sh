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
#
# Reproducible builds, as Debian checks them: the same source, copied into
# two folders of different names, built at different times with different
# umasks, gives byte-identical shared objects, renderer and package.
#
# Usage: package_test.sh --reproducible SOURCE_DIR
#   CMAKE and CPACK may name the programs, CXXFLAGS and CFLAGS the flags of
#   the build tree under test, which both builds use.
set -u

if [ "${1-}" = --reproducible ]; then
    source_dir=${2:?usage: package_test.sh --reproducible SOURCE_DIR}
    cmake=${CMAKE:-cmake}
    cpack=${CPACK:-cpack}
    fail() { echo "package_test: $*" >&2; exit 1; }
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    # The date of the files in the package: what cpack takes from the last
    # commit in a checkout; the copies are not checkouts, so it is given.
    if epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
        export SOURCE_DATE_EPOCH=$epoch
    fi
    trees=("$scratch/a/source" "$scratch/second-build/waveguide_mesh")
    umasks=(022 002)
    for i in 0 1; do
        tree=${trees[i]}
        mkdir -p "$tree"
        if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
            (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | sort -zu |
                tar --null -T - -c) | tar -x -C "$tree" || fail "cannot copy $source_dir"
        else
            # A release archive or a copied tree: everything but build folders.
            (cd "$source_dir" && tar -c --exclude='./build*' --exclude=./.git .) | tar -x -C "$tree" ||
                fail "cannot copy $source_dir"
        fi
        [ -f "$tree/CMakeLists.txt" ] || fail "no CMakeLists.txt in the copy of $source_dir"
        # A second apart at least: tar keeps whole seconds.
        [ "$i" -eq 1 ] && sleep 1.1
        (umask "${umasks[i]}" &&
            "$cmake" -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
                -DWAVEGUIDE_MESH_RENDER=ON &&
            "$cmake" --build "$tree/build" -j4 &&
            cd "$tree/build" && "$cpack" -G DEB) >"$scratch/build-$i.log" 2>&1 ||
            fail "the build in $tree failed:
$(tail -n 30 "$scratch/build-$i.log")"
    done
    a=${trees[0]}/build
    b=${trees[1]}/build
    for file in lv2/waveguide_mesh.lv2/waveguide_mesh.so lv2/waveguide_mesh_drum.lv2/waveguide_mesh_drum.so \
        render/waveguide-mesh-render; do
        cmp "$a/$file" "$b/$file" ||
            fail "$file differs between two builds of the same source in different folders"
    done
    debs_a=("$a"/*.deb)
    debs_b=("$b"/*.deb)
    [ "${#debs_a[@]}" -eq 1 ] && [ -f "${debs_a[0]}" ] || fail "cpack made no single .deb in $a"
    cmp "${debs_a[0]}" "${debs_b[0]}" || fail "the packages of two builds of the same source differ:
$(diff <(dpkg-deb -c "${debs_a[0]}") <(dpkg-deb -c "${debs_b[0]}"))"
    echo "package_test: two builds in different folders and at different times gave the same bytes"
    exit 0
fi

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
# The drum's resampler.
[ -n "$drum_uri" ] && needed+=(libspeexdsp1)
# Debian 13 renamed some of them for its 64-bit time_t (libsmf0t64).
for library in "${needed[@]}"; do
    grep -qE "(^|, )$library(t64)?( |,|$)" <<<"$depends" ||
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

# Dated by the last commit (or the changelog's newest entry outside a
# checkout), not by when it was built: the same commit makes the same package.
source_dir=${SOURCE_DIR-}
if epoch=${SOURCE_DATE_EPOCH:-$(git -C "${source_dir:-/nonexistent}" log -1 --format=%ct 2>/dev/null)}; then
    expected_date=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
    dates=$(TZ=UTC "$dpkg_deb" --contents "$deb" | awk '{ print $4, $5 }' | sort -u)
    [ "$dates" = "$expected_date" ] || fail "the files in the package are dated $dates, not by the last commit ($expected_date)"
fi

root="$scratch/root"
"$dpkg_deb" -x "$deb" "$root" || fail "dpkg-deb -x cannot unpack $deb"

# The changelog's newest entry is the version being packaged.
version=$("$dpkg_deb" --field "$deb" Version)
newest=$(gzip -dc "$root/usr/share/doc/waveguide-mesh/changelog.gz" | head -n 1)
[[ "$newest" == "waveguide-mesh ($version) "* ]] ||
    fail "the changelog starts with '$newest'; its newest entry should be version $version"

# lilv on LV2_PATH=SEARCH finds URI in the unpacked BUNDLE: find_packaged NAME
# URI BUNDLE SEARCH, which leaves what lv2info says in $info.
find_packaged() {
    local name=$1 uri=$2 bundle=$3 search=$4
    info=$(LV2_PATH="$search" "$lv2info" "$uri" 2>&1) ||
        fail "lv2info does not find $uri under $root/usr/lib/lv2:
$info"
    grep -qF "Bundle:            file://$root/usr/lib/lv2/$bundle/" <<<"$info" ||
        fail "lv2info found the $name somewhere else:
$info"
}

# A host searching only the unpacked /usr/lib/lv2 finds the plugin there.
find_packaged plugin "$uri" waveguide_mesh.lv2 "$root/usr/lib/lv2"
grep -q "Tight Click" <<<"$info" || fail "lv2info lists no presets from the package:
$info"
if [ -n "$drum_uri" ]; then
    # The system's LV2 folder beside it gives the drum's class its name.
    find_packaged drum "$drum_uri" waveguide_mesh_drum.lv2 "$root/usr/lib/lv2:/usr/lib/lv2"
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
