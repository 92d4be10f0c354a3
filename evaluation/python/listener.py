"""What listeners complain of most, measured against the clean voice.

Pure functions of an output and its clean reference (1-D arrays at 48 kHz),
on 20 ms frames. The speech frames are the clean voice's frames within
SPEECH_RANGE_DB of its loudest: the level change, the dropouts and the band
gains are taken there, so pauses (where the output is the residual noise)
do not count as speech.

- level_change_db: the output's energy over the clean voice's, speech frames.
- dropout_share: the share of speech frames that come out more than
  DROPOUT_DB below the clean voice's frame (a word swallowed).
- band_gain_db: the output's power over the clean voice's in a band (below
  300 Hz, above 4 kHz, above 8 kHz), speech frames, Hann-windowed 20 ms
  spectra (50 Hz bins). NaN where the clean voice has next to nothing in the
  band (a voice band-limited below 8 kHz, say).
- chunk_swing: the residual noise (output less its projection on the clean
  voice) as a level envelope in dB, 20 ms frames (a 50 Hz envelope rate),
  and that envelope's power at the engine's chunk rate (chunks meet every
  45000 samples: 1.0667 Hz) over the median power at neighbouring rates.
  A residual that pumps with the chunks stands out; one that does not sits
  near 0 dB. Resolution: an item of T seconds resolves rates 1/T apart, so
  the neighbours are the chunk rate +- k/T within 0.6-1.6 Hz (only two at
  3 s: 0.73 and 1.40 Hz). Below the chunk rate's 1/T the envelope's slow
  drift would leak in, so it is detrended first and the window is
  rectangular (whose bins k/T apart are independent). One 3 s item's ratio
  is a draw of a few degrees of freedom, so read it as a mean over items;
  items shorter than three chunk periods (2.8 s) get NaN.
"""
import math
import typing

import numpy as np
from scipy import signal

from measures import RATE, projected_clean

FRAME = RATE // 50  # 20 ms
ENERGY_FLOOR = 1e-12  # about -120 dBFS per sample
SPEECH_RANGE_DB = 30.0
DROPOUT_DB = 10.0
CHUNK_HOP = 45000  # the engine's chunks meet every 0.9375 s
CHUNK_RATE_HZ = RATE / CHUNK_HOP
NEIGHBOUR_BAND_HZ = (0.6, 1.6)
MIN_CHUNK_PERIODS = 3
ENVELOPE_RANGE_DB = 60.0  # a frame of silence in the residual counts as this far below its loudest
SILENT_RESIDUAL_DB = -80.0  # a residual this far below the clean voice has no level to swing
BAND_PRESENCE_DB = -60.0  # a clean voice with less than this share in a band has no gain there


def _frames(audio):
    """(frames, FRAME): the last partial frame padded with zeros."""
    count = -(-len(audio) // FRAME)
    padded = np.zeros(count * FRAME)
    padded[:len(audio)] = audio
    return padded.reshape(count, FRAME)


def frame_energies(audio):
    """Mean square per frame, the last partial frame over its own samples."""
    sums = np.sum(_frames(audio) ** 2, axis=1)
    lengths = np.full(len(sums), FRAME)
    if len(audio) % FRAME:
        lengths[-1] = len(audio) % FRAME
    return sums / lengths


def to_db(energy):
    return 10 * np.log10(np.asarray(energy) + ENERGY_FLOOR)


def speech_frames(clean):
    levels = to_db(frame_energies(clean))
    if len(levels) == 0 or levels.max() <= to_db(0) + 1:
        return np.zeros(len(levels), bool)
    return levels >= levels.max() - SPEECH_RANGE_DB


def level_change_db(output, clean):
    speech = speech_frames(clean)
    if not speech.any():
        return math.nan
    return float(to_db(frame_energies(output)[speech].sum()) - to_db(frame_energies(clean)[speech].sum()))


def dropout_share(output, clean):
    speech = speech_frames(clean)
    if not speech.any():
        return math.nan
    drop = to_db(frame_energies(output)) < to_db(frame_energies(clean)) - DROPOUT_DB
    return float(np.mean(drop[speech]))


def _speech_spectra(audio, speech):
    return np.abs(np.fft.rfft(_frames(audio)[speech] * signal.windows.hann(FRAME, sym=False), axis=1)) ** 2


def band_gain_db(output, clean, low_hz, high_hz=RATE / 2):
    speech = speech_frames(clean)
    if not speech.any():
        return math.nan
    frequencies = np.fft.rfftfreq(FRAME, 1 / RATE)
    band = (frequencies > low_hz) & (frequencies < high_hz)  # DC is never in a band
    clean_power = _speech_spectra(clean, speech)
    clean_band = clean_power[:, band].sum()
    if clean_band <= clean_power.sum() * 10 ** (BAND_PRESENCE_DB / 10):
        return math.nan
    return float(to_db(_speech_spectra(output, speech)[:, band].sum()) - to_db(clean_band))


class ChunkSwing(typing.NamedTuple):
    ratio_db: float  # the chunk rate's power over its neighbours' median
    depth_db: float  # peak-to-peak level swing of the chunk-rate component


NO_SWING = ChunkSwing(math.nan, math.nan)


def _envelope_power(envelope, rate_hz, envelope_rate):
    n = np.arange(len(envelope))
    return abs(np.sum(envelope * np.exp(-2j * np.pi * rate_hz * n / envelope_rate))) ** 2


def chunk_swing(output, clean):
    if len(output) < MIN_CHUNK_PERIODS * CHUNK_HOP:
        return NO_SWING
    residual = output - projected_clean(output, clean)
    if to_db(np.mean(residual ** 2)) - to_db(np.mean(clean ** 2)) < SILENT_RESIDUAL_DB:
        return NO_SWING
    # Whole frames only: the envelope must be sampled at one rate.
    whole = len(residual) // FRAME * FRAME
    levels = to_db(frame_energies(residual[:whole]))
    envelope = signal.detrend(np.maximum(levels, levels.max() - ENVELOPE_RANGE_DB))
    envelope_rate = RATE / FRAME
    seconds = len(envelope) / envelope_rate
    low, high = NEIGHBOUR_BAND_HZ
    steps = range(math.ceil((low - CHUNK_RATE_HZ) * seconds), math.floor((high - CHUNK_RATE_HZ) * seconds) + 1)
    neighbours = [_envelope_power(envelope, CHUNK_RATE_HZ + k / seconds, envelope_rate) for k in steps if k != 0]
    if len(neighbours) < 2:
        return NO_SWING
    at_chunk_rate = _envelope_power(envelope, CHUNK_RATE_HZ, envelope_rate)
    amplitude = 2 * math.sqrt(at_chunk_rate) / len(envelope)
    return ChunkSwing(float(10 * math.log10((at_chunk_rate + 1e-20) / (np.median(neighbours) + 1e-20))),
                      float(2 * amplitude))
