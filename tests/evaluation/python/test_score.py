"""score.py end to end on a work directory of 2 items and 2 systems that the test writes."""
import csv
import pathlib
import subprocess
import sys
import tempfile
import unittest

import fixtures

SCORE = pathlib.Path(__file__).resolve().parents[3] / "evaluation" / "python" / "score.py"
MEASURES_PER_OUTPUT = 15


def run_score(root, *options):
    return subprocess.run([sys.executable, str(SCORE), "--work-dir", str(root), *options],
                          capture_output=True, text=True, timeout=600)


class ScoreTest(unittest.TestCase):
    def test_writes_the_scores_the_table_and_both_pictures(self):
        with tempfile.TemporaryDirectory() as directory:
            root = fixtures.make_work_dir(directory, items=2)
            result = run_score(root, "--no-recogniser", "--jobs", "2")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("measures: 2/2 items", result.stderr)
            with open(root / "scores.csv", newline="") as file:
                rows = list(csv.DictReader(file))
            headline = (root / "headline.md").read_text()
            pictures = [(root / name).read_bytes()[:8] for name in ("si-sdr-by-snr.png", "spectrograms.png")]
        self.assertEqual(len(rows), 2 * 3 * MEASURES_PER_OUTPUT)
        self.assertEqual(list(rows[0]), ["item", "condition", "input_snr_db", "system", "measure", "value"])
        value = {(r["item"], r["system"], r["measure"]): r["value"] for r in rows}
        # `half noise` halves the noise: 6 dB better; `quiet` scales the input: no better, 6 dB quieter.
        self.assertAlmostEqual(float(value[("real-000", "half noise", "si_sdr_improvement_db")]), 6.02, delta=0.1)
        self.assertAlmostEqual(float(value[("real-000", "quiet", "si_sdr_improvement_db")]), 0.0, delta=0.01)
        self.assertAlmostEqual(float(value[("real-001", "quiet", "level_change_db")]), -6.02, delta=0.01)
        self.assertEqual(value[("real-001", "unprocessed", "si_sdr_improvement_db")], "")  # a clean input
        self.assertEqual(float(value[("real-001", "unprocessed", "stoi")]), 1.0)
        self.assertNotIn("wer", {r["measure"] for r in rows})
        lines = headline.splitlines()
        header = lines.index(next(line for line in lines if line.startswith("| System | SI-SDR improvement")))
        self.assertEqual([line.split("|")[1].strip() for line in lines[header + 2:header + 5]],
                         ["unprocessed", "half noise", "quiet"])
        self.assertIn("| half noise | +6.0 |", headline)
        self.assertIn("#### 5 dB SNR (1 items)", headline)
        self.assertIn("#### clean (1 items)", headline)
        self.assertEqual(pictures, [b"\x89PNG\r\n\x1a\n"] * 2)

    def test_a_missing_output_is_a_plain_error(self):
        with tempfile.TemporaryDirectory() as directory:
            root = fixtures.make_work_dir(directory, items=2)
            (root / "quiet" / "real-001.wav").unlink()
            result = run_score(root, "--no-recogniser", "--jobs", "1")
            self.assertFalse((root / "scores.csv").exists())
        self.assertEqual(result.returncode, 1)
        self.assertIn("error: cannot read", result.stderr)
        self.assertIn("real-001.wav", result.stderr)

    def test_a_path_in_a_name_is_refused(self):
        with tempfile.TemporaryDirectory() as directory:
            root = fixtures.make_work_dir(directory, items=2)
            systems = (root / "systems.csv").read_text().replace(",quiet,", ",../quiet,")
            (root / "systems.csv").write_text(systems)
            result = run_score(root, "--no-recogniser")
        self.assertEqual(result.returncode, 1)
        self.assertIn("folder '../quiet' is not a plain file name", result.stderr)


if __name__ == "__main__":
    unittest.main()
