"""Real recordings of speech in Debian packages: letters, syllables, words,
telephone prompts, described pictures, game dialogue and unit acknowledgements,
joined per speaker into files of ten seconds and more."""

import dataclasses
import os
import re

from jobs import LEFT_OUT, Job
from packages import archive_members, files_with_suffix, licence_of
from splits import VALID_SHARE, split_of, stable_hash, validation_set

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


# Each prompt folder holds the telephone system's tones beside its speech,
# and a silence family of dither alone, which joining would raise to the
# level of speech.
_ASTERISK_TONES = ("beep.wav", "beeperr.wav", "ascending-2tone.wav", "descending-2tone.wav")


def _asterisk_reason(path):
    if "/silence/" in path:
        return "a silence file, not speech"
    return "a tone, not speech" if os.path.basename(path) in _ASTERISK_TONES else None


# A picture's description, spoken in one language by one or two speakers.
_TUXPAINT_DESCRIPTION = re.compile(r"_desc(?:_([a-z]{2}(?:_[A-Z]{2})?))?\.(?:ogg|wav)$")


def _tuxpaint_language(path):
    return _TUXPAINT_DESCRIPTION.search(path).group(1) or "en"


def _tuxpaint_reason(path):
    return None if _TUXPAINT_DESCRIPTION.search(path) else "a stamp's sound effect, not a description"


# Dialogue files are named level-speaker-topic; m and v are the two fish who
# speak through the whole game. The other characters' voices are filtered or
# processed (robots, parrots, the dead), and the rest are effects.
_FILLETS_SPEAKERS = ("m", "v")


def _fillets_speaker(path):
    parts = os.path.basename(path).split("-")
    return parts[1] if len(parts) > 2 else ""


def _fillets_reason(path):
    return None if _fillets_speaker(path) in _FILLETS_SPEAKERS else "a side character's or an effect's sound"


_HEDGEWARS_PACK = re.compile(r"/voices/([^/]+)/")
# Packs whose voice is processed or sung.
_HEDGEWARS_PACKS_LEFT_OUT = {"Robot": "a processed voice", "Singer": "a sung voice"}
# Screams, grunts, coughs and laughs of every pack.
_HEDGEWARS_NOISES = re.compile(r"/(Firepunch|Jump|Laugh|Ooff|Ow|Ouch|Poison|Nooo|Hmm|Kamikaze)[^/]*$")
_HEDGEWARS_LANGUAGES = {"Default_es": "es", "Default_pl": "pl", "Default_ru": "ru", "Default_uk": "uk",
                        "Russian": "ru", "Russian_pl": "ru"}


def _hedgewars_pack(path):
    return _HEDGEWARS_PACK.search(path).group(1)


def _hedgewars_reason(path):
    if not _HEDGEWARS_PACK.search(path):
        return "a game sound, not a voice pack's"
    pack = _hedgewars_pack(path)
    if pack in _HEDGEWARS_PACKS_LEFT_OUT:
        return _HEDGEWARS_PACKS_LEFT_OUT[pack]
    return "a scream, grunt or laugh" if _HEDGEWARS_NOISES.search(path) else None


# Units acknowledge orders and answer when chosen; their attack and death
# cries are not speech. Each faction's units are voiced by its own actors.
_MEGAGLEST_UNIT = re.compile(r"/factions/([^/]+)/units/([^/]+)/sounds/([^/]+)$")


def _megaglest_faction(path):
    return _MEGAGLEST_UNIT.search(path).group(1)


def _megaglest_candidate(path):
    return bool(_MEGAGLEST_UNIT.search(path))


def _megaglest_reason(path):
    unit, name = _MEGAGLEST_UNIT.search(path).group(2, 3)
    return None if re.match(re.escape(unit) + r"_(ack|select)\d*\.", name) else "an attack, death or effect sound"


@dataclasses.dataclass(frozen=True)
class Source:
    group_of: object  # path → speaker or file family, the unit of the split
    language_of: object  # path → language
    clips_per_file: int
    # path → why a file is left out, or None to keep it; applied to the
    # candidates only (every recording of the package unless `candidate` says).
    reason_left_out: object = lambda path: None
    candidate: object = lambda path: True
    # Old recordings are joined as they are; the new ones are checked for
    # clipping and length and their band is measured.
    recipe: str = "clips"
    # Whether some speakers are held out for validation. Two speakers who make
    # most of a source's hours both train; other sources provide the voices
    # to validate on.
    held_out: bool = True
    # Sources with many hours of few speakers give validation more than the
    # usual tenth, so that real voices are judged on more than one speaker.
    validation_share: float = VALID_SHARE


SOURCES = {
    "klettres-data": Source(_speaker_after("/klettres/"), _speaker_after("/klettres/"), 12),
    "gcin-voice": Source(_gcin_family, lambda path: "zh", 16),
    "ktuberling-data": Source(_speaker_after("/sounds/"), _speaker_after("/sounds/"), 10),
    **{f"asterisk-core-sounds-{language}-wav":
       Source(_asterisk_speaker, lambda path, language=language: language, 6, _asterisk_reason)
       for language in ASTERISK_LANGUAGES},
    "tuxpaint-stamps-default": Source(_tuxpaint_language, _tuxpaint_language, 12, _tuxpaint_reason,
                                      recipe="voices", validation_share=0.2),
    "fillets-ng-data-cs": Source(_fillets_speaker, lambda path: "cs", 10, _fillets_reason, recipe="voices",
                                 held_out=False),
    "hedgewars-data": Source(_hedgewars_pack, lambda path: _HEDGEWARS_LANGUAGES.get(_hedgewars_pack(path), "en"),
                             16, _hedgewars_reason, candidate=lambda path: "/voices/" in path, recipe="voices",
                             validation_share=0.2),
    "megaglest-data": Source(_megaglest_faction, lambda path: "en", 16, _megaglest_reason,
                             candidate=_megaglest_candidate, recipe="voices"),
    # A shooter's tutorial narrator, in its game data archive. One speaker,
    # so the source trains only.
    "nexuiz-data": Source(lambda path: "narrator", lambda path: "en", 12,
                          candidate=lambda path: "!sound/tutorial/" in path, recipe="voices"),
}


def recordings_of(package, report):
    """The package's recordings that are speech, each left-out one named."""
    source = SOURCES[package]
    kept = []
    for path in files_with_suffix(package, SUFFIXES) + archive_members(package, SUFFIXES):
        if not source.candidate(path):
            continue
        reason = source.reason_left_out(path)
        if reason:
            report(f"{LEFT_OUT}{path}: {reason}")
        else:
            kept.append(path)
    return kept


def jobs_of(package, valid, report):
    source = SOURCES[package]
    group_of, language_of, clips_per_file = source.group_of, source.language_of, source.clips_per_file
    paths = recordings_of(package, report)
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
                            licence=licence_of(package), split=split_of(group, valid), recipe=(source.recipe, chunk),
                            seed=stable_hash(package, group, str(index))))
    return jobs


def _source(package):
    return "asterisk" if package.startswith("asterisk-") else package


def all_jobs(report):
    """Speakers are held out per source; the asterisk packages are one source,
    as their speakers record more than one language."""
    speakers = {}
    for package, source in SOURCES.items():
        groups = speakers.setdefault(_source(package), set())
        if source.held_out:
            groups.update(source.group_of(path) for path in recordings_of(package, lambda message: None))
    shares = {_source(package): source.validation_share for package, source in SOURCES.items()}
    valid = {source: validation_set(source, groups, shares[source]) for source, groups in speakers.items()}
    return [job for package in sorted(SOURCES) for job in jobs_of(package, valid[_source(package)], report)]


PACKAGES = sorted(SOURCES)
