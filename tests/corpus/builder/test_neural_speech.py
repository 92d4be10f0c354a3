"""The neural voices' source: the plan (voices refused, split by voice or
speaker, licences), the builder end to end through a stand-in for the voices'
server, and one real voice of the model hub where its environment is there."""

import collections
import hashlib
import os
import stat
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import soundfile

BUILDER_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "..", "corpus", "builder")
sys.path.insert(0, BUILDER_DIR)

import jobs  # noqa: E402
import neural_speech  # noqa: E402
import piper_client  # noqa: E402

STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_piper.py")
SINGLE_SPEAKERS = "en_US-ljspeech-medium=1=d1,en_US-john-medium=1=d2,en_GB-cori-high=1=d3"


def answer(name, speakers=1, card=None, dataset="x", licence="CC BY 4.0"):
    repo_path = f"en/en_US/{name}/medium/{name}"
    return {"voice": repo_path, "served": True, "sha256": "00" + name, "sample_rate": 22050, "language": "en_US",
            "dataset": dataset, "speakers": {f"s{i}": i for i in range(speakers)} if speakers > 1 else {},
            "num_speakers": speakers, "licence": licence, "card": card, "card_refused": None}


def refusal(name):
    return {"voice": f"en/en_GB/{name}/medium/{name}", "served": False, "reason": "HTTPStatusError: 404 Not Found"}


def plan(answers, hours=0.1):
    reported = []
    with mock.patch.object(piper_client, "fetch", lambda repo_paths: answers):
        served = neural_speech.served_voices(reported.append, reported.append)
    return neural_speech.jobs_of(served, hours), reported


def hours_by(planned):
    """Planned hours by (group, split), at the planner's pace."""
    found = collections.defaultdict(float)
    for job in planned:
        found[(job.voice, job.split)] += neural_speech.SECONDS_PER_PASSAGE / 3600
    return found


class NeuralPlanTest(unittest.TestCase):
    def test_a_refused_voice_is_left_out_with_the_reason_and_the_served_ones_speak(self):
        planned, reported = plan([refusal("en_GB-vctk-medium"), answer("en_US-a"), answer("en_US-b")])
        self.assertIn("skipped piper voice en_GB-vctk-medium: the model hub refused it "
                      "(HTTPStatusError: 404 Not Found)", reported)
        self.assertEqual({job.voice for job in planned}, {"en_US-a", "en_US-b"})
        self.assertTrue(any(line.startswith("piper voice en_US-a: served, 1 speaker") for line in reported))

    def test_without_the_voices_environment_the_source_is_skipped_and_named(self):
        reported = []
        with mock.patch.dict(os.environ, {piper_client.PYTHON_VARIABLE: "/nonexistent/python"}):
            self.assertEqual(neural_speech.served_voices(reported.append), [])
        self.assertEqual(len(reported), 1)
        self.assertIn("scripts/setup-piper.sh", reported[0])

    def test_single_speaker_voices_hold_one_whole_voice_out_with_a_tenth_of_the_hours(self):
        planned, _ = plan([answer("en_US-a"), answer("en_US-b"), answer("en_US-c")], hours=1)
        hours = hours_by(planned)
        sides = collections.defaultdict(set)
        for job in planned:
            sides[job.voice].add(job.split)
        self.assertEqual(sorted(len(split) for split in sides.values()), [1, 1, 1])
        held_out = [voice for voice, split in sides.items() if split == {"valid"}]
        self.assertEqual(len(held_out), 1)
        for voice in sides:
            expected = 0.1 if voice in held_out else 1
            self.assertAlmostEqual(sum(h for (v, _), h in hours.items() if v == voice), expected, delta=0.02)

    def test_a_multi_speaker_voice_is_split_by_speaker_and_each_speaker_speaks_its_id(self):
        planned, _ = plan([answer("en_US-many", speakers=30), answer("en_US-one")], hours=3)
        sides = collections.defaultdict(set)
        for job in planned:
            sides[job.voice].add(job.split)
            if job.voice.startswith("en_US-many/"):
                self.assertEqual(job.recipe[3], int(job.voice.rsplit("/s", 1)[1]))
        self.assertEqual([voice for voice, split in sides.items() if len(split) > 1], [])
        valid = [voice for voice, split in sides.items() if split == {"valid"}]
        self.assertEqual(len(sides), 31)
        self.assertEqual(len(valid), 3)
        training_hours = sum(hours for (voice, split), hours in hours_by(planned).items()
                             if voice.startswith("en_US-many/") and split == "train")
        self.assertAlmostEqual(training_hours, 3, delta=0.6)

    def test_the_plan_is_a_function_of_the_voices_alone(self):
        voices = [answer("en_US-a"), answer("en_US-b")]
        first, second = plan(voices)[0], plan(list(reversed(voices)))[0]
        self.assertEqual(sorted(first, key=lambda j: j.path), sorted(second, key=lambda j: j.path))
        options = {job.recipe[4] for job in first}
        self.assertEqual(len(options), len(first))  # every passage varies
        for length_scale, noise_scale, noise_w in options:
            self.assertTrue(0.8 <= length_scale <= 1.25 and 0.4 <= noise_scale <= 0.9 and 0.4 <= noise_w <= 1.0)

    def test_a_voice_whose_licence_is_not_stated_is_only_held_out(self):
        planned, _ = plan([answer("en_US-a"), answer("en_US-b", licence=""), answer("en_US-c", speakers=4, licence="")],
                          hours=1)
        splits = collections.defaultdict(set)
        for job in planned:
            splits[job.voice.split("/")[0]].add(job.split)
        self.assertEqual(dict(splits), {"en_US-a": {"train"}, "en_US-b": {"valid"}, "en_US-c": {"valid"}})

    def test_the_licence_is_what_the_voices_files_say(self):
        cases = [
            (answer("a", card="# Model card\n\n* License: CC BY 4.0\n"), "CC BY 4.0"),
            (answer("b", licence="CC0-1.0"), "CC0-1.0"),
            (answer("c", dataset="ljspeech", licence=""), "public domain (LJ Speech)"),
            (answer("d", licence=""), "not stated (no model card served, none in the voice's .json)"),
        ]
        for voice, expected in cases:
            with self.subTest(expected):
                self.assertEqual(neural_speech.licence_of(voice), expected)


def stand_in_python(directory):
    """An executable the builder takes for the voices' Python: it runs the
    stand-in with the arguments that follow the real server's path."""
    path = os.path.join(directory, "python")
    with open(path, "w") as launcher:
        launcher.write(f'#!/bin/sh\nshift\nexec {sys.executable} {STAND_IN} "$@"\n')
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def build(corpus, python, voices, *extra):
    command = [sys.executable, os.path.join(BUILDER_DIR, "make_corpus.py"), corpus, "--sources", "piper",
               "--piper-hours", "0.03", "--piper-python", python, *extra]
    return subprocess.run(command, capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, STAND_IN_VOICES=voices))


def digests(corpus):
    found = {}
    for root, _, names in os.walk(corpus):
        for name in names:
            if name.endswith(".flac"):
                with open(os.path.join(root, name), "rb") as made:
                    found[os.path.relpath(os.path.join(root, name), corpus)] = hashlib.sha256(made.read()).hexdigest()
    return found


class NeuralBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.python = stand_in_python(cls.scratch.name)
        cls.corpus = os.path.join(cls.scratch.name, "a")
        cls.first = build(cls.corpus, cls.python, SINGLE_SPEAKERS, "--workers", "3")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_every_served_voice_speaks_48khz_flac_with_its_band_and_refused_ones_are_named(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr)
        self.assertIn("skipped piper voice en_GB-vctk-medium: the model hub refused it (HTTPStatusError: "
                      "Client error '404 Not Found'", self.first.stderr)
        self.assertIn("piper voice en_GB-cori-high: served, 1 speaker, licence not stated", self.first.stdout)
        refused = len(neural_speech.VOICES) - 3
        self.assertIn(f"{refused} inputs or files were skipped", self.first.stderr)
        with open(os.path.join(self.corpus, "manifest.tsv"), encoding="utf-8") as manifest:
            rows = [line.split("\t") for line in manifest.read().splitlines()[1:]]
        self.assertEqual({row[4] for row in rows}, {"en_US-ljspeech-medium", "en_US-john-medium", "en_GB-cori-high"})
        self.assertEqual(sorted(row[0] for row in rows), sorted(digests(self.corpus)))
        for row in rows:
            info = soundfile.info(os.path.join(self.corpus, row[0]))
            self.assertEqual((info.samplerate, info.channels, info.subtype), (48000, 1, "PCM_16"))
            # The stand-in speaks under 8 kHz; the file's rate would say 11025.
            self.assertTrue(7500 < float(row[6]) < 8500, row)
        # Only LJ Speech's licence is known: the two others are held out.
        self.assertEqual({row[4] for row in rows if row[9] == "train"}, {"en_US-ljspeech-medium"})
        self.assertIn("neural\twide band (8 to 16 kHz)", self.first.stdout)

    def test_another_build_with_one_worker_makes_the_same_bytes(self):
        other = os.path.join(self.scratch.name, "b")
        result = build(other, self.python, SINGLE_SPEAKERS, "--workers", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(digests(other), digests(self.corpus))

    def test_a_rerun_keeps_every_file_and_a_changed_voice_is_spoken_again(self):
        corpus = os.path.join(self.scratch.name, "c")
        self.assertEqual(build(corpus, self.python, SINGLE_SPEAKERS, "--workers", "2").returncode, 0)
        before = {path: os.stat(os.path.join(corpus, path)).st_mtime_ns for path in digests(corpus)}
        again = build(corpus, self.python, SINGLE_SPEAKERS, "--workers", "2")
        self.assertIn("0 to make", again.stdout)
        self.assertEqual({path: os.stat(os.path.join(corpus, path)).st_mtime_ns for path in before}, before)
        changed = build(corpus, self.python, SINGLE_SPEAKERS.replace("=d3", "=e3"), "--workers", "2")
        cori = [path for path in before if "en_GB-cori-high" in path]
        self.assertIn(f", {len(before) - len(cori)} already made, {len(cori)} to make", changed.stdout)


class ServerTest(unittest.TestCase):
    def test_a_server_that_dies_fails_its_passage_and_the_next_one_gets_a_new_server(self):
        with tempfile.TemporaryDirectory() as scratch, \
                mock.patch.dict(os.environ, {piper_client.PYTHON_VARIABLE: stand_in_python(scratch),
                                             "STAND_IN_VOICES": "en_US-a=1=d1"}):
            server = piper_client.Server()
            request = {"voice": "en/en_US/a/medium/en_US-a", "sha256": "d1", "speaker": None,
                       "options": (1.0, 0.5, 0.5), "seed": 3, "wav": os.path.join(scratch, "a.wav")}
            with self.assertRaisesRegex(piper_client.VoiceError, "stopped while speaking"):
                server.synthesise(dict(request, text="stop"))
            server.synthesise(dict(request, text="Spoken after all."))
            with self.assertRaisesRegex(piper_client.VoiceError, "not the voice the corpus was planned with"):
                server.synthesise(dict(request, sha256="d2", text="Another model."))
            server.close()
            self.assertGreater(soundfile.info(request["wav"]).frames, 0)


@unittest.skipUnless(os.path.exists(piper_client.python()),
                     "the neural voices' environment is missing (scripts/setup-piper.sh makes it)")
class RealVoiceTest(unittest.TestCase):
    """The smallest voice the model hub serves, downloaded and speaking."""

    VOICE = "en/en_US/ljspeech/medium/en_US-ljspeech-medium"

    def test_a_served_voice_speaks_the_same_file_for_the_same_job_whatever_came_before(self):
        (voice,) = piper_client.fetch([self.VOICE])
        if not voice["served"]:
            self.skipTest(f"the model hub did not serve {self.VOICE}: {voice['reason']}")

        def job(name, seed):
            return jobs.Job(path=f"speech/piper/{name}.flac", kind="speech", source="piper", language="en-US",
                            voice="en_US-ljspeech-medium", noise_kind="-", licence="public domain", split="train",
                            recipe=("neural", self.VOICE, voice["sha256"], None, (1.1, 0.7, 0.8),
                                    "The quick brown fox jumps over the lazy dog.", seed), seed=seed)

        with tempfile.TemporaryDirectory() as corpus:
            os.makedirs(os.path.join(corpus, "tmp"))
            made = {}
            for name, seed in (("first", 7), ("other", 8), ("again", 7)):
                self.assertEqual(jobs.make(job(name, seed), corpus), [])
                with open(os.path.join(corpus, f"speech/piper/{name}.flac"), "rb") as flac:
                    made[name] = flac.read()
            piper_client.server().close()
            self.assertEqual(made["first"], made["again"])
            self.assertNotEqual(made["first"], made["other"])
            info = soundfile.info(os.path.join(corpus, "speech/piper/first.flac"))
            self.assertEqual((info.samplerate, info.channels), (48000, 1))
            self.assertTrue(1.5 < info.duration < 6, info.duration)
            with open(os.path.join(corpus, "speech/piper/first.flac.row"), encoding="utf-8") as row:
                bandwidth = float(row.read().split("\t")[6])
            self.assertTrue(6000 < bandwidth <= 11025, bandwidth)


if __name__ == "__main__":
    unittest.main()
