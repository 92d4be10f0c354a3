"""Each peer of evaluation/python/peers.py run as the evaluation runs it, on a
short item of espeak-ng speech in white noise that the test makes: its output
is lined up with its input, as long, not silent, and quieter where only the
noise plays."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import soundfile

RUNNER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "evaluation", "python", "peers.py")
RATE = 48000
LEAD_IN = RATE // 2  # noise alone before the voice starts


def spoken(directory, text):
    """espeak-ng speaking `text`, as 48 kHz float samples peaking at 0.3."""
    raw, resampled = os.path.join(directory, "raw.wav"), os.path.join(directory, "voice.wav")
    subprocess.run(["espeak-ng", "-w", raw, text], check=True, capture_output=True)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", raw, "-ar", str(RATE), "-ac", "1",
                    "-c:a", "pcm_f32le", resampled], check=True)
    voice, _ = soundfile.read(resampled, dtype="float32")
    return (0.3 * voice / np.max(np.abs(voice))).astype(np.float32)


def peak_lag(output, reference, most=2400):
    """The lag (in samples, output behind reference) where they correlate most."""
    correlation = np.correlate(output, reference, mode="full")
    lags = np.arange(-len(reference) + 1, len(output))
    near = np.abs(lags) <= most
    return int(lags[near][np.argmax(correlation[near])])


def rms_db(samples):
    return 10 * np.log10(np.mean(np.square(samples, dtype=np.float64)) + 1e-20)


class PeersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        voice = spoken(cls.scratch.name, "Seven silver swans swam south over the quiet sea.")
        cls.clean = np.concatenate([np.zeros(LEAD_IN, np.float32), voice])
        noise = 0.03 * np.random.default_rng(7).standard_normal(len(cls.clean))
        cls.noisy = (cls.clean + noise).astype(np.float32)
        # An odd length: no peer's frame divides it.
        cls.noisy, cls.clean = cls.noisy[:-37], cls.clean[:-37]
        cls.input = os.path.join(cls.scratch.name, "noisy.wav")
        soundfile.write(cls.input, cls.noisy, RATE, subtype="FLOAT")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_peer(self, peer, pairs):
        listing = os.path.join(self.scratch.name, peer + ".tsv")
        with open(listing, "w", encoding="utf-8") as lines:
            lines.writelines(f"{source}\t{target}\n" for source, target in pairs)
        return subprocess.run([sys.executable, RUNNER, peer, listing], capture_output=True, text=True, timeout=300)

    def test_each_peer_denoises_in_line_with_its_input(self):
        for peer in ("deepfilternet3", "rnnoise", "noisereduce"):
            with self.subTest(peer=peer):
                self.assertEqual(subprocess.run([sys.executable, RUNNER, "--check", peer]).returncode, 0)
                outputs = [os.path.join(self.scratch.name, f"{peer}-{n}.wav") for n in range(2)]
                run = self.run_peer(peer, [(self.input, output) for output in outputs])
                self.assertEqual(run.returncode, 0, run.stderr)
                reports = [json.loads(line) for line in run.stdout.splitlines()]
                self.assertEqual(reports[0]["peer"], peer)
                self.assertEqual(reports[0]["threads"], 1)
                self.assertEqual(len(reports), 1 + len(outputs))
                for report in reports[1:]:
                    self.assertGreater(report["seconds"], 0)
                output, rate = soundfile.read(outputs[0], dtype="float32")
                self.assertEqual(rate, RATE)
                self.assertEqual(soundfile.info(outputs[0]).subtype, "FLOAT")
                self.assertEqual(len(output), len(self.noisy))
                self.assertEqual(peak_lag(output, self.clean), 0)
                voice = slice(LEAD_IN, None)
                self.assertGreater(rms_db(output[voice]), rms_db(self.clean[voice]) - 12, "the voice is gone")
                lead_in = slice(RATE // 10, LEAD_IN)  # past any peer's settling
                self.assertLess(rms_db(output[lead_in]), rms_db(self.noisy[lead_in]) - 6, "the noise stays")
                # Every file starts afresh: the second output is the first.
                np.testing.assert_array_equal(soundfile.read(outputs[1], dtype="float32")[0], output)

    def test_a_file_of_another_rate_fails_with_its_name(self):
        other = os.path.join(self.scratch.name, "16k.wav")
        soundfile.write(other, self.noisy[:16000], 16000, subtype="FLOAT")
        run = self.run_peer("noisereduce", [(other, os.path.join(self.scratch.name, "out.wav"))])
        self.assertEqual(run.returncode, 1)
        self.assertIn("not a 48000 Hz mono WAV: " + other, run.stderr)

    def test_an_unknown_peer_is_refused(self):
        run = subprocess.run([sys.executable, RUNNER, "--check", "nosuchpeer"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("deepfilternet3, rnnoise, noisereduce", run.stderr)


if __name__ == "__main__":
    unittest.main()
