"""Noise files: synthetic kinds, recorded sound and music of Debian packages,
and babble of the corpus's own voices."""

import hashlib
import random
import re

from jobs import Job
from packages import archive_members, files_with_suffix, licence_of
from splits import split_of, stable_hash, validation_set
import synth

SYNTHETIC_SECONDS = 30
BABBLE_SECONDS = 30
AUDIO_SUFFIXES = (".wav", ".ogg", ".flac", ".mp3", ".oga", ".opus")


def synthetic_jobs(files_per_kind):
    jobs = []
    for kind in sorted(synth.KINDS):
        families = [f"{kind}-{index:03d}" for index in range(files_per_kind)]
        valid = validation_set("synthetic", families)
        for family in families:
            jobs.append(Job(path=f"noise/synthetic/{family}.flac", kind="noise", source="synthetic", language="-",
                            voice=family, noise_kind=kind, licence="generated", split=split_of(family, valid),
                            recipe=("synthetic", kind, SYNTHETIC_SECONDS), bandwidth_hz=24000,
                            seed=stable_hash("synthetic", family)))
    return jobs


def babble_jobs(speech_jobs, files_per_split, talkers=(4, 8)):
    """Babble of each split drawn from that split's voices only, so validation
    babble holds no training voice."""
    jobs = []
    for split in ("train", "valid"):
        pool = sorted(job.path for job in speech_jobs if job.split == split)
        if len(pool) < 2:
            continue
        for index in range(files_per_split):
            seed = stable_hash("babble", split, str(index))
            rng = random.Random(seed)
            paths = rng.sample(pool, min(len(pool), rng.randint(*talkers)))
            jobs.append(Job(path=f"noise/babble/{split}-{index:03d}.flac", kind="noise", source="babble",
                            language="-", voice=f"babble-{split}", noise_kind="babble",
                            licence="made of the corpus's speech", split=split,
                            recipe=("babble", tuple(paths), BABBLE_SECONDS), bandwidth_hz=0, seed=seed))
    return jobs


def _chunks(paths, size):
    return [paths[start:start + size] for start in range(0, len(paths), size)]


def package_files(package):
    return files_with_suffix(package, AUDIO_SUFFIXES) + archive_members(package, AUDIO_SUFFIXES)


def _first_copies(paths):
    """The paths whose bytes no earlier path of the list holds."""
    seen, kept = set(), []
    for path in paths:
        with open(path, "rb") as sound:
            digest = hashlib.sha256(sound.read()).digest()
        if digest not in seen:
            seen.add(digest)
            kept.append(path)
    return kept


def recorded_jobs(group, noise_kind, packages, wanted, family_of, clips_per_file, report, distinct=False):
    """Sound files of some packages as noise. `family_of(package, path)` names a
    file's family (its folder, a track) for the split; whole tracks (music)
    become one file each, short sounds are joined in groups of
    `clips_per_file`. With `distinct`, a file (not an archive member) that
    repeats an earlier one byte for byte is left out."""
    families, licences = {}, {}
    for package in packages:
        paths = [path for path in package_files(package) if wanted(path)]
        if distinct:
            paths = _first_copies(paths)
        if not paths:
            report(f"skipped {package} for {group}: not installed or no sound files")
        for path in paths:
            family = family_of(package, path)
            families.setdefault(family, []).append(path)
            licences[family] = licence_of(package)
    valid = validation_set(group, families)
    jobs = []
    for family, members in sorted(families.items()):
        name = re.sub(r"[^A-Za-z0-9._-]+", "_", family).strip("_")
        if clips_per_file:
            recipes = [(f"{name}/{index:03d}", ("clips", tuple(chunk)))
                       for index, chunk in enumerate(_chunks(members, clips_per_file))]
        else:
            recipes = [(name, ("track", path)) for path in members]
        for stem, recipe in recipes:
            jobs.append(Job(path=f"noise/{group}/{stem}.flac", kind="noise", source=group, language="-",
                            voice=family, noise_kind=noise_kind, licence=licences[family],
                            split=split_of(family, valid), recipe=recipe, seed=stable_hash(group, stem)))
    return jobs
