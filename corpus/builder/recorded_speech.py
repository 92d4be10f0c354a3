"""Real recordings of speech in Debian packages: letters, syllables, words and
telephone prompts, joined per speaker into files of ten seconds and more."""

import os

from jobs import Job
from packages import files_with_suffix, licence_of
from splits import split_of, stable_hash, validation_set

SUFFIXES = (".ogg", ".wav", ".flac")
ASTERISK_LANGUAGES = ("en", "es", "fr", "it", "ru")


def _speaker_after(marker):
    """The folder after `marker` in a path: the speaker (a language's recordings)."""
    return lambda path: path.split(marker, 1)[1].split("/", 1)[0]


def _gcin_family(path):
    # One speaker: its syllables are split by their initial (the first
    # bopomofo symbol), so no syllable family lies on both sides.
    return path.split("/ogg/", 1)[1][0]


def _asterisk_speaker(path):
    # Folders are named language_COUNTRY_sex_Name; one speaker records several
    # languages, and is one voice for the split.
    return _speaker_after("/asterisk/sounds/")(path).split("_", 3)[-1]


# package → (speaker or family of a file, language of a file, clips per file)
SOURCES = {
    "klettres-data": (_speaker_after("/klettres/"), _speaker_after("/klettres/"), 12),
    "gcin-voice": (_gcin_family, lambda path: "zh", 16),
    "ktuberling-data": (_speaker_after("/sounds/"), _speaker_after("/sounds/"), 10),
    **{f"asterisk-core-sounds-{language}-wav": (_asterisk_speaker, lambda path, language=language: language, 6)
       for language in ASTERISK_LANGUAGES},
}


def jobs_of(package, valid, report):
    group_of, language_of, clips_per_file = SOURCES[package]
    paths = files_with_suffix(package, SUFFIXES)
    if not paths:
        report(f"skipped {package}: not installed or no recordings")
        return []
    groups = {}
    for path in paths:
        groups.setdefault(group_of(path), []).append(path)
    jobs = []
    for group, members in sorted(groups.items()):
        for index, start in enumerate(range(0, len(members), clips_per_file)):
            chunk = tuple(members[start:start + clips_per_file])
            safe = group.replace("/", "_").replace("@", "_")
            jobs.append(Job(path=f"speech/{package}/{safe}/{safe}-{index:03d}.flac", kind="speech",
                            source=package, language=language_of(members[0]), voice=group, noise_kind="-",
                            licence=licence_of(package), split=split_of(group, valid), recipe=("clips", chunk),
                            seed=stable_hash(package, group, str(index))))
    return jobs


def _source(package):
    return "asterisk" if package.startswith("asterisk-") else package


def all_jobs(report):
    """Speakers are held out per source; the asterisk packages are one source,
    as their speakers record more than one language."""
    speakers = {}
    for package, (group_of, _, _) in SOURCES.items():
        speakers.setdefault(_source(package), set()).update(
            group_of(path) for path in files_with_suffix(package, SUFFIXES))
    valid = {source: validation_set(source, groups) for source, groups in speakers.items()}
    return [job for package in sorted(SOURCES) for job in jobs_of(package, valid[_source(package)], report)]


PACKAGES = sorted(SOURCES)
