#!/usr/bin/python3
"""How a model's output level follows its input level, and what a right level would be worth.

Runs the engine's `process` on clean voices scaled to several levels and prints,
per level, the output's level relative to the input and its SI-SDR; then, on the
voices as they come, the SI-SDR after restoring each 1.25 s chunk's energy and
each STFT frame's energy from the clean voice (oracles: what a network that
knew the level would gain). A level-blind network pulls every output towards
the level it saw most in training, and its SI-SDR falls with the distance.

    evaluation/level_response.py --weights W [--engine build/quietlark_engine]
        [--items build/evaluation/items] [--voices 8] [--levels=-45,-35,-25]

The clean voices are the evaluation table's clean items (every sixth, made by
scripts/evaluate.sh); needs python3-numpy, python3-scipy and python3-soundfile.
A voice that would peak above full scale at a level is left out of that level's
row: the engine's result clips there, and the clipping, not the network, would
be measured.
"""
import argparse
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf
from scipy import signal

RATE = 48000
CHUNK = 60000  # the engine's chunk, 1.25 s
FRAME, HOP = 1920, 240  # the engine's STFT


def si_sdr(estimate, reference):
    reference = reference - reference.mean()
    estimate = estimate - estimate.mean()
    target = reference * (estimate @ reference) / (reference @ reference)
    return 10 * np.log10((target @ target) / max((estimate - target) @ (estimate - target), 1e-20))


def level_db(x):
    return 10 * np.log10(max(np.mean(x * x), 1e-20))


def enhance(engine, weights, voice, scratch):
    source = scratch / "in.wav"
    sf.write(source, voice.astype(np.float32), RATE, subtype="FLOAT")
    work = scratch / "work"
    subprocess.run([engine, "process", "--input", str(source), "--work-dir", str(work),
                    "--weights", weights, "--export", "none"], check=True, stdout=subprocess.DEVNULL)
    out, _ = sf.read(work / "after.wav", always_2d=True)
    out = out[:, 0]
    return np.pad(out, (0, max(0, len(voice) - len(out))))[: len(voice)]


def chunk_energy_oracle(out, clean):
    fixed = out.copy()
    for start in range(0, len(out), CHUNK):
        part = slice(start, start + CHUNK)
        fixed[part] *= np.sqrt(np.sum(clean[part] ** 2) / max(np.sum(out[part] ** 2), 1e-20))
    return fixed


def frame_energy_oracle(out, clean):
    args = dict(fs=RATE, window="hann", nperseg=FRAME, noverlap=FRAME - HOP)
    _, _, clean_spec = signal.stft(clean, **args)
    _, _, out_spec = signal.stft(out, **args)
    gain = np.sqrt(np.sum(np.abs(clean_spec) ** 2, axis=0) / np.maximum(np.sum(np.abs(out_spec) ** 2, axis=0), 1e-20))
    _, fixed = signal.istft(out_spec * gain, **args)
    return fixed[: len(out)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--weights", required=True)
    parser.add_argument("--engine", default="build/quietlark_engine")
    parser.add_argument("--items", default="build/evaluation/items")
    parser.add_argument("--voices", type=int, default=8)
    parser.add_argument("--levels", default="-45,-35,-25")
    args = parser.parse_args()

    items = sorted(pathlib.Path(args.items).glob("item-*.wav"))
    voices = [sf.read(path)[0] for path in items[5::6][: args.voices]]
    if not voices:
        sys.exit(f"no clean items in {args.items}: run scripts/evaluate.sh first")
    levels = [float(v) for v in args.levels.split(",")]
    print(f"{len(voices)} clean voices, weights {args.weights}\n")
    print("| input level | voices | output level, relative | SI-SDR of the output |\n|---|---|---|---|")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        for level in levels:
            scaled_voices = [voice * 10 ** ((level - level_db(voice)) / 20) for voice in voices]
            scaled_voices = [v for v in scaled_voices if np.max(np.abs(v)) < 1]
            if not scaled_voices:
                print(f"| {level:+.0f} dBFS | 0 | | |")
                continue
            gains, scores = [], []
            for scaled in scaled_voices:
                out = enhance(args.engine, args.weights, scaled, scratch)
                gains.append(level_db(out) - level)
                scores.append(si_sdr(out, scaled))
            print(f"| {level:+.0f} dBFS | {len(scores)} | {np.mean(gains):+.1f} dB | {np.mean(scores):.1f} dB |")

        plain, chunked, framed = [], [], []
        for voice in voices:
            out = enhance(args.engine, args.weights, voice, scratch)
            plain.append(si_sdr(out, voice))
            chunked.append(si_sdr(chunk_energy_oracle(out, voice), voice))
            framed.append(si_sdr(frame_energy_oracle(out, voice), voice))
    print(f"\nvoices at their own level: SI-SDR {np.mean(plain):.1f} dB; each chunk's energy restored "
          f"{np.mean(chunked):.1f} dB; each frame's energy restored {np.mean(framed):.1f} dB")


if __name__ == "__main__":
    main()
