"""The corpus builder end to end on a small corpus it makes here: the manifest
and files the trainer reads, determinism, resuming, and bad inputs."""

import collections
import dataclasses
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import numpy as np
import soundfile

BUILDER_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "..", "corpus", "builder")
sys.path.insert(0, BUILDER_DIR)

import jobs  # noqa: E402

HEADER = "path\tkind\tsource\tlanguage\tvoice\tnoise_kind\tbandwidth_hz\tseconds\tlicence\tsplit"
# Four Spanish files of espeak-ng, one of them a validation voice; one file of
# each synthetic noise; babble of each split.
SMALL = ["--sources", "espeak-ng,synthetic,babble", "--languages", "es", "--scale", "0.34", "--noise-scale", "0.03"]


def build(corpus, *extra):
    command = [sys.executable, os.path.join(BUILDER_DIR, "make_corpus.py"), corpus, *SMALL, *extra]
    return subprocess.run(command, capture_output=True, text=True, timeout=600)


def manifest_rows(corpus):
    with open(os.path.join(corpus, "manifest.tsv"), encoding="utf-8") as manifest:
        lines = manifest.read().splitlines()
    return lines[0], [dict(zip(HEADER.split("\t"), line.split("\t"))) for line in lines[1:]]


def digests(corpus):
    found = {}
    for root, _, names in os.walk(corpus):
        for name in names:
            if name.endswith(".flac"):
                with open(os.path.join(root, name), "rb") as audio_file:
                    found[os.path.relpath(os.path.join(root, name), corpus)] = hashlib.sha256(
                        audio_file.read()).hexdigest()
    return found


class SmallCorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.corpus = os.path.join(cls.scratch.name, "a")
        cls.first = build(cls.corpus, "--workers", "4")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_manifest_lists_every_file_as_48khz_mono_flac_with_its_duration(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr)
        header, rows = manifest_rows(self.corpus)
        self.assertEqual(header, HEADER)
        self.assertEqual(sorted(row["path"] for row in rows), sorted(digests(self.corpus)))
        for row in rows:
            info = soundfile.info(os.path.join(self.corpus, row["path"]))
            self.assertEqual((info.samplerate, info.channels, info.format), (48000, 1, "FLAC"), row["path"])
            self.assertAlmostEqual(float(row["seconds"]), info.frames / 48000, places=5)
            self.assertGreater(float(row["bandwidth_hz"]), 0)
            self.assertIn(row["split"], ("train", "valid"))
            self.assertEqual(row["noise_kind"] == "-", row["kind"] == "speech", row["path"])
        kinds = {row["noise_kind"] for row in rows if row["kind"] == "noise"}
        self.assertEqual(kinds, {"white", "pink", "brown", "blue", "hum", "clicks", "babble"})
        self.assertEqual({row["split"] for row in rows if row["kind"] == "speech"}, {"train", "valid"})
        espeak = [row for row in rows if row["source"] == "espeak-ng"]
        self.assertEqual({row["bandwidth_hz"] for row in espeak}, {"11025"})
        self.assertTrue(all(10 < float(row["seconds"]) < 60 for row in espeak))

    def test_no_voice_or_family_lies_on_both_sides_of_the_split(self):
        splits = collections.defaultdict(set)
        for row in manifest_rows(self.corpus)[1]:
            splits[(row["source"], row["voice"])].add(row["split"])
        self.assertTrue(splits)
        self.assertEqual([key for key, sides in splits.items() if len(sides) > 1], [])

    def test_another_build_with_one_worker_makes_the_same_bytes(self):
        other = os.path.join(self.scratch.name, "b")
        result = build(other, "--workers", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(digests(other), digests(self.corpus))
        with open(os.path.join(other, "manifest.tsv"), "rb") as b, \
                open(os.path.join(self.corpus, "manifest.tsv"), "rb") as a:
            self.assertEqual(b.read(), a.read())

    def test_a_rerun_makes_only_what_is_missing(self):
        before = digests(self.corpus)
        removed = sorted(before)[0]
        os.remove(os.path.join(self.corpus, removed))
        result = build(self.corpus, "--workers", "2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1 to make", result.stdout)
        self.assertEqual(digests(self.corpus), before)


class BadInputTest(unittest.TestCase):
    def test_an_undecodable_clip_is_named_and_skipped_and_a_file_without_any_is_left_out(self):
        with tempfile.TemporaryDirectory() as corpus:
            good, bad = os.path.join(corpus, "good.wav"), os.path.join(corpus, "bad.wav")
            soundfile.write(good, [0.1, -0.2, 0.3, -0.1] * 4000, 16000)
            with open(bad, "w") as text:
                text.write("not audio")

            def clips(name, paths):
                return jobs.Job(path=f"speech/{name}.flac", kind="speech", source="test", language="en",
                                voice=name, noise_kind="-", licence="CC0-1.0", split="train",
                                recipe=("clips", tuple(paths)), seed=1)

            mixed, broken = clips("mixed", [bad, good]), clips("broken", [bad])
            problems = jobs.run([mixed, broken], corpus, 2, "test")
            self.assertTrue(any(bad in problem and "skipped" in problem for problem in problems), problems)
            self.assertTrue(any("speech/broken.flac" in problem for problem in problems), problems)
            rows = jobs.write_manifest([mixed, broken], corpus)
            self.assertEqual([row.split("\t")[0] for row in rows], ["speech/mixed.flac"])
            self.assertEqual(rows[0].split("\t")[6], "8000")
            self.assertAlmostEqual(float(rows[0].split("\t")[7]), 1.0, places=2)


class LeftOutRecordingsTest(unittest.TestCase):
    def test_effects_screams_and_side_characters_are_left_out_by_family(self):
        import recorded_speech  # noqa: E402
        cases = [
            ("tuxpaint-stamps-default", "/usr/share/tuxpaint/stamps/animals/amphibians/frog.ogg", "effect"),
            ("tuxpaint-stamps-default", "/usr/share/tuxpaint/stamps/animals/amphibians/frog_desc_fr.ogg", None),
            ("fillets-ng-data-cs", "/usr/share/games/fillets-ng/sound/airplane/cs/let-m-oko.ogg", None),
            ("fillets-ng-data-cs", "/usr/share/games/fillets-ng/sound/gods/cs/b1-3.ogg", "side character"),
            ("hedgewars-data", "/usr/share/games/hedgewars/Data/Sounds/voices/British/Ow2.ogg", "scream"),
            ("hedgewars-data", "/usr/share/games/hedgewars/Data/Sounds/voices/Robot/Hello.ogg", "processed"),
            ("hedgewars-data", "/usr/share/games/hedgewars/Data/Sounds/voices/British/Hello.ogg", None),
            ("megaglest-data", "/usr/share/games/megaglest/techs/megapack/factions/persian/units/princess/sounds/"
                               "princess_die2.wav", "death"),
            ("megaglest-data", "/usr/share/games/megaglest/techs/megapack/factions/persian/units/princess/sounds/"
                               "princess_ack3.wav", None),
            ("asterisk-core-sounds-it-wav", "/usr/share/asterisk/sounds/it_IT_m_Carlo/silence/3.wav", "silence"),
            ("asterisk-core-sounds-it-wav", "/usr/share/asterisk/sounds/it_IT_m_Carlo/beep.wav", "tone"),
            ("asterisk-core-sounds-it-wav", "/usr/share/asterisk/sounds/it_IT_m_Carlo/ascending-2tone.wav", "tone"),
            ("asterisk-core-sounds-it-wav", "/usr/share/asterisk/sounds/it_IT_m_Carlo/at-tone-time-exactly.wav",
             None),
        ]
        for package, path, expected in cases:
            with self.subTest(path=path):
                reason = recorded_speech.SOURCES[package].reason_left_out(path)
                if expected is None:
                    self.assertIsNone(reason)
                else:
                    self.assertIn(expected, reason)

    def test_a_narrator_in_a_game_archive_is_read_and_the_game_sounds_beside_it_are_not(self):
        import recorded_speech  # noqa: E402
        archive = "/usr/share/games/nexuiz/data/data.pk3"
        members = [f"{archive}!sound/tutorial/1-welcome.ogg", f"{archive}!sound/player/marine/pain25.ogg",
                   f"{archive}!sound/announcer/robotic/5.ogg", f"{archive}!sound/tutorial/2-jumppad.ogg"]
        with mock.patch.object(recorded_speech, "files_with_suffix", lambda package, suffixes: []), \
                mock.patch.object(recorded_speech, "archive_members", lambda package, suffixes: members):
            kept = recorded_speech.recordings_of("nexuiz-data", lambda message: None)
        self.assertEqual(kept, [members[0], members[3]])

    def test_a_clipped_short_or_silent_recording_is_left_out_named_and_listed_with_its_reason(self):
        import make_corpus  # noqa: E402
        with tempfile.TemporaryDirectory() as corpus:
            rng = np.random.default_rng(3)
            voice = 0.3 * np.sin(2 * np.pi * 180 * np.arange(48000) / 48000) * rng.uniform(0.5, 1, 48000)
            names = ("good", "clipped", "short", "silent")
            paths = {name: os.path.join(corpus, f"{name}.wav") for name in names}
            soundfile.write(paths["good"], voice, 48000)
            soundfile.write(paths["clipped"], np.clip(voice * 8, -1, 1), 48000)
            soundfile.write(paths["short"], voice[:4800], 48000)
            # A second of 16-bit dither, as a telephone system's silence file holds.
            soundfile.write(paths["silent"], rng.integers(-2, 3, 48000) / 32768, 48000, subtype="PCM_16")
            left_out = {"clipped": "clipped", "short": "too short", "silent": "silent"}
            for recipe in ("voices", "clips"):
                with self.subTest(recipe=recipe), tempfile.TemporaryDirectory() as built:
                    job = jobs.Job(path=f"speech/{recipe}.flac", kind="speech", source="test", language="en",
                                   voice="v", noise_kind="-", licence="CC0-1.0", split="train",
                                   recipe=(recipe, tuple(paths[name] for name in names)), seed=1)
                    problems = jobs.run([job], built, 1, "test")
                    make_corpus.write_excluded(built, problems)
                    with open(os.path.join(built, make_corpus.EXCLUDED), encoding="utf-8") as listing:
                        rows = dict(line.rstrip("\n").split("\t") for line in listing.readlines()[1:])
                    # Old recordings are joined without the clipping and length checks.
                    expected = left_out if recipe == "voices" else {"silent": "silent"}
                    self.assertEqual(sorted(rows), sorted(paths[name] for name in expected))
                    for name, reason in expected.items():
                        self.assertIn(reason, rows[paths[name]])
                    made = soundfile.read(os.path.join(built, job.path))[0]
                    if recipe == "voices":
                        # The good recording alone makes the file.
                        self.assertAlmostEqual(made.size, 48000, delta=4800)
                    # No stretch of the file is the dither raised to the level of speech.
                    quietest = min(np.sqrt(np.mean(made[i:i + 4800] ** 2)) for i in range(0, made.size - 4800, 4800)
                                   if np.any(made[i:i + 4800]))
                    self.assertGreater(quietest, 0.01)

    def test_babble_talks_only_with_recordings_that_were_made(self):
        import make_corpus  # noqa: E402
        with tempfile.TemporaryDirectory() as corpus:
            def job(name, source="test"):
                return jobs.Job(path=f"speech/{name}.flac", kind="speech", source=source, language="en",
                                voice=name, noise_kind="-", licence="CC0-1.0", split="train",
                                recipe=("voices", ()), seed=1)
            made, left_out, slow = job("made"), job("left-out"), job("slow", source="festival")
            stale = job("stale")
            os.makedirs(os.path.join(corpus, "speech"))
            for each in (made, slow, stale):
                target = os.path.join(corpus, each.path)
                for name, text in ((target, ""), (target + jobs.ROW_SUFFIX, ""),
                                   (target + jobs.RECIPE_SUFFIX, jobs.fingerprint(each, corpus))):
                    with open(name, "w", encoding="utf-8") as out:
                        out.write(text)
            # Its file was made from recordings that are no longer its.
            stale = dataclasses.replace(stale, recipe=("voices", ("another.wav",)))
            self.assertEqual(make_corpus.babble_talkers([made, left_out, slow, stale], corpus), [made])


class RecordedNoiseTest(unittest.TestCase):
    def test_copies_are_left_out_where_asked_and_a_group_of_one_family_trains(self):
        import noises  # noqa: E402
        with tempfile.TemporaryDirectory() as folder:
            paths = [os.path.join(folder, name) for name in ("a/rain.wav", "b/rain.wav", "b/wolf.wav")]
            for path, value in zip(paths, (0.1, 0.1, 0.2)):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                soundfile.write(path, [value] * 4800, 48000)
            with mock.patch.object(noises, "package_files", lambda package: paths), \
                    mock.patch.object(noises, "licence_of", lambda package: "CC0-1.0"):
                for distinct, expected in ((False, paths), (True, [paths[0], paths[2]])):
                    with self.subTest(distinct=distinct):
                        made = noises.recorded_jobs("landscape", "ambience", ["game"], lambda path: True,
                                                    lambda package, path: package, 4, self.fail, distinct=distinct)
                        self.assertEqual([job.recipe for job in made], [("clips", tuple(expected))])
                        self.assertEqual([job.split for job in made], ["train"])


class StaleFileTest(unittest.TestCase):
    def test_a_file_made_from_another_recipe_is_made_again_and_babble_of_it_too(self):
        with tempfile.TemporaryDirectory() as corpus:
            first, second = os.path.join(corpus, "first.wav"), os.path.join(corpus, "second.wav")
            soundfile.write(first, [0.1, -0.2, 0.3, -0.1] * 4000, 16000)
            soundfile.write(second, [0.2, -0.1] * 16000, 16000)

            def clips(*paths):
                return jobs.Job(path="speech/talker.flac", kind="speech", source="test", language="en",
                                voice="talker", noise_kind="-", licence="CC0-1.0", split="train",
                                recipe=("clips", paths), seed=1)

            babble = jobs.Job(path="babble/one.flac", kind="noise", source="babble", language="-", voice="-",
                              noise_kind="babble", licence="CC0-1.0", split="train",
                              recipe=("babble", ("speech/talker.flac",), 1.0), seed=2)
            def pending(job):
                return not jobs.is_done(job, corpus)

            def made(job):
                return soundfile.read(os.path.join(corpus, job.path))[0]

            both = clips(first, second)
            self.assertTrue(pending(both) and pending(babble))
            jobs.run([both], corpus, 1, "speech")
            jobs.run([babble], corpus, 1, "babble")
            self.assertFalse(pending(both) or pending(babble))
            talker_before, babble_before = made(both), made(babble)

            # The second recording left out: the file of the same name is stale,
            # and the babble made of it becomes stale once it is made again.
            one = clips(first)
            self.assertTrue(pending(one))
            self.assertFalse(pending(babble))
            jobs.run([one], corpus, 1, "speech")
            self.assertTrue(pending(babble))
            jobs.run([babble], corpus, 1, "babble")
            self.assertFalse(pending(one) or pending(babble))
            # One second of the second recording fewer, and its pause.
            self.assertGreater(talker_before.size - made(one).size, 48000)
            self.assertFalse(np.array_equal(made(babble), babble_before))
            rows = jobs.write_manifest([one, babble], corpus)
            self.assertEqual(len(rows), 2)
            self.assertAlmostEqual(float(rows[1].split("\t")[7]), made(one).size / 48000, places=3)

if __name__ == "__main__":
    unittest.main()
