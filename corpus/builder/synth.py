"""Synthetic noises: colours, mains hum, clicks and crackle. Each a function of
its seed alone."""

import numpy as np

from audio import RATE


def _shaped(rng, count, exponent):
    """Gaussian noise whose power falls as f^exponent (0 white, -1 pink, -2
    brown, +1 blue), shaped in the frequency domain; DC removed."""
    spectrum = np.fft.rfft(rng.standard_normal(count))
    frequencies = np.fft.rfftfreq(count, 1 / RATE)
    frequencies[0] = frequencies[1]
    # A floor at 10 Hz keeps brown noise from a rumble below hearing.
    spectrum *= np.maximum(frequencies, 10.0) ** (exponent / 2)
    spectrum[0] = 0
    return np.fft.irfft(spectrum, count)


def hum(rng, count):
    """Mains hum at 50 or 60 Hz with odd and even harmonics of random strength,
    slightly wandering in pitch, with a little buzz."""
    fundamental = rng.choice([50.0, 60.0]) * (1 + rng.uniform(-0.01, 0.01))
    t = np.arange(count) / RATE
    drift = 0.002 * np.sin(2 * np.pi * rng.uniform(0.05, 0.3) * t)
    phase = 2 * np.pi * fundamental * np.cumsum(1 + drift) / RATE
    signal = np.zeros(count)
    for harmonic in range(1, 16):
        strength = rng.uniform(0.05, 1.0) / harmonic ** rng.uniform(0.5, 1.5)
        signal += strength * np.sin(harmonic * phase + rng.uniform(0, 2 * np.pi))
    return signal + 0.02 * np.std(signal) * rng.standard_normal(count)


def clicks(rng, count):
    """Crackle of a worn record or a bad contact: sparse impulses of random height
    and short decays over a faint hiss."""
    signal = 0.01 * rng.standard_normal(count)
    rate = rng.uniform(2, 40)  # clicks per second
    positions = np.sort(rng.integers(0, count, int(rate * count / RATE)))
    for position in positions:
        length = int(rng.integers(8, 400))
        decay = np.exp(-np.arange(length) / rng.uniform(2, length / 3))
        burst = rng.standard_normal(length) * decay * rng.pareto(2.0)
        end = min(count, position + length)
        signal[position:end] += burst[:end - position]
    return signal


KINDS = {
    "white": lambda rng, count: _shaped(rng, count, 0),
    "pink": lambda rng, count: _shaped(rng, count, -1),
    "brown": lambda rng, count: _shaped(rng, count, -2),
    "blue": lambda rng, count: _shaped(rng, count, 1),
    "hum": hum,
    "clicks": clicks,
}


def make(kind, seed, seconds):
    rng = np.random.default_rng(seed)
    return KINDS[kind](rng, int(seconds * RATE)).astype(np.float32)
