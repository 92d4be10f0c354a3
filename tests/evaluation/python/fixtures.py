"""A small work directory as build/quietlark_evaluate leaves it, made for the scorer's tests."""
import csv
import pathlib
import sys

import numpy as np
import soundfile as sf

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "evaluation" / "python"))

RATE = 48000


def voice(seconds, seed):
    """A voiced sound with syllables and pauses: harmonics of a gliding pitch, full band."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * RATE)) / RATE
    pitch = 140 + 30 * np.sin(2 * np.pi * 0.7 * t + rng.uniform(0, 6))
    phase = 2 * np.pi * np.cumsum(pitch) / RATE
    harmonics = sum(np.sin(k * phase) / k for k in range(1, 60) if k * 200 < RATE / 2)
    syllables = np.clip(np.sin(2 * np.pi * 3.5 * t + rng.uniform(0, 6)), 0, None) ** 2
    hiss = 0.05 * rng.standard_normal(len(t))  # fricative energy up to 24 kHz
    return (0.1 * (harmonics + hiss) * syllables).astype(np.float32)


def write_wav(path, audio):
    sf.write(path, np.asarray(audio, np.float32), RATE, subtype="FLOAT")


def make_work_dir(root, items=2, seconds=3.0, transcripts=None, clean_voices=None):
    """Items alternating 5 dB and clean (real-voices); two systems: `half` (the input with the
    noise halved) and `quiet` (the input 6 dB down). Returns root."""
    root = pathlib.Path(root)
    (root / "items").mkdir(parents=True, exist_ok=True)
    for folder in ("half", "quiet"):
        (root / folder).mkdir(exist_ok=True)
    rows = []
    for index in range(items):
        name = f"real-{index:03d}"
        clean = clean_voices[index] if clean_voices else voice(seconds, index)
        snr = None if index % 2 else 5.0
        rng = np.random.default_rng(100 + index)
        noise = rng.standard_normal(len(clean)).astype(np.float32)
        noise *= 0 if snr is None else np.sqrt(np.mean(clean ** 2) / np.mean(noise ** 2) / 10 ** (snr / 10))
        write_wav(root / "items" / f"{name}.clean.wav", clean)
        write_wav(root / "items" / f"{name}.wav", clean + noise)
        write_wav(root / "half" / f"{name}.wav", clean + noise / 2)
        write_wav(root / "quiet" / f"{name}.wav", (clean + noise) / 2)
        rows.append({"item": name, "section": "real-voices", "condition": "clean" if snr is None else "5",
                     "input_snr_db": "" if snr is None else "5", "noise_kind": "" if snr is None else "white",
                     "voice": f"voice {index}", "full_band": "1",
                     "transcript": transcripts[index] if transcripts else "", "seconds": f"{len(clean) / RATE:g}"})
    with open(root / "items.csv", "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)
    with open(root / "systems.csv", "w", newline="") as file:
        file.write("system,folder,threads,processing_seconds,audio_seconds\n"
                   f"half noise,half,1,{0.1 * items},{seconds * items}\nquiet,quiet,1,{0.2 * items},{seconds * items}\n")
    return root
