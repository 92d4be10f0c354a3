"""Neural voices trained on real speakers (piper's, from the model hub) reading
the corpus's texts in each voice's language, every speaker of each voice.

Voices are asked for by exact name; one the hub refuses is left out with the
reason, and so is one whose server environment is missing. The split is by
speaker: a multi-speaker voice's speakers are held out like any source's
groups, and where every voice has a single speaker a whole voice is held out,
so that validation hears voices that training never did. A voice whose files
do not state its licence is only listened to, never learned from: it is held
out whole, since a model trained on it could not say under what terms it ships.
"""

import random

from jobs import Job
import piper_client
from splits import split_of, stable_hash, validation_set
import texts

SOURCE = "piper"
# Voices by their path in the hub's piper-voices repository, multi-speaker ones
# first. Each is tried by name on every build, so that one the hub comes to
# serve is spoken from then on.
VOICES = (
    "en/en_US/libritts/high/en_US-libritts-high",
    "en/en_US/libritts_r/medium/en_US-libritts_r-medium",
    "en/en_GB/vctk/medium/en_GB-vctk-medium",
    "en/en_US/arctic/medium/en_US-arctic-medium",
    "en/en_US/l2arctic/medium/en_US-l2arctic-medium",
    "fr/fr_FR/mls/medium/fr_FR-mls-medium",
    "nl/nl_NL/mls/medium/nl_NL-mls-medium",
    "es/es_ES/sharvard/medium/es_ES-sharvard-medium",
    "en/en_US/ljspeech/medium/en_US-ljspeech-medium",
    "en/en_US/john/medium/en_US-john-medium",
    "en/en_GB/cori/high/en_GB-cori-high",
)
# Licences of voices whose model card the hub may not serve, by their data
# set: LJ Speech's recordings are in the public domain.
DATASET_LICENCES = {"ljspeech": "public domain (LJ Speech)"}

# About a minute of speech a file: longer passages spread the cost of a fresh
# session (see piper_server.py) over more audio. A passage ends after the
# piece that crosses the length, and the voices' passages measured 66 s on
# average (61 to 70 by voice, over 1985 of them).
PASSAGE_CHARACTERS = 900
SECONDS_PER_PASSAGE = 66
# Hours a held-out speaker gets, as a share of a training one's: validation
# needs variety, not hours.
VALID_HOURS_SHARE = 0.1
# The ranges of piper's per-passage variation: pace (length_scale), the
# voice's variability (noise_scale) and that of its phoneme lengths (noise_w).
LENGTH_SCALES = (0.8, 1.25)
NOISE_SCALES = (0.4, 0.9)
NOISE_WS = (0.4, 1.0)


def voice_name(repo_path):
    return repo_path.rsplit("/", 1)[-1]


NOT_STATED = "not stated (no model card served, none in the voice's .json)"


def licence_of(voice):
    """The voice's licence as its own files state it: its model card's licence
    line, its .json's, or the known licence of its data set."""
    for line in (voice.get("card") or "").splitlines():
        if "licen" in line.lower() and ":" in line:
            return line.split(":", 1)[1].strip().strip("*").strip()
    if voice.get("licence"):
        return voice["licence"]
    if voice.get("dataset") in DATASET_LICENCES:
        return DATASET_LICENCES[voice["dataset"]]
    return NOT_STATED


def licence_is_stated(voice):
    return licence_of(voice) != NOT_STATED


def served_voices(report, tell=print, repo_paths=VOICES):
    """The voices the hub serves, as piper_server.fetch describes them, each
    named through `tell`; each refused one is named through `report` with the
    reason."""
    try:
        answers = piper_client.fetch(list(repo_paths))
    except (OSError, piper_client.VoiceError) as error:
        report(f"skipped {SOURCE}: its voices' environment cannot run ({error}); scripts/setup-piper.sh makes it")
        return []
    served = []
    for answer in answers:
        name = voice_name(answer["voice"])
        if answer["served"]:
            speakers = len(answer["speakers"]) or 1
            tell(f"{SOURCE} voice {name}: served, {speakers} speaker{'s' if speakers > 1 else ''}, "
                   f"licence {licence_of(answer)}")
            served.append(answer)
        else:
            report(f"skipped {SOURCE} voice {name}: the model hub refused it ({answer['reason']})")
    return served


def _speakers(voice):
    """(group, speaker id) for every speaker of the voice: a multi-speaker
    voice's speakers by their id, a single speaker as the voice itself."""
    name = voice_name(voice["voice"])
    if len(voice["speakers"]) < 2:
        return [(name, None)]
    return [(f"{name}/{speaker}", speaker_id) for speaker, speaker_id in sorted(voice["speakers"].items())]


def _files_for(hours):
    return max(1, round(hours * 3600 / SECONDS_PER_PASSAGE))


def _job(voice, group, speaker_id, index, valid, licence):
    seed = stable_hash(SOURCE, group, str(index))
    rng = random.Random(seed)
    options = (round(rng.uniform(*LENGTH_SCALES), 3), round(rng.uniform(*NOISE_SCALES), 3),
               round(rng.uniform(*NOISE_WS), 3))
    language = voice["language"].replace("_", "-")
    text = texts.passage(language.split("-")[0], rng, PASSAGE_CHARACTERS)
    recipe = ("neural", voice["voice"], voice["sha256"], speaker_id, options, text, seed % 2**31)
    return Job(path=f"speech/{SOURCE}/{group}/{index:05d}.flac", kind="speech", source=SOURCE, language=language,
               voice=group, noise_kind="-", licence=licence, split=split_of(group, valid), recipe=recipe, seed=seed)


def jobs_of(voices, hours_per_voice):
    """Files of every served voice: `hours_per_voice` hours of training speech
    spread over its speakers; a held-out speaker gets a tenth of a training
    one's, and every speaker of a voice whose licence is not stated is held
    out. Ordered by index, so that a build cut short has every speaker."""
    trainable = [group for voice in voices if licence_is_stated(voice) for group, _ in _speakers(voice)]
    unstated = [group for voice in voices if not licence_is_stated(voice) for group, _ in _speakers(voice)]
    valid = validation_set(SOURCE, trainable) | set(unstated)
    planned = []
    for voice in voices:
        groups = _speakers(voice)
        training_speakers = sum(group not in valid for group, _ in groups) or 1
        per_speaker = hours_per_voice / training_speakers
        licence = f"{licence_of(voice)}; text: {texts.text_licence(voice['language'].split('_')[0])}"
        for group, speaker_id in groups:
            hours = per_speaker * (VALID_HOURS_SHARE if group in valid else 1)
            planned += [_job(voice, group, speaker_id, index, valid, licence) for index in range(_files_for(hours))]
    return sorted(planned, key=lambda job: (job.path.rsplit("/", 1)[-1], job.path))
