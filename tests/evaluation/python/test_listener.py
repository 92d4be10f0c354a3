"""The listener's measures on constructed outputs whose answer is known."""
import math
import unittest

import numpy as np
from scipy import signal

import fixtures  # noqa: F401  (puts evaluation/python on the path)
import listener

RATE = listener.RATE
VOICE = fixtures.voice(3.0, seed=2).astype(np.float64)
TIME = np.arange(len(VOICE)) / RATE


def tone(seconds=3.0, hz=440.0):
    return 0.3 * np.sin(2 * np.pi * hz * np.arange(int(seconds * RATE)) / RATE)


def every_other_frame_zeroed(audio):
    out = audio.copy()
    out[:len(out) // listener.FRAME * listener.FRAME].reshape(-1, listener.FRAME)[::2] = 0
    return out


def high_passed(audio, hz=600):
    return signal.sosfiltfilt(signal.butter(8, hz, "high", fs=RATE, output="sos"), audio)


def low_passed(audio, hz=3000):
    return signal.sosfiltfilt(signal.butter(8, hz, "low", fs=RATE, output="sos"), audio)


def with_residual(clean, modulation_depth, seed, seconds=None):
    rng = np.random.default_rng(seed)
    noise = 0.02 * rng.standard_normal(len(clean))
    swing = 1 + modulation_depth * np.sin(2 * np.pi * listener.CHUNK_RATE_HZ * np.arange(len(clean)) / RATE + seed)
    return clean + noise * swing


class LevelAndDropoutTest(unittest.TestCase):
    def test_level_change(self):
        for gain_db in (-6.0, 0.0, 3.0):
            with self.subTest(gain_db=gain_db):
                self.assertAlmostEqual(listener.level_change_db(VOICE * 10 ** (gain_db / 20), VOICE), gain_db, places=6)

    def test_dropout_share(self):
        cases = [  # (what, output, clean, share)
            ("every other frame of a steady tone zeroed", every_other_frame_zeroed(tone()), tone(), 0.5),
            ("the voice itself", VOICE, VOICE, 0.0),
            ("the voice 6 dB down: quieter, not dropped", VOICE / 2, VOICE, 0.0),
            ("the voice 20 dB down", VOICE / 10, VOICE, 1.0),
        ]
        for what, output, clean, share in cases:
            with self.subTest(what):
                self.assertAlmostEqual(listener.dropout_share(output, clean), share, places=6)

    def test_a_silent_reference_has_no_speech_to_measure(self):
        silence = np.zeros(RATE)
        for measure in (listener.level_change_db, listener.dropout_share):
            self.assertTrue(math.isnan(measure(VOICE[:RATE], silence)))


class BandGainTest(unittest.TestCase):
    def test_band_gains(self):
        cases = [  # (what, output, band low, band high, expected check)
            ("high-passed at 600 Hz loses the low band", high_passed(VOICE), 0, 300, lambda g: g < -20),
            ("high-passed keeps the top band", high_passed(VOICE), 8000, RATE / 2, lambda g: abs(g) < 0.5),
            ("low-passed at 3 kHz loses above 4 kHz", low_passed(VOICE), 4000, RATE / 2, lambda g: g < -20),
            ("low-passed keeps the low band", low_passed(VOICE), 0, 300, lambda g: abs(g) < 0.5),
            ("a gain of -6 dB is -6 dB in every band", VOICE / 2, 8000, RATE / 2, lambda g: abs(g + 6.02) < 0.01),
        ]
        for what, output, low, high, check in cases:
            with self.subTest(what):
                gain = listener.band_gain_db(output, VOICE, low, high)
                self.assertTrue(check(gain), gain)

    def test_a_band_the_voice_lacks_has_no_gain(self):
        narrow = low_passed(VOICE, 3000)
        self.assertTrue(math.isnan(listener.band_gain_db(VOICE, narrow, 8000)))


class ChunkSwingTest(unittest.TestCase):
    def test_a_residual_pumping_at_the_chunk_rate_stands_out(self):
        for seconds in (3.0, 10.0):
            clean = np.resize(VOICE, int(seconds * RATE))
            with self.subTest(seconds=seconds):
                pumping = [listener.chunk_swing(with_residual(clean, 0.1, seed), clean) for seed in range(6)]
                steady = [listener.chunk_swing(with_residual(clean, 0.0, seed), clean) for seed in range(6)]
                self.assertGreater(min(s.ratio_db for s in pumping), 12)
                self.assertLess(np.mean([s.ratio_db for s in steady]), 6)
                # 20 log10(1 + 0.1 sin) swings 1.74 dB peak to peak.
                self.assertAlmostEqual(np.mean([s.depth_db for s in pumping]), 1.74, delta=0.15)
                self.assertLess(max(s.depth_db for s in steady), 0.3)

    def test_no_value_where_it_would_mean_nothing(self):
        short = VOICE[:2 * listener.CHUNK_HOP]
        cases = [("under three chunk periods", with_residual(short, 0.5, 0), short),
                 ("no residual at all", 0.5 * VOICE, VOICE)]
        for what, output, clean in cases:
            with self.subTest(what):
                self.assertTrue(all(math.isnan(v) for v in listener.chunk_swing(output, clean)))


if __name__ == "__main__":
    unittest.main()
