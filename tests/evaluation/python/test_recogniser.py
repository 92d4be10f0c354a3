"""The word error rate: the normaliser, the rate, and Whisper tiny on a voice espeak-ng speaks."""
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
import soundfile as sf
from scipy import signal

import fixtures
import recogniser
import workdir

SENTENCE = "Please call me tomorrow morning."
MODEL = "openai/whisper-tiny"


class NormaliseAndRateTest(unittest.TestCase):
    def test_normalise(self):
        cases = [("Don't  STOP—now, ok?", "dont stop now ok"), ("«Ça va», dit-il.", "ça va dit il"),
                 ("  ", ""), ("3.5 km", "3 5 km")]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(recogniser.normalise(text), expected)

    def test_word_error_rate(self):
        cases = [("Hello, world!", "hello world", 0.0), ("one two three four", "one two four", 0.25),
                 ("one two", "", 1.0), ("one two", "one two three four", 1.0)]
        for reference, hypothesis, expected in cases:
            with self.subTest(reference=reference, hypothesis=hypothesis):
                self.assertAlmostEqual(recogniser.word_error_rate(reference, hypothesis), expected)
        self.assertTrue(np.isnan(recogniser.word_error_rate("...", "words")))


def spoken(sentence, directory):
    path = pathlib.Path(directory) / "spoken.wav"
    subprocess.run(["espeak-ng", "-w", str(path), "--", sentence], check=True)
    audio, rate = sf.read(path, dtype="float64")
    return signal.resample_poly(audio, fixtures.RATE, rate).astype(np.float32)


class WhisperTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = recogniser.missing_packages()
        if missing:
            raise unittest.SkipTest(f"the recogniser's test needs {' and '.join(missing)} "
                                    "(scripts/setup-evaluation.sh --recogniser); skipped")
        if shutil.which("espeak-ng") is None:
            raise unittest.SkipTest("the recogniser's test needs espeak-ng to speak its sentence; skipped")
        cls.recogniser = recogniser.Recogniser(MODEL, threads=2, batch_size=1)

    def test_a_clean_spoken_item_has_no_word_errors(self):
        with tempfile.TemporaryDirectory() as directory:
            voice = spoken(SENTENCE, directory)
            root = fixtures.make_work_dir(pathlib.Path(directory) / "work", items=2,
                                          clean_voices=[voice, voice], transcripts=[SENTENCE, ""])
            items, systems = workdir.read_items(root), workdir.read_systems(root)
            rows = [row for item in items for row in recogniser.item_rows(root, item, systems, self.recogniser)]
        rates = {(item, system): value for item, system, _, value in rows}
        self.assertEqual(len(rates), 2 * 3)
        # The clean item (no transcript: the reference is Whisper's own of the clean voice) and
        # its outputs, the voice as it is and 6 dB down.
        for system in (workdir.UNPROCESSED, "half noise", "quiet"):
            self.assertEqual(rates[("real-001", system)], 0.0, system)
        # The transcript given: the clean voice itself is heard without an error.
        self.assertEqual(recogniser.word_error_rate(SENTENCE, self.recogniser.transcribe([voice], "en")[0]), 0.0)


if __name__ == "__main__":
    unittest.main()
