"""The field's measures of one enhanced signal against its clean reference.

Pure functions on 1-D numpy arrays at 48 kHz (RATE). A measure that has no
meaning for its input (PESQ on a reference with no speech in it, say) is NaN,
never a number that stands for nothing.
"""
import math

import numpy as np
import pesq as pesq_package
import pystoi
from scipy import signal

RATE = 48000
PESQ_RATE = 16000  # P.862.2 wide band is defined at 16 kHz
ENERGY_FLOOR = 1e-10  # as corpus/Measures.cpp, so the two sides agree on silence


def to_16k(audio):
    return signal.resample_poly(audio, 1, RATE // PESQ_RATE)


def si_sdr(estimate, reference):
    """dB; the mean-removed reference projected on the estimate, as corpus/Measures.cpp does."""
    estimate = np.asarray(estimate, np.float64) - np.mean(estimate)
    reference = np.asarray(reference, np.float64) - np.mean(reference)
    reference_energy = reference @ reference
    projection = (estimate @ reference) / reference_energy if reference_energy > 0 else 0.0
    target = projection * reference
    error = estimate - target
    return 10 * math.log10((target @ target + ENERGY_FLOOR) / (error @ error + ENERGY_FLOOR))


def projected_clean(output, clean):
    """The part of `output` that is the clean voice (least-squares scale of `clean`)."""
    energy = clean @ clean
    return clean * ((output @ clean) / energy if energy > 0 else 0.0)


def pesq_wb(estimate, reference):
    """MOS-LQO of P.862.2 (about 1.04 to 4.64); NaN where PESQ finds no utterance."""
    score = pesq_package.pesq(PESQ_RATE, to_16k(reference), to_16k(estimate), "wb",
                              on_error=pesq_package.PesqError.RETURN_VALUES)
    return float(score) if score >= 0 else math.nan  # the error codes are negative


def stoi(estimate, reference):
    return float(pystoi.stoi(reference, estimate, RATE, extended=False))


def estoi(estimate, reference):
    return float(pystoi.stoi(reference, estimate, RATE, extended=True))
