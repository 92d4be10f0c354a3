"""Decoding, shaping and writing the corpus's audio: 48000 Hz mono, 16-bit FLAC."""

import io
import math
import os
import re
import subprocess
import zipfile

import numpy as np
import scipy.signal
import soundfile

RATE = 48000
PEAK = 10 ** (-1 / 20)  # files are written with their peak at -1 dBFS
# A sound inside a game's zip archive is named ARCHIVE!MEMBER.
ARCHIVE_SEPARATOR = "!"
# A recording whose samples lie this close to full scale this often was
# clipped before it was coded: lossy codecs turn the flat tops into ringing
# around full scale, so counting exact plateaus would miss them.
CLIPPING_LEVEL = 0.9
CLIPPED_SHARE = 0.01


class DecodeError(Exception):
    pass


def decode(path):
    """The file's sound as float32 mono at 48 kHz, whatever its format and rate,
    and the rate it had. Read in-process where the sound-file library knows the
    format (no process per clip), through ffmpeg otherwise."""
    source = path
    if ARCHIVE_SEPARATOR in path:
        archive, member = path.split(ARCHIVE_SEPARATOR, 1)
        with zipfile.ZipFile(archive) as opened:
            source = io.BytesIO(opened.read(member))
    try:
        samples, rate = soundfile.read(source, dtype="float32", always_2d=True)
    except (RuntimeError, soundfile.LibsndfileError):
        if source is not path:
            raise DecodeError(f"cannot decode {path}: not a format the sound-file library reads")
        return _decode_with_ffmpeg(path)
    samples = samples.mean(axis=1)
    if samples.size == 0 or not np.all(np.isfinite(samples)):
        raise DecodeError(f"cannot decode {path}: no usable samples")
    if rate != RATE:
        common = math.gcd(rate, RATE)
        samples = scipy.signal.resample_poly(samples, RATE // common, rate // common).astype(np.float32)
    return samples, rate


def _decode_with_ffmpeg(path):
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "info", "-threads", "1", "-i", path, "-vn", "-ac", "1",
               "-af", f"aresample={RATE}:resampler=soxr", "-f", "f32le", "pipe:1"]
    result = subprocess.run(command, capture_output=True)
    log = result.stderr.decode(errors="replace")
    source_rate = re.search(r"Stream #0:\d+.*?: Audio: .*?(\d+) Hz", log)
    if result.returncode != 0 or not source_rate:
        lines = log.strip().splitlines()
        raise DecodeError(f"cannot decode {path}: {lines[-1] if lines else 'ffmpeg failed'}")
    samples = np.frombuffer(result.stdout, dtype=np.float32)
    if samples.size == 0 or not np.all(np.isfinite(samples)):
        raise DecodeError(f"cannot decode {path}: no usable samples")
    return samples, int(source_rate.group(1))


def trim_silence(samples, floor_db=-45, margin_seconds=0.05):
    """The samples without the silence at either end (quieter than `floor_db`
    under the peak), keeping a short margin."""
    peak = np.max(np.abs(samples)) if samples.size else 0
    if peak == 0:
        return samples[:0]
    loud = np.flatnonzero(np.abs(samples) > peak * 10 ** (floor_db / 20))
    margin = int(margin_seconds * RATE)
    return samples[max(0, loud[0] - margin):loud[-1] + margin + 1]


# A recording whose peak stays this far under full scale holds no sound (dither,
# a silent take): joining brings every clip to one loudness, which would raise
# it to the level of speech.
SILENT_PEAK_DB = -50


def is_silent(samples):
    return not samples.size or float(np.max(np.abs(samples))) < 10 ** (SILENT_PEAK_DB / 20)


def clipped_share(samples):
    """The share of samples near or beyond full scale (of the decoded file,
    before any gain)."""
    return float(np.mean(np.abs(samples) >= CLIPPING_LEVEL)) if samples.size else 0.0


def measured_bandwidth(samples, drop_db=50):
    """The highest frequency whose long-term power lies within `drop_db` of
    the median power of the speech band (300 to 3000 Hz): where a recording's
    band ends, whatever rate it was stored at."""
    frames = min(2048, samples.size)
    if frames < 256:
        return RATE / 2
    frequencies, power = scipy.signal.welch(samples, RATE, nperseg=frames)
    reference = np.median(power[(frequencies >= 300) & (frequencies <= 3000)])
    if not reference > 0:
        return RATE / 2
    loud = np.flatnonzero(power > reference * 10 ** (-drop_db / 10))
    return float(frequencies[loud[-1]]) if loud.size else RATE / 2


def rms(samples):
    return float(np.sqrt(np.mean(np.square(samples, dtype=np.float64)))) if samples.size else 0.0


def join(clips, rng, pause_range=(0.15, 0.5)):
    """Clips brought to one loudness and joined with short pauses of random length."""
    parts = []
    for index, clip in enumerate(clips):
        level = rms(clip)
        if level == 0:
            continue
        if parts:
            parts.append(np.zeros(int(rng.uniform(*pause_range) * RATE), dtype=np.float32))
        parts.append((clip * (0.1 / level)).astype(np.float32))
    return np.concatenate(parts) if parts else np.zeros(0, dtype=np.float32)


def write_flac(path, samples):
    """Writes the samples, peak-normalised, as 16-bit FLAC; atomically, so that a
    file that exists is whole."""
    peak = float(np.max(np.abs(samples))) if samples.size else 0.0
    if peak == 0:
        raise DecodeError(f"{path}: nothing but silence to write")
    pcm = np.clip(np.round(samples * (PEAK / peak) * 32767), -32768, 32767).astype("<i2")
    partial = path + ".partial.flac"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    soundfile.write(partial, pcm, RATE, format="FLAC", subtype="PCM_16")
    os.replace(partial, path)
    return pcm.size / RATE
