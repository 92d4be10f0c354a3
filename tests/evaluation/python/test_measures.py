"""The field's measures and DNSMOS on cases with a known answer."""
import math
import unittest

import numpy as np

import fixtures  # noqa: F401  (puts evaluation/python on the path)
import dnsmos
import measures

VOICE = fixtures.voice(3.0, seed=1).astype(np.float64)
NOISE = np.random.default_rng(7).standard_normal(len(VOICE)) * 0.02


def delayed(signal, samples):
    return np.concatenate([np.zeros(samples), signal[:-samples]])


class SiSdrTest(unittest.TestCase):
    def test_known_answers(self):
        cases = [  # (what, estimate, expected dB, tolerance)
            ("itself", VOICE, 100.0, None),  # above 100: only the energy floor bounds it
            ("a scaled copy", 0.3 * VOICE, 100.0, None),
            ("the voice plus noise at 0 dB", VOICE + NOISE * np.sqrt(np.mean(VOICE ** 2) / np.mean(NOISE ** 2)), 0.0, 0.2),
            ("silence", np.zeros_like(VOICE), 0.0, 1e-6),  # no target, no error: the floors' ratio
        ]
        for what, estimate, expected, tolerance in cases:
            with self.subTest(what):
                value = measures.si_sdr(estimate, VOICE)
                if tolerance is None:
                    self.assertGreater(value, expected)
                else:
                    self.assertAlmostEqual(value, expected, delta=tolerance)

    def test_a_delayed_copy_is_no_longer_the_voice(self):
        self.assertLess(measures.si_sdr(delayed(VOICE, 480), VOICE), 3.0)

    def test_noise_against_silence_is_far_below(self):
        self.assertLess(measures.si_sdr(NOISE, np.zeros_like(NOISE)), -50)


class IntelligibilityAndQualityTest(unittest.TestCase):
    def test_identical_signals_score_the_maximum(self):
        self.assertAlmostEqual(measures.pesq_wb(VOICE, VOICE), 4.64, delta=0.01)
        self.assertAlmostEqual(measures.stoi(VOICE, VOICE), 1.0, places=6)
        self.assertAlmostEqual(measures.estoi(VOICE, VOICE), 1.0, places=6)

    def test_noise_and_delay_lower_every_score(self):
        noisy = VOICE + 5 * NOISE
        for measure in (measures.pesq_wb, measures.stoi, measures.estoi):
            with self.subTest(measure.__name__):
                self.assertLess(measure(noisy, VOICE), measure(VOICE + NOISE / 5, VOICE))
                self.assertLess(measure(noisy, VOICE), 0.95 * measure(VOICE, VOICE))

    def test_pesq_of_a_silent_reference_has_no_value(self):
        self.assertTrue(math.isnan(measures.pesq_wb(VOICE, np.zeros_like(VOICE))))


class DnsmosTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dnsmos = dnsmos.Dnsmos(threads=1)

    def test_scores_lie_in_range_and_noise_lowers_the_background(self):
        clean, noisy = self.dnsmos(VOICE), self.dnsmos(VOICE + 5 * NOISE)
        for scores in (clean, noisy):
            for key in ("sig", "bak", "ovrl"):
                self.assertTrue(1.0 <= scores[key] <= 5.0, (key, scores))
        self.assertLess(noisy["bak"], clean["bak"])

    def test_silence_has_no_score(self):
        self.assertTrue(all(math.isnan(v) for v in self.dnsmos(np.zeros(48000)).values()))


if __name__ == "__main__":
    unittest.main()
