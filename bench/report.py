#!/usr/bin/python3
"""Runs mesh_bench and prints its results as Markdown tables.

    /usr/bin/python3 bench/report.py build-bench/bench/mesh_bench [options] [-- mesh_bench args]

Every benchmark is repeated (5 times by default) and the median of its time
per sample is reported, with the ratios the mesh's speed is judged by:
in-order / plugin run and in-order / ring_mesh (how much faster the plugin
and its fast path are than the straightforward in-order step), for the
plugin run and the four lanes each state against the ringing state at the
same block size (no state should cost more than 1.5 times ringing), and
STK's Mesh2D against the plugin run. With --callgrind RING_CALLS it also
counts instructions per sample under callgrind for every path and block
(ringing, and the subnormal state), which do not wander with the machine's
load. Standard library only (and valgrind for the counts).
"""

import argparse
import concurrent.futures
import json
import os
import platform
import re
import subprocess
import sys

PATHS = [  # (benchmark name, column heading)
    ("BM_plugin_run", "plugin run"),
    ("BM_ring_mesh", "ring_mesh"),
    ("BM_ring_mesh_four_lanes", "ring_mesh, 4 lanes"),
    ("BM_in_order", "in-order"),
]
# Lane widths that mesh_bench times when the CPU has them, beside the widest.
WIDTHS = [("BM_ring_mesh_four_lanes", "4 lanes"), ("BM_ring_mesh_four_lanes_sse41", "4 lanes, SSE4.1"),
          ("BM_ring_mesh_four_lanes_avx", "4 lanes, AVX"), ("BM_ring_mesh_eight_lanes", "8 lanes")]
STK = "BM_stk_mesh2d_7x7"
# (ring_calls path, column heading) for the instruction counts.
COUNTED = [("plugin", "plugin run"), ("widest", "ring_mesh"), ("four", "4 lanes"),
           ("four-rounding", "4 lanes, SSE4.1"), ("four-avx", "4 lanes, AVX"), ("eight", "8 lanes"),
           ("in-order", "in-order")]
COUNT_LENGTHS = (9600, 48000)  # samples; the difference leaves out start-up
STATES = ["ringing", "silence", "nan", "subnormal"]
STATE_LIMIT = 1.5  # most a state may cost, relative to ringing


def run_benchmark(binary, repetitions, extra):
    command = [
        binary,
        "--benchmark_format=json",
        "--benchmark_repetitions=%d" % repetitions,
        "--benchmark_report_aggregates_only=true",
        # Repetitions of different benchmarks take turns, so that a change in
        # the machine's load while it runs falls on all of them alike.
        "--benchmark_enable_random_interleaving=true",
    ] + extra
    print("running: %s" % " ".join(command), file=sys.stderr)
    result = subprocess.run(command, stdout=subprocess.PIPE, check=True)
    run = json.loads(result.stdout)
    # The benchmark inherits this process's CPUs (taskset); note a restriction.
    if hasattr(os, "sched_getaffinity"):
        allowed = sorted(os.sched_getaffinity(0))
        if len(allowed) < (os.cpu_count() or 0):
            run.setdefault("context", {})["pinned_to_cpus"] = ",".join(str(cpu) for cpu in allowed)
    return run


def instructions(ring_calls, path, block, samples, state):
    """Instructions callgrind counts for one run of ring_calls, or None where
    the path cannot run here (a lane width the CPU lacks)."""
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
               ring_calls, path, str(block), str(samples)] + ([state] if state != "ringing" else [])
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"Collected\s*:\s*(\d+)", result.stderr)
    return int(match.group(1)) if result.returncode == 0 and match else None


def count_instructions(ring_calls, blocks, jobs):
    """{(path, state, block): instructions per sample}, from two lengths of
    each run, in parallel."""
    runs = [(path, state, block) for path, _ in COUNTED for state in ("ringing", "subnormal") for block in blocks]
    print("counting instructions: %d runs of %s under callgrind" % (2 * len(runs), ring_calls), file=sys.stderr)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {(run, samples): pool.submit(instructions, ring_calls, run[0], run[2], samples, run[1])
                   for run in runs for samples in COUNT_LENGTHS}
        counts = {}
        for run in runs:
            short, long = (futures[(run, samples)].result() for samples in COUNT_LENGTHS)
            if short is not None and long is not None:
                counts[run] = (long - short) / (COUNT_LENGTHS[1] - COUNT_LENGTHS[0])
    return counts


def print_counts(counts):
    if not counts:
        return
    blocks = sorted({block for (_, _, block) in counts})
    paths = [(path, heading) for path, heading in COUNTED if any(key[0] == path for key in counts)]
    print("## Instructions per sample (callgrind, ring_calls; ringing unless said)")
    print()
    # The subnormal state against ringing in each path that has a limit on it.
    limited = [("widest", "ring_mesh"), ("four", "4 lanes"), ("four-rounding", "4 lanes, SSE4.1"),
               ("four-avx", "4 lanes, AVX")]
    print("| block | " + " | ".join(heading for _, heading in paths) + " | in-order / ring_mesh | "
          + " | ".join("subnormal / ringing, " + heading for _, heading in limited) + " |")
    print("|---:|" + "---:|" * (len(paths) + 1 + len(limited)))
    count = lambda path, block, state="ringing": counts.get((path, state, block))
    whole = lambda value: "n/a" if value is None else "%.0f" % value
    for block in blocks:
        print("| %d | %s | %s | %s |" % (
            block, " | ".join(whole(count(path, block)) for path, _ in paths),
            ratio(count("in-order", block), count("widest", block)),
            " | ".join(ratio(count(path, block, "subnormal"), count(path, block)) for path, _ in limited)))
    print()


def medians(run):
    """{(path, state, block): median seconds per sample}, the labels seen and
    {(path, state, block): coefficient of variation across the repetitions}."""
    table, labels, spread = {}, {}, {}
    for entry in run["benchmarks"]:
        aggregate = entry.get("aggregate_name") if entry.get("run_type") == "aggregate" else None
        if aggregate == "cv":
            parts = entry.get("run_name", "").split("/")
            if len(parts) == 3 and "time_per_sample" in entry:
                spread[(parts[0], parts[1], int(parts[2]))] = float(entry["time_per_sample"])
            continue
        if aggregate is not None and aggregate != "median":
            continue
        name = entry.get("run_name", entry["name"])
        parts = name.split("/")
        if len(parts) != 3:
            continue
        key = (parts[0], parts[1], int(parts[2]))
        if "error_occurred" in entry and entry["error_occurred"]:
            labels[key] = "error: " + entry.get("error_message", "")
            continue
        if "time_per_sample" in entry:
            table[key] = float(entry["time_per_sample"])
        if entry.get("label"):
            labels[key] = entry["label"]
    return table, labels, spread


def ns(value):
    if value is None:
        return "n/a"
    ns_value = value * 1e9
    return "%.0f" % ns_value if ns_value >= 100 else "%.1f" % ns_value


def ratio(numerator, denominator):
    if numerator is None or not denominator:
        return "n/a"
    return "%.2f" % (numerator / denominator)


def cpu_model():
    """Model name, family, model and stepping of the first CPU in /proc/cpuinfo."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if not line.strip():
                    break
                key, _, value = line.partition(":")
                fields[key.strip()] = value.strip()
    except OSError:
        pass
    name = fields.get("model name") or platform.processor() or "unknown"
    if "cpu family" in fields:
        name += " (family %s, model %s, stepping %s)" % (
            fields["cpu family"], fields.get("model", "?"), fields.get("stepping", "?"))
    return name


def build_settings(binary):
    """Compiler and flags from the CMake cache of the build the binary is in."""
    folder = os.path.dirname(os.path.abspath(binary))
    for _ in range(3):
        cache = os.path.join(folder, "CMakeCache.txt")
        if os.path.exists(cache):
            break
        folder = os.path.dirname(folder)
    else:
        return {}
    settings = {}
    with open(cache) as lines:
        for line in lines:
            match = re.match(r"(CMAKE_CXX_COMPILER|CMAKE_BUILD_TYPE|CMAKE_CXX_FLAGS(_RELEASE)?):[A-Z]+=(.*)", line)
            if match:
                settings[match.group(1)] = match.group(3).strip()
    compiler = settings.get("CMAKE_CXX_COMPILER")
    if compiler:
        try:
            version = subprocess.run([compiler, "--version"], stdout=subprocess.PIPE, text=True, check=True)
            settings["compiler_version"] = version.stdout.splitlines()[0]
        except (OSError, subprocess.CalledProcessError, IndexError):
            pass
    return settings


def print_machine(run, binary):
    context = run.get("context", {})
    settings = build_settings(binary) if binary else {}
    print("## Machine and build")
    print()
    print("- CPU: %s, %s logical CPUs, %s MHz (as the benchmark library reads it)"
          % (cpu_model(), context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?")))
    caches = context.get("caches", [])
    if caches:
        print("- Caches: " + ", ".join(
            "L%d %s %d KiB" % (c["level"], c["type"].lower(), c["size"] // 1024) for c in caches))
    if context.get("pinned_to_cpus"):
        print("- Pinned to CPU(s): %s" % context["pinned_to_cpus"])
    if "load_avg" in context:
        print("- Load average at the start: %s" % ", ".join("%.2f" % x for x in context["load_avg"]))
    if settings:
        print("- Compiler: %s" % settings.get("compiler_version", settings.get("CMAKE_CXX_COMPILER", "?")))
        quoted = lambda flags: "`%s`" % flags if flags else "(none)"
        print("- Build type: %s; CMAKE_CXX_FLAGS: %s; release flags: %s (the mesh code adds "
              "`-ffp-contract=off -fno-fast-math`)"
              % (settings.get("CMAKE_BUILD_TYPE", "?"), quoted(settings.get("CMAKE_CXX_FLAGS", "")),
                 quoted(settings.get("CMAKE_CXX_FLAGS_RELEASE", ""))))
    print("- Kernel: %s %s" % (platform.system(), platform.release()))
    repetitions = max((entry.get("repetitions", 1) for entry in run.get("benchmarks", [])), default=1)
    print("- Run: %s, %d repetitions of each benchmark, median taken" % (context.get("date", "?"), repetitions))
    print("- Outputs agree bit for bit: %s" % context.get("outputs_agree", "not reported"))
    print()


def print_tables(table, labels, spread):
    blocks = sorted({block for (_, _, block) in table})
    widths = [(path, heading) for path, heading in WIDTHS if any(key[0] == path for key in table)]
    print("## Nanoseconds per sample (median)")
    print()
    print("| state | block | " + " | ".join(heading for _, heading in PATHS)
          + " | in-order / plugin run | in-order / ring_mesh | in-order / 4 lanes | plugin run / ringing | 4 lanes / ringing |")
    print("|---|---:|" + "---:|" * (len(PATHS) + 5))
    for state in STATES:
        for block in blocks:
            row = [table.get((path, state, block)) for path, _ in PATHS]
            if all(value is None for value in row):
                continue
            plugin, direct, four_lanes, in_order = row[0], row[1], row[2], row[3]
            ringing = table.get(("BM_plugin_run", "ringing", block))
            four_lanes_ringing = table.get(("BM_ring_mesh_four_lanes", "ringing", block))
            print("| %s | %d | %s | %s | %s | %s | %s | %s |" % (
                state, block, " | ".join(ns(value) for value in row),
                ratio(in_order, plugin), ratio(in_order, direct), ratio(in_order, four_lanes),
                ratio(plugin, ringing), ratio(four_lanes, four_lanes_ringing)))
    print()

    if len(widths) > 1:
        print("## Every lane width this CPU has, side by side (ring_mesh, nanoseconds per sample, median)")
        print()
        print("| state | block | " + " | ".join(heading for _, heading in widths)
              + " | " + " | ".join("4 lanes / " + heading for _, heading in widths[1:]) + " |")
        print("|---|---:|" + "---:|" * (2 * len(widths) - 1))
        for state in STATES:
            for block in blocks:
                row = [table.get((path, state, block)) for path, _ in widths]
                if all(value is None for value in row):
                    continue
                print("| %s | %d | %s | %s |" % (state, block, " | ".join(ns(value) for value in row),
                                                 " | ".join(ratio(row[0], value) for value in row[1:])))
        print()

    stk_rows = [(state, block) for state in STATES for block in blocks if (STK, state, block) in table]
    if stk_rows:
        print("## STK's Mesh2D 7x7 for comparison (36 junctions, double precision, one tick() per sample)")
        print()
        print("| state | block | Mesh2D ns/sample | Mesh2D / plugin run |")
        print("|---|---:|---:|---:|")
        for state, block in stk_rows:
            value = table[(STK, state, block)]
            print("| %s | %d | %s | %s |" % (state, block, ns(value), ratio(value, table.get(("BM_plugin_run", state, block)))))
        print()

    print("## Summary")
    print()
    def costliest(path, block):
        ringing = table.get((path, "ringing", block))
        worst = None
        for state in STATES:
            value = table.get((path, state, block))
            if value is not None and ringing:
                if worst is None or value / ringing > worst[1]:
                    worst = (state, value / ringing)
        if worst is None:
            return ""
        return "%s at %.2f x ringing (%s the %.1f x limit)" % (
            worst[0], worst[1], "within" if worst[1] <= STATE_LIMIT else "over", STATE_LIMIT)

    for block in blocks:
        in_order = table.get(("BM_in_order", "ringing", block))
        ringing = table.get(("BM_plugin_run", "ringing", block))
        line = "- block %d: ringing, in-order / plugin run = %s" % (block, ratio(in_order, ringing))
        plugin_worst = costliest("BM_plugin_run", block)
        if plugin_worst:
            line += "; costliest state for the plugin run: " + plugin_worst
        four_lanes_worst = costliest("BM_ring_mesh_four_lanes", block)
        if four_lanes_worst:
            line += "; in 4 lanes: " + four_lanes_worst
        rounding_worst = costliest("BM_ring_mesh_four_lanes_sse41", block)
        if rounding_worst:
            line += "; in 4 lanes with SSE4.1: " + rounding_worst
        avx_worst = costliest("BM_ring_mesh_four_lanes_avx", block)
        if avx_worst:
            line += "; in 4 lanes with AVX: " + avx_worst
        stk = table.get((STK, "ringing", block))
        if stk and ringing:
            line += "; STK Mesh2D / plugin run = %s" % ratio(stk, ringing)
        print(line)
    if spread:
        values = sorted(spread.values())
        worst = max(spread, key=spread.get)
        print("- spread across repetitions (coefficient of variation of the time per sample): "
              "median %.1f %%, largest %.1f %% (%s)" % (100 * values[len(values) // 2], 100 * spread[worst], "/".join(
                  str(part) for part in worst)))
    print()

    shown = sorted({(state, label) for (path, state, _), label in labels.items()})
    if shown:
        print("What each state held at the end of its run (labels of the benchmarks):")
        print()
        for state in STATES:
            seen = sorted({label for (s, label) in shown if s == state})
            if seen:
                print("- %s: %s" % (state, " / ".join(seen)))
        print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?",
                        help="the mesh_bench program (with --from-json: only read for the build's settings)")
    parser.add_argument("--repetitions", type=int, default=5, help="repetitions of each benchmark (default 5)")
    parser.add_argument("--from-json", help="tabulate a saved run instead of running the benchmark")
    parser.add_argument("--save-json", help="also write the run's JSON here")
    parser.add_argument("--callgrind", metavar="RING_CALLS",
                        help="also count instructions per sample with this ring_calls program under callgrind")
    parser.add_argument("--jobs", type=int, default=8, help="callgrind runs at once (default 8)")
    # Everything after a lone -- goes to mesh_bench as it is.
    arguments = sys.argv[1:]
    extra = []
    if "--" in arguments:
        split = arguments.index("--")
        arguments, extra = arguments[:split], arguments[split + 1:]
    options = parser.parse_args(arguments)

    if options.from_json:
        with open(options.from_json) as saved:
            run = json.load(saved)
    elif options.binary:
        run = run_benchmark(options.binary, options.repetitions, extra)
    elif options.callgrind:
        run = None  # counts only
    else:
        parser.error("give the mesh_bench program, --from-json or --callgrind")
    if run is not None and options.save_json:
        with open(options.save_json, "w") as out:
            json.dump(run, out, indent=1)

    table, labels, spread = medians(run) if run is not None else ({}, {}, {})
    if run is not None:
        print_machine(run, options.binary)
    if options.callgrind:
        blocks = sorted({block for (_, _, block) in table}) or [1, 4, 8, 16, 32, 64, 256, 4096]
        print_counts(count_instructions(options.callgrind, blocks, options.jobs))
    if run is not None:
        print_tables(table, labels, spread)
    return 0

if __name__ == "__main__":
    sys.exit(main())
