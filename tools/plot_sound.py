#!/usr/bin/python3
"""Measures and draws the sound of the Waveguide Mesh plugin.

Every sound is rendered through waveguide-mesh-render (so through lilv and the
built plugin, as a host plays it) as a float WAV and measured here:

- strongest partial: the highest peak of the ring's spectrum, the pitch
  you hear first;
- fundamental: the lowest clear spectral peak within 45 dB of the
  strongest one: the mesh's fundamental mode, about 6400 x tension Hz at
  48 kHz;
- T60: the time the ring takes to fall by 60 dB, from a straight-line fit
  to the Schroeder energy decay between -5 and -35 dB;
- peak: the largest sample, in dBFS, for a strike of level 1.

Commands (Debian: python3-numpy, python3-matplotlib; run with /usr/bin/python3):

  tools/plot_sound.py docs                 draw docs/*.png and write docs/measurements.md
  tools/plot_sound.py measure -t 0.05 -r 2 -c 5 [--rate 96000]
  tools/plot_sound.py presets              measure every preset of the bundle

By default the renderer and bundle of the build tree build/ are used; --render
and --bundle name others (--bundle '' searches LV2_PATH instead).
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 48000
# Strike used for the tension sweep: the default position, near the centre.
SWEEP_ROW, SWEEP_COLUMN = 3, 3
SWEEP_TENSIONS = [0.005, 0.0075, 0.01, 0.015, 0.02, 0.03, 0.04, 0.05, 0.07, 0.1,
                  0.13, 0.16, 0.2, 0.25, 0.3, 0.35, 0.4, 0.43]
TABLE_TENSIONS = [0.005, 0.01, 0.02, 0.03, 0.05, 0.1, 0.2, 0.3, 0.43]
PICTURE_TENSIONS = [0.01, 0.03, 0.1, 0.3]
# How far below the strongest partial the lowest one may lie and still count.
LOWEST_PARTIAL_DB = -45


class Renderer:
    def __init__(self, program, bundle, workdir):
        self.program = program
        self.bundle = bundle
        self.workdir = workdir
        self.count = 0

    def base(self):
        command = [self.program]
        if self.bundle:
            command += ["--bundle", self.bundle]
        return command

    def render(self, seconds, tension=None, row=None, column=None, preset=None, rate=RATE, hits="0"):
        self.count += 1
        path = os.path.join(self.workdir, "render%d.wav" % self.count)
        command = self.base() + ["-o", path, "--format", "float", "--rate", str(rate),
                                 "--length", repr(seconds), "--hits", hits]
        for option, value in (("--preset", preset), ("--tension", tension),
                              ("--row", row), ("--column", column)):
            if value is not None:
                command += [option, str(value)]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        rate_read, samples = read_float_wav(path)
        os.unlink(path)
        assert rate_read == rate, "%s was written at %d Hz, not %d" % (path, rate_read, rate)
        return samples.astype(np.float64)

    def presets(self):
        result = subprocess.run(self.base() + ["--list-presets"], check=True,
                                stdout=subprocess.PIPE, text=True)
        return [line for line in result.stdout.splitlines() if line]


def read_float_wav(path):
    """(rate, samples) of a mono 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + " is not a WAV file")
    position, rate, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag not in (3, 0xFFFE) or channels != 1 or bits != 32:
                raise ValueError(path + " is not mono 32-bit float")
        elif chunk == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        position += 8 + size + (size & 1)
    if rate is None or samples is None:
        raise ValueError(path + " has no fmt or data chunk")
    return rate, samples


def spectrum(x, rate):
    n = 1 << max(21, int(np.ceil(np.log2(len(x)))) + 1)
    magnitude = np.abs(np.fft.rfft(x, n))
    return np.fft.rfftfreq(n, 1.0 / rate), magnitude


def interpolated(frequencies, magnitude, i):
    """Peak frequency refined by a parabola through the three bins around i."""
    if 0 < i < len(magnitude) - 1:
        a, b, c = np.log(magnitude[i - 1:i + 2] + 1e-300)
        denominator = a - 2 * b + c
        if denominator < 0:
            return frequencies[i] + 0.5 * (a - c) / denominator * (frequencies[1] - frequencies[0])
    return frequencies[i]


def partials(x, rate):
    """(strongest, lowest) partial in Hz; see the module text."""
    f, raw = spectrum(x, rate)
    m = np.where(f < 20.0, 0.0, raw)
    strongest = int(np.argmax(m))
    floor = m[strongest] * 10 ** (LOWEST_PARTIAL_DB / 20)
    step = f[1] - f[0]
    for i in np.flatnonzero((m[1:-1] > m[:-2]) & (m[1:-1] >= m[2:]) & (m[1:-1] > floor)) + 1:
        if i >= strongest:
            break
        # A clear peak: the highest point within 3 % around it, standing at
        # least 6 dB above the spectrum somewhere in the 10 % below it.
        near = raw[max(0, int(i - 0.03 * f[i] / step)):int(i + 0.03 * f[i] / step) + 1]
        below = raw[max(0, int(i - 0.1 * f[i] / step)):i]
        if m[i] >= near.max() and below.size and below.min() < m[i] * 0.5:
            return interpolated(f, m, strongest), interpolated(f, m, i)
    value = interpolated(f, m, strongest)
    return value, value


def energy_decay_db(x):
    energy = np.cumsum((x ** 2)[::-1])[::-1]
    return 10 * np.log10(energy / energy[0] + 1e-300)


def t60(x, rate):
    decay = energy_decay_db(x)
    start, end = int(np.argmax(decay <= -5)), int(np.argmax(decay <= -35))
    times = np.arange(len(x)) / rate
    slope = np.polyfit(times[start:end], decay[start:end], 1)[0]
    return -60.0 / slope


def rings_out(x):
    """True if the last tenth of the render is 70 dB below the peak: long enough to measure T60."""
    peak = np.max(np.abs(x))
    tail = np.max(np.abs(x[-len(x) // 10:]))
    return peak > 0 and tail < peak * 10 ** (-70 / 20)


def measure(renderer, rate=RATE, **settings):
    """Renders one strike, long enough to ring out, and measures it."""
    seconds = 1.0
    while True:
        x = renderer.render(seconds, rate=rate, **settings)
        if rings_out(x) or seconds >= 128:
            break
        seconds *= 2
    strongest, lowest = partials(x, rate)
    return {
        "strongest": strongest,
        "lowest": lowest,
        "t60": t60(x, rate),
        "peak_db": 20 * np.log10(np.max(np.abs(x))),
        "samples": x,
    }


def hz(value):
    return "%.0f Hz" % value if value < 1000 else "%.2f kHz" % (value / 1000)


def seconds_text(value):
    return "%.2f s" % value if value >= 1 else "%.0f ms" % (value * 1000)


def table(rows, first_header):
    lines = ["| %s | strongest partial | fundamental | T60 | peak (dBFS) |" % first_header,
             "|---|---|---|---|---|"]
    for name, m in rows:
        lines.append("| %s | %s | %s | %s | %.1f |" % (name, hz(m["strongest"]), hz(m["lowest"]),
                                                   seconds_text(m["t60"]), m["peak_db"]))
    return "\n".join(lines)


def stft_db(x, nfft, full_scale=False):
    """Magnitude in dB of Hann-windowed frames centred every nfft/8 samples from 0:
    below the loudest bin, or with full_scale, in dBFS (a full-scale sine at 0 dB)."""
    hop = max(1, nfft // 8)
    padded = np.concatenate([np.zeros(nfft // 2), x, np.zeros(nfft)])
    window = np.hanning(nfft)
    frames = np.array([padded[i:i + nfft] * window for i in range(0, len(x), hop)])
    magnitude = np.abs(np.fft.rfft(frames, axis=1)).T
    reference = window.sum() / 2 if full_scale else max(magnitude.max(), 1e-30)
    return 20 * np.log10(magnitude / reference + 1e-12), hop


# The shared level scale of the preset picture, in dBFS: every row on the
# same scale, so that a quiet preset looks quiet.
PRESET_LEVEL_DBFS = (-130, 0)
PRESET_SPECTRUM_DBFS = (-140, -20)


def envelope_dbfs(x, points=2000):
    """(start of each stretch, its largest sample in dBFS): the waveform's outline."""
    hop = max(1, len(x) // points)
    stretches = np.abs(x[:len(x) // hop * hop]).reshape(-1, hop).max(axis=1)
    return np.arange(len(stretches)) * hop, 20 * np.log10(stretches + 1e-30)


def draw_pair(wave, spec, x, shown, strongest, title, shared_scale=False):
    """Waveform and spectrogram of one render, on the same time axis. With
    shared_scale, both are in dBFS on the fixed preset scales and time is in
    seconds, so that rows can be compared."""
    in_ms = shown < 1 and not shared_scale
    scale = 1000.0 if in_ms else 1.0
    unit = "ms" if in_ms else "s"
    if shared_scale:
        starts, level = envelope_dbfs(x)
        wave.fill_between(starts / RATE, PRESET_LEVEL_DBFS[0], level, color="tab:blue", linewidth=0)
        wave.set_ylim(*PRESET_LEVEL_DBFS)
        wave.set_ylabel("dBFS")
    else:
        t = np.arange(len(x)) / RATE * scale
        wave.plot(t, x, linewidth=0.6, color="tab:blue")
        wave.set_ylabel("output")
    wave.set_xlim(0, shown * scale)
    wave.set_xlabel(unit)
    wave.set_title(title, fontsize=9)
    wave.grid(alpha=0.3)

    # Frames short enough to follow the decay, long enough to resolve the pitch.
    nfft = int(2 ** np.clip(np.round(np.log2(shown * RATE / 24)), 7, 13))
    db, hop = stft_db(x, nfft, full_scale=shared_scale)
    low, high = PRESET_SPECTRUM_DBFS if shared_scale else (-80, 0)
    top = min(RATE / 2, max(6 * strongest, 500))
    spec.imshow(db, origin="lower", aspect="auto", cmap="magma", vmin=low, vmax=high,
                extent=[0, db.shape[1] * hop / RATE * scale, 0, RATE / 2])
    spec.set_xlim(0, shown * scale)
    spec.set_ylim(0, top)
    spec.set_xlabel(unit)
    spec.set_ylabel("Hz")
    spec.set_title("spectrogram (%d to %d dB%s)" % (high, low, "FS" if shared_scale else " below its loudest"),
                   fontsize=9)


def shown_length(m):
    return float(min(max(1.5 * m["t60"], 0.05), 8.0))


def draw_strikes(renderer, path):
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(PICTURE_TENSIONS), 2, figsize=(11, 2.5 * len(PICTURE_TENSIONS)),
                             gridspec_kw={"width_ratios": [1, 1.2]})
    for (wave, spec), tension in zip(axes, PICTURE_TENSIONS):
        m = measure(renderer, tension=tension, row=SWEEP_ROW, column=SWEEP_COLUMN)
        shown = shown_length(m)
        x = renderer.render(shown, tension=tension, row=SWEEP_ROW, column=SWEEP_COLUMN)
        draw_pair(wave, spec, x, shown, m["strongest"],
                  "tension %g: %s over a %s fundamental, T60 %s"
                  % (tension, hz(m["strongest"]), hz(m["lowest"]), seconds_text(m["t60"])))
    fig.suptitle("One strike of level 1 at row %d, column %d, %d Hz" % (SWEEP_ROW, SWEEP_COLUMN, RATE))
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    fig.savefig(path, dpi=80)
    plt.close(fig)


def draw_sweep(sweep, path):
    import matplotlib.pyplot as plt

    tensions = [t for t, _ in sweep]
    fig, (pitch, decay) = plt.subplots(2, 1, figsize=(8, 7.5), sharex=True)
    pitch.loglog(tensions, [m["strongest"] for _, m in sweep], "o-", label="strongest partial")
    pitch.loglog(tensions, [m["lowest"] for _, m in sweep], "s--", label="lowest partial (fundamental)")
    pitch.set_ylabel("frequency")
    hz_ticks = [50, 100, 200, 500, 1000, 2000, 5000]
    pitch.set_yticks(hz_ticks)
    pitch.set_yticklabels(["%g Hz" % f if f < 1000 else "%g kHz" % (f / 1000) for f in hz_ticks])
    pitch.grid(which="both", alpha=0.3)
    pitch.legend()
    # The same scale in notes, for musicians: every C from C1 to C8 (A4 = 440 Hz).
    notes = pitch.twinx()
    notes.set_yscale("log")
    notes.set_ylim(pitch.get_ylim())
    c_notes = {"C%d" % octave: 440.0 * 2 ** ((12 * (octave + 1) - 69) / 12) for octave in range(1, 9)}
    notes.set_yticks(list(c_notes.values()))
    notes.set_yticklabels(list(c_notes.keys()))
    notes.minorticks_off()
    notes.set_ylabel("note")
    pitch.set_title("Pitch and decay against tension (strike at row %d, column %d, %d Hz)"
                    % (SWEEP_ROW, SWEEP_COLUMN, RATE), fontsize=10)
    decay.loglog(tensions, [m["t60"] for _, m in sweep], "o-", color="tab:red")
    decay.set_ylabel("T60")
    t60_ticks = [0.01, 0.03, 0.1, 0.3, 1, 3, 10, 30]
    decay.set_yticks(t60_ticks)
    decay.set_yticklabels([seconds_text(t).replace(".00 s", " s") for t in t60_ticks])
    decay.set_xlabel("tension")
    tension_ticks = [0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.43]
    decay.set_xticks(tension_ticks)
    decay.set_xticklabels(["%g" % t for t in tension_ticks])
    decay.grid(which="both", alpha=0.3)
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    fig.savefig(path, dpi=80)
    plt.close(fig)


def draw_presets(rows, renderer, path):
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(len(rows), 2, figsize=(11, 2.0 * len(rows)),
                             gridspec_kw={"width_ratios": [1, 1.2]})
    for (wave, spec), (label, m) in zip(np.atleast_2d(axes), rows):
        shown = shown_length(m)
        x = renderer.render(shown, preset=label)
        draw_pair(wave, spec, x, shown, m["strongest"],
                  "%s: %s, T60 %s, peak %.0f dBFS"
                  % (label, hz(m["strongest"]), seconds_text(m["t60"]), m["peak_db"]), shared_scale=True)
    fig.suptitle("The presets: one strike of level 1 each, %d Hz, all on one dBFS scale" % RATE)
    fig.tight_layout(rect=(0, 0, 1, 0.97))
    fig.savefig(path, dpi=72)
    plt.close(fig)


def preset_rows(renderer):
    """Every preset measured, from the longest ring to the shortest."""
    rows = [(label, measure(renderer, preset=label)) for label in renderer.presets()]
    return sorted(rows, key=lambda row: -row[1]["t60"])


def command_docs(renderer, out):
    import matplotlib

    matplotlib.use("Agg")
    os.makedirs(out, exist_ok=True)
    sweep = [(t, measure(renderer, tension=t, row=SWEEP_ROW, column=SWEEP_COLUMN)) for t in SWEEP_TENSIONS]
    draw_sweep(sweep, os.path.join(out, "pitch_and_decay.png"))
    draw_strikes(renderer, os.path.join(out, "strikes.png"))
    presets = preset_rows(renderer)
    draw_presets(presets, renderer, os.path.join(out, "presets.png"))

    by_tension = dict(sweep)
    tension_rows = [("%g" % t, by_tension[t]) for t in TABLE_TENSIONS]
    text = ["# Measured sound",
            "",
            "Written by `tools/plot_sound.py docs`: one strike of level 1, rendered at %d Hz" % RATE,
            "through waveguide-mesh-render and measured as that script describes.",
            "",
            "## Tension (strike at row %d, column %d)" % (SWEEP_ROW, SWEEP_COLUMN),
            "",
            table(tension_rows, "tension"),
            "",
            "## Presets",
            "",
            table(presets, "preset"),
            ""]
    with open(os.path.join(out, "measurements.md"), "w") as f:
        f.write("\n".join(text))
    print("\n".join(text))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--render", default=os.path.join(ROOT, "build", "tools", "render", "waveguide-mesh-render"),
                        help="the waveguide-mesh-render program")
    parser.add_argument("--bundle", default=os.path.join(ROOT, "build", "lv2", "waveguide_mesh.lv2"),
                        help="bundle folder to play ('' to search LV2_PATH)")
    sub = parser.add_subparsers(dest="command", required=True)
    docs = sub.add_parser("docs", help="draw the pictures and write the measurements into a folder")
    docs.add_argument("out", nargs="?", default=os.path.join(ROOT, "docs"))
    one = sub.add_parser("measure", help="measure one strike")
    one.add_argument("-t", "--tension", type=float)
    one.add_argument("-r", "--row", type=int)
    one.add_argument("-c", "--column", type=int)
    one.add_argument("-p", "--preset")
    one.add_argument("--rate", type=int, default=RATE)
    sub.add_parser("presets", help="measure every preset")
    args = parser.parse_args()

    if not os.access(args.render, os.X_OK):
        sys.exit("%s: no renderer at %s (build the project, or pass --render)" % (sys.argv[0], args.render))
    with tempfile.TemporaryDirectory() as workdir:
        renderer = Renderer(args.render, args.bundle, workdir)
        if args.command == "docs":
            command_docs(renderer, args.out)
        elif args.command == "measure":
            m = measure(renderer, rate=args.rate, tension=args.tension, row=args.row, column=args.column,
                        preset=args.preset)
            print(table([("%s" % (args.preset or "tension %s, row %s, column %s"
                                  % (args.tension, args.row, args.column)), m)], "settings"))
        else:
            print(table(preset_rows(renderer), "preset"))


if __name__ == "__main__":
    main()
