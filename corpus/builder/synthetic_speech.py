"""Synthetic voices speaking Debian's texts: espeak-ng, flite and festival."""

import random
import subprocess

from jobs import Job
from packages import is_installed, licence_of
from splits import split_of, stable_hash, validation_set
import texts

# Enough text for 20 to 35 seconds of speech.
PASSAGE_CHARACTERS = 420

# flite's voices; awb_time only tells the time.
FLITE_VOICES = {"kal": (85, 125), "kal16": (85, 125), "awb": (90, 130), "rms": (85, 125), "slt": (150, 200)}

# festival's voices: the package that ships each, its language and the encoding
# its front end reads. Hindi, Marathi and Telugu voices read their own scripts,
# of which Debian has no text, and are left out.
FESTIVAL_VOICES = {
    "kal_diphone": ("festvox-kallpc16k", "en", "ascii"),
    "ked_diphone": ("festvox-kdlpc16k", "en", "ascii"),
    "cmu_us_slt_arctic_hts": ("festvox-us-slt-hts", "en", "ascii"),
    "czech_dita": ("festvox-czech-dita", "cs", "iso-8859-2"),
    "czech_krb": ("festvox-czech-krb", "cs", "iso-8859-2"),
    "czech_machac": ("festvox-czech-machac", "cs", "iso-8859-2"),
    "czech_ph": ("festvox-czech-ph", "cs", "iso-8859-2"),
    "suo_fi_lj_diphone": ("festvox-suopuhe-lj", "fi", "iso-8859-1"),
    "hy_fi_mv_diphone": ("festvox-suopuhe-mv", "fi", "iso-8859-1"),
    "msu_ru_nsh_clunits": ("festvox-ru", "ru", "utf-8"),
    "lp_diphone": ("festvox-italp16k", "it", "iso-8859-1"),
    "pc_diphone": ("festvox-itapc16k", "it", "iso-8859-1"),
    "upc_ca_ona_hts": ("festvox-ca-ona-hts", "ca", "iso-8859-1"),
}


def _espeak_list(kind):
    return [line.split() for line in subprocess.run(["espeak-ng", f"--voices={kind}" if kind else "--voices"],
                                                     capture_output=True, text=True, check=True
                                                     ).stdout.splitlines()[1:] if len(line.split()) > 4]


def espeak_variants():
    """The variants (voices of a kind: m1, f3, klatt, ...) by their file names."""
    return sorted({fields[4].split("/", 1)[1] for fields in _espeak_list("variant") if "!v/" in fields[4]})


def espeak_languages():
    """Language code → the voice's file name, by which espeak-ng selects it
    (some codes, such as chr-US-Qaaa-x-west, do not select their voice)."""
    voices = {}
    for fields in _espeak_list(None):  # a language listed twice keeps its first voice
        voices.setdefault(fields[1], fields[4].rsplit("/", 1)[-1])
    return dict(sorted(voices.items()))


def _job(source, language, voice, index, valid, licence, recipe, seed):
    return Job(path=f"speech/{source}/{voice}/{language}-{index:03d}.flac", kind="speech", source=source,
               language=language, voice=voice, noise_kind="-", licence=licence,
               split=split_of(voice, valid), recipe=recipe, seed=seed)


def _licence(package, language):
    return f"{licence_of(package)}; text: {texts.text_licence(language)}"


def espeak_jobs(files_per_language, languages=None):
    """`languages`: the espeak-ng languages to speak, all when None."""
    if not is_installed("espeak-ng"):
        return []
    variants = espeak_variants()
    valid = validation_set("espeak-ng", variants)
    jobs = []
    for language, voice_file in espeak_languages().items():
        if languages and language not in languages:
            continue
        for index in range(files_per_language):
            seed = stable_hash("espeak-ng", language, str(index))
            rng = random.Random(seed)
            variant = rng.choice(variants)
            options = (rng.randint(130, 210), rng.randint(25, 75))
            text = texts.passage(language, rng, PASSAGE_CHARACTERS)
            recipe = ("speech", "espeak-ng", f"{voice_file}+{variant}", options, text, "utf-8")
            jobs.append(_job("espeak-ng", language, variant, index, valid, _licence("espeak-ng", language),
                             recipe, seed))
    return jobs


def flite_jobs(files_per_voice):
    if not is_installed("flite"):
        return []
    valid = validation_set("flite", FLITE_VOICES)
    jobs = []
    for voice, (low_f0, high_f0) in sorted(FLITE_VOICES.items()):
        for index in range(files_per_voice):
            seed = stable_hash("flite", voice, str(index))
            rng = random.Random(seed)
            options = (round(rng.uniform(0.85, 1.2), 3), rng.randint(low_f0, high_f0))
            text = texts.passage("en", rng, PASSAGE_CHARACTERS)
            recipe = ("speech", "flite", voice, options, text, "utf-8")
            jobs.append(_job("flite", "en", voice, index, valid, _licence("flite", "en"), recipe, seed))
    return jobs


def festival_jobs(files_per_voice, report):
    voices = {}
    for voice, (package, language, encoding) in sorted(FESTIVAL_VOICES.items()):
        if is_installed("festival") and is_installed(package):
            voices[voice] = (package, language, encoding)
        else:
            report(f"skipped festival voice {voice}: package {package} is not installed")
    valid = validation_set("festival", voices)
    jobs = []
    for voice, (package, language, encoding) in voices.items():
        for index in range(files_per_voice):
            seed = stable_hash("festival", voice, str(index))
            rng = random.Random(seed)
            options = (round(rng.uniform(0.85, 1.2), 3),)
            text = texts.passage(language, rng, PASSAGE_CHARACTERS)
            recipe = ("speech", "festival", voice, options, text, encoding)
            jobs.append(_job("festival", language, voice, index, valid, _licence(package, language), recipe,
                             seed))
    return jobs
