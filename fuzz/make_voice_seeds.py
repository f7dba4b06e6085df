#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the drum's voice corpus
(fuzz/voice_corpus/seed-*), in the input format described at the top of
fuzz_voices.cpp. Other files in fuzz/voice_corpus are inputs the fuzzer found.

    fuzz/make_voice_seeds.py [output folder, default fuzz/voice_corpus]
"""
import os
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "voice_corpus")
os.makedirs(out, exist_ok=True)


def seed(name, rate, level, tension, mode, split, events):
    body = bytes([rate, level, tension, mode, split])
    for step, note, velocity in events:
        body += bytes([step, note, velocity, 0])
    with open(os.path.join(out, "seed-" + name), "wb") as f:
        f.write(body)


# Modes: 0 the skin map, 1 tuned notes, 2 the kit (1 + value modulo 3).
seed("skin-map-strikes-add-up", 1, 32, 57, 0, 7, [(0, 53, 127), (3, 60, 90), (0, 45, 127), (40, 99, 127)])
seed("tuned-low-end-second-touch", 1, 32, 0, 1, 3, [(0, 28, 127), (20, 29, 127), (47, 33, 64)])
seed("tuned-steal-when-full", 2, 32, 0, 1, 11, [(1, 40 + i, 127) for i in range(20)])
seed("kit-every-piece", 0, 32, 0, 2, 5, [(4, n, 100) for n in (35, 36, 37, 38, 40, 41, 43, 45, 47, 48, 50,
                                                                 60, 61, 62, 63, 64, 65, 66, 75, 76, 77)])
seed("kit-choke-and-silence", 1, 255, 0, 2, 1, [(0, 63, 127), (30, 62, 127), (0, 63, 127), (10, 0, 0),
                                                 (0, 36, 127)])
seed("kit-silent-notes", 1, 32, 0, 2, 9, [(0, n, 127) for n in (42, 46, 49, 51, 56, 70, 81, 127)])
