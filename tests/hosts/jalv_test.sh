#!/usr/bin/env bash
# jalv, a JACK host, loads the plugin from the build tree by its URI on a
# private JACK server with the dummy backend, plays for two seconds, lists
# and applies a preset from its console, and exits cleanly.
#
# Usage: jalv_test.sh LV2_DIR PLUGIN_URI
#   JACKD, JALV, JACK_LSP and JACK_WAIT may name the programs. Exits 77
#   (skipped) when jackd, jalv, jack_lsp or jack_wait is not installed
#   (Debian: jackd2, jalv; from Debian 13 on, jack-example-tools).
#   For another plugin than the audio-triggered one, EXPECTED_PORTS (its
#   JACK ports, sorted, space-separated), PRESET (fragment and label, as
#   "fragment Label") and PRESET_CONTROLS (the "symbol = value" lines jalv
#   prints after applying it, separated by ";") say what to expect.
set -u

lv2_dir=${1:?usage: jalv_test.sh LV2_DIR PLUGIN_URI}
uri=${2:?usage: jalv_test.sh LV2_DIR PLUGIN_URI}
jackd=${JACKD:-jackd}
jalv=${JALV:-jalv}
jack_lsp=${JACK_LSP:-jack_lsp}
jack_wait=${JACK_WAIT:-jack_wait}

for tool in "$jackd" "$jalv" "$jack_lsp" "$jack_wait"; do
    if ! command -v "$tool" >/dev/null; then
        echo "jalv_test: $tool not found (Debian: jackd2 and jalv, and jack-example-tools from Debian 13 on); skipped"
        exit 77
    fi
done

fail() { echo "jalv_test: $*" >&2; exit 1; }

scratch=$(mktemp -d)
# A server of our own, so that tests running at the same time do not meet.
export JACK_DEFAULT_SERVER="waveguide-mesh-test-$$-$RANDOM"
# Clients must not start a server of their own if ours is gone.
export JACK_NO_START_SERVER=1
client="waveguide-mesh-$$"
jackd_pid=
jalv_pid=
finish() {
    [ -n "$jalv_pid" ] && kill "$jalv_pid" 2>/dev/null
    if [ -n "$jackd_pid" ]; then
        kill "$jackd_pid" 2>/dev/null
        wait "$jackd_pid" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap finish EXIT

"$jackd" --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy --rate 48000 --period 256 \
    >"$scratch/jackd.log" 2>&1 &
jackd_pid=$!
"$jack_wait" --wait --timeout 20 >"$scratch/jack_wait.log" 2>&1 ||
    fail "the JACK server did not start: $(cat "$scratch/jackd.log")"

# jalv reads console commands from stdin and exits when stdin closes: keep
# it open for two seconds of playing, with a preset applied on the way.
preset_spec=${PRESET:-tight_click Tight Click}
preset="$uri#${preset_spec%% *}"
preset_label=${preset_spec#* }
IFS=';' read -r -a preset_controls <<<"${PRESET_CONTROLS:-tension = 0.350000;excite_row = 1.000000;excite_column = 2.000000}"
{
    printf 'presets\n'
    printf 'preset %s\n' "$preset"
    sleep 2
    printf 'controls\n'
} | LV2_PATH="$lv2_dir" "$jalv" -x -n "$client" "$uri" >"$scratch/jalv.log" 2>&1 &
jalv_pid=$!

# While it plays, its ports are on the server (jalv registers them one by
# one, so wait for all of them).
expected_ports=
for port in ${EXPECTED_PORTS:-excite_level output trigger}; do expected_ports+="$client:$port "; done
ports=
for _ in $(seq 100); do
    ports=$("$jack_lsp" 2>/dev/null | grep "^$client:" | sort | tr '\n' ' ')
    [ "$ports" = "$expected_ports" ] && break
    sleep 0.1
done

wait "$jalv_pid"
status=$?
jalv_pid=
log=$(cat "$scratch/jalv.log")

[ "$status" -eq 0 ] || fail "jalv exited with status $status:
$log"
[ "$ports" = "$expected_ports" ] ||
    fail "expected the ports '$expected_ports' on the server, found '$ports'; jalv said:
$log"
grep -q "^Plugin: *$uri\$" <<<"$log" || fail "jalv did not load $uri:
$log"
grep -qF "$preset ($preset_label)" <<<"$log" || fail "jalv does not list the preset $preset:
$log"
# After the preset, the controls jalv prints are the preset's.
after_preset=$(awk -v listed="$preset ($preset_label)" 'found { print } index($0, listed) { found = 1 }' <<<"$log")
for expected in "${preset_controls[@]}"; do
    grep -q "$expected" <<<"$after_preset" ||
        fail "after applying the preset, jalv should print '$expected':
$log"
done
echo "jalv_test: jalv played $uri for two seconds on JACK server $JACK_DEFAULT_SERVER and applied a preset"
