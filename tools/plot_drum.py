#!/usr/bin/python3
"""Draws the drum's sound across sample rates and velocities for docs/drum.md.

Every hit is played through the built drum's shared object by drum-sound
(tools/drum_sound, built with the tests), which writes raw floats from the
strike on, the latency the drum reports already taken off.

- docs/drum_rates.png: the Skin Map preset's note 62 and the Tuned Skin
  preset's A6 at velocity 127, each played at 44.1, 96 and 192 kHz: the
  spectrum of the first 0.5 s (on one dB scale and one frequency axis) and
  the envelope (largest sample per stretch, in dBFS).
- docs/drum_touch.png: the spectral centroid of the first 50 ms against
  velocity, for the Skin Map preset, three tuned notes and two kit pieces,
  and beside it their loudness (A-weighted RMS of the first 200 ms) against
  the velocity curve's.

Commands (Debian: python3-numpy, python3-matplotlib):

  tools/plot_drum.py [--sound build/tools/drum_sound/drum-sound]
"""

import argparse
import os
import subprocess

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Skin Map: tension 0.05, level 8, notes choose the junction; note 62 is row 3, column 2.
SKIN_MAP = dict(tension=0.05, level=8.0, mode=1)
TUNED_SKIN = dict(tension=0.1, level=4.0, mode=2)
GM_KIT = dict(tension=0.1, level=8.0, mode=3)
RATES = [44100, 96000, 192000]
SPECTRUM_DBFS = (-150, -30)
ENVELOPE_DBFS = (-120, 0)


def hit(sound, rate, seconds, note, velocity, tension, level, mode, sensitivity=1.0, variation=0.0):
    out = subprocess.run([sound, str(rate), str(seconds), str(note), str(velocity), str(tension), str(level),
                          str(mode), str(sensitivity), str(variation)], check=True, capture_output=True)
    return np.frombuffer(out.stdout, dtype=np.float32).astype(np.float64)


def spectrum_db(x, rate, seconds):
    """|X(f)| of the first `seconds`, faded out over their second half, scaled
    so that the same sound gives the same level at any rate (dB of |X| / rate)."""
    n = int(seconds * rate)
    along = np.arange(n) / n
    fade = np.where(along < 0.5, 1.0, 0.5 + 0.5 * np.cos(2 * np.pi * (along - 0.5)))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    magnitude = np.abs(np.fft.rfft(x[:n] * fade, size)) / rate
    return np.arange(len(magnitude)) * rate / size, 20 * np.log10(magnitude + 1e-30)


def envelope_dbfs(x, rate, stretch=0.005):
    hop = max(1, int(stretch * rate))
    peaks = np.abs(x[:len(x) // hop * hop]).reshape(-1, hop).max(axis=1)
    return np.arange(len(peaks)) * hop / rate, 20 * np.log10(peaks + 1e-30)


def centroid(x, rate, seconds=0.05, heard_up_to=20000.0):
    n = int(seconds * rate)
    along = np.arange(n) / n
    fade = np.where(along < 0.5, 1.0, 0.5 + 0.5 * np.cos(2 * np.pi * (along - 0.5)))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    magnitude = np.abs(np.fft.rfft(x[:n] * fade, size))
    f = np.arange(len(magnitude)) * rate / size
    keep = f < heard_up_to
    return float((f[keep] * magnitude[keep]).sum() / magnitude[keep].sum())


def draw_rates(sound, path):
    import matplotlib.pyplot as plt

    rows = [("Skin Map, note 62 (row 3, column 2)", 62, SKIN_MAP, 1.0),
            ("Tuned Skin, note 93 (A6, 1760 Hz)", 93, TUNED_SKIN, 0.1)]
    fig, axes = plt.subplots(len(rows), 2, figsize=(11, 3.6 * len(rows)))
    for (spec, env), (name, note, settings, shown) in zip(axes, rows):
        for rate, style in zip(RATES, ["-", "--", ":"]):
            x = hit(sound, rate, max(shown, 0.5), note, 127, **settings)
            f, db = spectrum_db(x, rate, 0.5)
            spec.semilogx(f[1:], db[1:], style, linewidth=0.9, label="%g kHz" % (rate / 1000))
            t, level = envelope_dbfs(x, rate, shown / 200)
            env.plot(t, level, style, linewidth=0.9, label="%g kHz" % (rate / 1000))
        spec.set_xlim(50, 96000)
        spec.set_ylim(*SPECTRUM_DBFS)
        spec.axvline(16000, color="grey", linewidth=0.6)
        spec.set_xlabel("Hz")
        spec.set_ylabel("dB")
        spec.set_title("%s: spectrum of the first 0.5 s (grey: 16 kHz)" % name, fontsize=9)
        spec.grid(which="both", alpha=0.3)
        spec.legend()
        env.set_ylim(*ENVELOPE_DBFS)
        env.set_xlim(0, shown)
        env.set_xlabel("s")
        env.set_ylabel("dBFS")
        env.set_title("%s: envelope, largest sample of each %g ms" % (name, shown * 5), fontsize=9)
        env.grid(alpha=0.3)
        env.legend()
    fig.suptitle("Velocity 127 at three host rates, each row on one scale")
    fig.tight_layout(rect=(0, 0, 1, 0.96))
    fig.savefig(path, dpi=80)
    plt.close(fig)


def a_weight(f):
    """The A curve of IEC 61672 (gain, 1 at 1 kHz), as tests/support/loudness.h has it."""
    f2 = f * f
    r = (12194.217 ** 2 * f2 * f2 / ((f2 + 20.598997 ** 2) * np.sqrt((f2 + 107.65265 ** 2) * (f2 + 737.86223 ** 2))
                                     * (f2 + 12194.217 ** 2)))
    return r * 10 ** (2.0 / 20.0)


def loudness_db(x, rate, seconds=0.2):
    """A-weighted RMS of the first `seconds`, in dB: the drum's loudness."""
    n = int(round(seconds * rate))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    magnitude = np.abs(np.fft.rfft(x[:n], size)) * a_weight(np.arange(size // 2 + 1) * rate / size)
    both_sides = np.full(len(magnitude), 2.0)
    both_sides[0] = both_sides[-1] = 1.0
    return 10 * np.log10((both_sides * magnitude ** 2).sum() / size / n)


def draw_touch(sound, path):
    import matplotlib.pyplot as plt

    velocities = [8, 16, 24, 32, 48, 64, 80, 96, 112, 127]
    voices = [("Skin Map, note 62", 62, SKIN_MAP), ("Tuned Skin, A2", 45, TUNED_SKIN),
              ("Tuned Skin, A4", 69, TUNED_SKIN), ("Tuned Skin, A6", 93, TUNED_SKIN),
              ("General MIDI Kit, acoustic snare (38)", 38, GM_KIT), ("General MIDI Kit, bass drum 1 (36)", 36, GM_KIT)]
    fig, (bright, loud) = plt.subplots(1, 2, figsize=(13, 4.8))
    for name, note, settings in voices:
        hits = [hit(sound, 48000, 0.2, note, v, **settings) for v in velocities]
        centroids = [centroid(x, 48000) for x in hits]
        bright.plot(velocities, np.array(centroids) / centroids[-1], "o-", label=name)
        levels = [loudness_db(x, 48000) for x in hits]
        loud.plot(velocities, np.array(levels) - levels[-1], "o-", label=name)
    bright.axvline(32, color="grey", linewidth=0.6)
    bright.axhline(0.75, color="grey", linewidth=0.6, linestyle="--")
    bright.set_xlabel("velocity")
    bright.set_ylabel("centroid / centroid at velocity 127")
    bright.set_title("Spectral centroid of the first 50 ms (sensitivity 1);\n"
                     "dashed: 3/4, where velocity 127 is a third higher", fontsize=9)
    bright.grid(alpha=0.3)
    bright.legend(fontsize=8)
    v = np.arange(1, 128)
    loud.plot(v, 20 * np.log10((v / 127.0) ** 2), "k--", linewidth=1.0, label="the velocity curve")
    loud.axvline(32, color="grey", linewidth=0.6)
    loud.set_xlabel("velocity")
    loud.set_ylabel("dB against velocity 127")
    loud.set_ylim(-50, 2)
    loud.set_title("Loudness (A-weighted RMS of the first 200 ms) at the same settings;\n"
                   "dashed: what the velocity curve sets", fontsize=9)
    loud.grid(alpha=0.3)
    loud.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sound", default=os.path.join(ROOT, "build", "tools", "drum_sound", "drum-sound"))
    parser.add_argument("--docs", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()
    draw_rates(args.sound, os.path.join(args.docs, "drum_rates.png"))
    draw_touch(args.sound, os.path.join(args.docs, "drum_touch.png"))


if __name__ == "__main__":
    main()
