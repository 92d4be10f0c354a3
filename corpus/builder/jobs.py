"""Jobs that each make one audio file of the corpus and its manifest row, and
the runner that makes the missing ones in parallel."""

import dataclasses
import hashlib
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor, as_completed

import numpy as np
import scipy.signal

import audio
import piper_client
import synth

COLUMNS = ["path", "kind", "source", "language", "voice", "noise_kind", "bandwidth_hz", "seconds", "licence",
           "split"]
ROW_SUFFIX = ".row"
RECIPE_SUFFIX = ".recipe"
# Real recordings sampled at 44.1 or 48 kHz carry little above this.
RECORDING_CEILING_HZ = 20000


@dataclasses.dataclass(frozen=True)
class Job:
    path: str  # relative to the corpus directory
    kind: str
    source: str
    language: str
    voice: str
    noise_kind: str
    licence: str
    split: str
    recipe: tuple  # (what, arguments...): see the makers below
    bandwidth_hz: float = 0  # 0: half the sample rate of what was read, at most RECORDING_CEILING_HZ
    seed: int = 0


def _bandwidth(rates):
    return min(min(rates) / 2, RECORDING_CEILING_HZ)


def _make_clips(job, corpus, paths, report):
    """Short recordings of one speaker or family, joined with pauses."""
    clips, rates = [], []
    for path in paths:
        try:
            clip, rate = audio.decode(path)
            clip = audio.trim_silence(clip)
            rates.append(rate)
        except audio.DecodeError as error:
            report(f"skipped {path}: {error}")
            continue
        if audio.is_silent(clip):
            report(_silent(path))
            continue
        clips.append(clip)
    if not clips:
        raise audio.DecodeError(f"no clip of {job.path} could be read")
    return audio.join(clips, random.Random(job.seed)), _bandwidth(rates)


# Sounds shorter than this once their silence is trimmed are grunts, breaths
# or clicks, not speech.
SHORTEST_VOICE_SECONDS = 0.3
LEFT_OUT = "left out "


def _silent(path):
    return f"{LEFT_OUT}{path}: silent, its peak under {audio.SILENT_PEAK_DB} dBFS"


def _usable_voice(path, report):
    """A recording of a voice, trimmed, or None when it is left out (named
    through `report`): undecodable, clipped or too short to be speech."""
    try:
        clip, rate = audio.decode(path)
    except audio.DecodeError as error:
        report(f"skipped {path}: {error}")
        return None, 0
    share = audio.clipped_share(clip)
    if share > audio.CLIPPED_SHARE:
        report(f"{LEFT_OUT}{path}: clipped ({share:.1%} of its samples at {audio.CLIPPING_LEVEL:g} of full scale "
               "or beyond)")
        return None, rate
    if audio.is_silent(clip):
        report(_silent(path))
        return None, rate
    clip = audio.trim_silence(clip)
    if clip.size < SHORTEST_VOICE_SECONDS * audio.RATE:
        report(f"{LEFT_OUT}{path}: {clip.size / audio.RATE:.2f} s of sound, too short to be speech")
        return None, rate
    return clip, rate


def _make_voices(job, corpus, paths, report):
    """Recordings of one real voice joined with pauses, with the band they
    really carry: some were low-passed before they were stored at 44.1 kHz."""
    clips, rates = [], []
    for path in paths:
        clip, rate = _usable_voice(path, report)
        if clip is not None:
            clips.append(clip)
            rates.append(rate)
    if not clips:
        raise audio.DecodeError(f"no recording of {job.path} is usable")
    joined = audio.join(clips, random.Random(job.seed))
    return joined, min(_bandwidth(rates), audio.measured_bandwidth(joined))


def _make_stream_slice(job, corpus, raw, source_rate, start_seconds, seconds, report):
    """A slice of a long recording that was decoded once into 16-bit samples
    at its own rate (see streams.py)."""
    samples = np.memmap(os.path.join(corpus, raw), dtype="<i2", mode="r")
    begin = int(start_seconds * source_rate)
    part = np.asarray(samples[begin:begin + int(seconds * source_rate)], dtype=np.float32) / 32768
    common = np.gcd(source_rate, audio.RATE)
    part = scipy.signal.resample_poly(part, audio.RATE // common, source_rate // common).astype(np.float32)
    return audio.trim_silence(part), min(_bandwidth([source_rate]), audio.measured_bandwidth(part))


def _make_room(job, corpus, path, report):
    """A measured room impulse response, whole: its silence before the
    direct sound is the source's distance and is kept."""
    samples, rate = audio.decode(path)
    return samples, _bandwidth([rate])


def _make_track(job, corpus, path, report):
    samples, rate = audio.decode(path)
    return audio.trim_silence(samples, floor_db=-60), _bandwidth([rate])


def _tts_command(engine, voice, options, text_file, wav):
    if engine == "espeak-ng":
        speed, pitch = options
        return ["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", wav, "-f", text_file]
    if engine == "flite":
        stretch, f0 = options
        return ["flite", "-voice", voice, "--setf", f"duration_stretch={stretch}", "--setf",
                f"int_f0_target_mean={f0}", "-f", text_file, "-o", wav]
    if engine == "festival":
        (stretch,) = options
        return ["text2wave", "-o", wav, "-eval", f"(voice_{voice})", "-eval",
                f"(Parameter.set 'Duration_Stretch {stretch})", text_file]
    raise ValueError(engine)


def _make_speech(job, corpus, engine, voice, options, text, encoding, report):
    with tempfile.TemporaryDirectory(dir=os.path.join(corpus, "tmp")) as scratch:
        text_file, wav = os.path.join(scratch, "text.txt"), os.path.join(scratch, "speech.wav")
        with open(text_file, "w", encoding=encoding, errors="replace") as out:
            out.write(text + "\n")
        result = subprocess.run(_tts_command(engine, voice, options, text_file, wav), capture_output=True,
                                timeout=900)
        if result.returncode != 0 or not os.path.exists(wav):
            lines = result.stderr.decode(errors="replace").strip().splitlines()
            raise audio.DecodeError(f"{engine} {voice} failed: {lines[-1] if lines else 'no output'}")
        samples, rate = audio.decode(wav)
        return audio.trim_silence(samples), rate / 2


def _make_neural(job, corpus, voice, sha256, speaker, options, text, seed, report):
    """A passage in a neural voice, spoken by this process's voice server."""
    with tempfile.TemporaryDirectory(dir=os.path.join(corpus, "tmp")) as scratch:
        wav = os.path.join(scratch, "speech.wav")
        piper_client.server().synthesise({"voice": voice, "sha256": sha256, "speaker": speaker, "options": options,
                                          "text": text, "seed": seed, "wav": wav})
        samples, rate = audio.decode(wav)
    samples = audio.trim_silence(samples)
    return samples, min(_bandwidth([rate]), audio.measured_bandwidth(samples))


def _make_synthetic(job, corpus, kind, seconds, report):
    return synth.make(kind, job.seed, seconds), audio.RATE / 2


def _make_babble(job, corpus, paths, seconds, report):
    """Several talkers of the corpus at one loudness, each from a random point."""
    rng = np.random.default_rng(job.seed)
    count = int(seconds * audio.RATE)
    total = np.zeros(count)
    for path in paths:
        talk, _ = audio.decode(os.path.join(corpus, path))
        talk = np.tile(talk, count // talk.size + 2)
        start = int(rng.integers(0, talk.size - count))
        part = talk[start:start + count]
        total += part / max(audio.rms(part), 1e-9)
    return total.astype(np.float32), audio.RATE / 2


MAKERS = {"clips": _make_clips, "voices": _make_voices, "stream": _make_stream_slice, "room": _make_room,
          "track": _make_track, "speech": _make_speech, "neural": _make_neural,
          "synthetic": _make_synthetic,
          "babble": _make_babble}


def _row_text(job, bandwidth, seconds):
    values = [job.path, job.kind, job.source, job.language, job.voice, job.noise_kind,
              f"{bandwidth:g}", f"{seconds:.6f}", job.licence, job.split]
    return "\t".join(value.replace("\t", " ") for value in values) + "\n"


def fingerprint(job, corpus):
    """What a made file is a function of. A file of the same name made from
    another recipe (a speaker's recordings before some were left out, say) is
    stale, and is made again; so is babble whose talkers' files were."""
    text = repr(job)
    if job.recipe[0] == "babble":
        text += "".join(_recipe_of(os.path.join(corpus, path)) for path in job.recipe[1])
    return hashlib.sha256(text.encode()).hexdigest()


def _recipe_of(target):
    try:
        with open(target + RECIPE_SUFFIX, encoding="utf-8") as recipe:
            return recipe.read().strip()
    except FileNotFoundError:
        return ""


def write_whole(path, text):
    """Writes the text so that the file, where it exists, is whole."""
    with open(path + ".partial", "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(path + ".partial", path)


def make(job, corpus):
    """Makes one job's file and row; returns the problems met on the way."""
    problems = []
    what, *arguments = job.recipe
    samples, bandwidth = MAKERS[what](job, corpus, *arguments, problems.append)
    target = os.path.join(corpus, job.path)
    seconds = audio.write_flac(target, samples)
    write_whole(target + ROW_SUFFIX, _row_text(job, job.bandwidth_hz or bandwidth, seconds))
    # Written last: a make cut short before it is done again.
    write_whole(target + RECIPE_SUFFIX, fingerprint(job, corpus) + "\n")
    return problems


def _make_reporting(job, corpus):
    try:
        return job.path, make(job, corpus), None
    except Exception as error:  # one bad input skips its file, never the corpus
        return job.path, [], f"{type(error).__name__}: {error}"


def is_done(job, corpus):
    """Whether the job's file and row are there, made from this very job."""
    target = os.path.join(corpus, job.path)
    return (os.path.exists(target) and os.path.exists(target + ROW_SUFFIX) and
            _recipe_of(target) == fingerprint(job, corpus))


def run(jobs, corpus, workers, label):
    """Makes every job whose file is not there yet; returns the problems."""
    os.makedirs(os.path.join(corpus, "tmp"), exist_ok=True)
    pending = [job for job in jobs if not is_done(job, corpus)]
    print(f"{label}: {len(jobs)} files, {len(jobs) - len(pending)} already made, {len(pending)} to make",
          flush=True)
    problems = []
    with ProcessPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(_make_reporting, job, corpus) for job in pending]
        for done, future in enumerate(as_completed(futures), 1):
            path, met, failure = future.result()
            for problem in met + ([f"skipped {path}: {failure}"] if failure else []):
                if not problem.startswith(LEFT_OUT):  # many; the corpus lists them
                    print(problem, file=sys.stderr, flush=True)
                problems.append(problem)
            if done % 100 == 0 or done == len(futures):
                print(f"{label}: {done}/{len(futures)} made", flush=True)
    return problems


def write_manifest(jobs, corpus):
    """The manifest of every planned file that was made, sorted by path."""
    rows = []
    for job in sorted(jobs, key=lambda j: j.path):
        if is_done(job, corpus):
            with open(os.path.join(corpus, job.path) + ROW_SUFFIX, encoding="utf-8") as row:
                rows.append(row.read())
    write_whole(os.path.join(corpus, "manifest.tsv"), "\t".join(COLUMNS) + "\n" + "".join(rows))
    return rows
