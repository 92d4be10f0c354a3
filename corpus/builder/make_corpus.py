"""Builds the speech and noise corpus from Debian packages into a directory.

Deterministic: every file is a function of its job (fixed seeds, sorted
inputs), whatever the order and number of workers. Resumable: files already
made from the same job are kept, those made from another are made again, and
the manifest is rebuilt from what exists. A package that is
missing or a file that cannot be decoded is reported by name and skipped.
The neural voices (source piper) speak through their own Python environment
(scripts/setup-piper.sh, or --piper-python), one server per worker; a voice
the model hub refuses is named with the reason and left out.

    make_corpus.py DIR [--workers N] [--scale S] [--sources a,b,...] [--languages en,de,...]
                       [--piper-hours H] [--piper-python PATH]
    make_corpus.py --list-packages
"""

import argparse
import collections
import os
import sys

import neural_speech
import noises
import piper_client
import recorded_noise
import recorded_speech
import rooms
import streams
import synthetic_speech
from jobs import LEFT_OUT, is_done, run, write_manifest, write_whole

TTS_PACKAGES = ["espeak-ng", "flite", "festival"] + sorted(
    {package for package, _, _ in synthetic_speech.FESTIVAL_VOICES.values()})
TEXT_PACKAGES = sorted({p for group in (synthetic_speech.texts.FORTUNES, synthetic_speech.texts.WORD_LISTS)
                        for packages in group.values() for p in packages})
SOURCES = ("recorded", "streams", "espeak-ng", "flite", "festival", "piper", "synthetic", "noise", "babble",
           "rooms")
EXCLUDED = "excluded.tsv"

# Files per language, voice or kind at scale 1.
ESPEAK_FILES_PER_LANGUAGE = 12
FLITE_FILES_PER_VOICE = 80
FESTIVAL_FILES_PER_VOICE = 20
SYNTHETIC_FILES_PER_KIND = 40
BABBLE_FILES_PER_SPLIT = 60
# Hours of training speech per neural voice. On a quiet core piper speaks a
# medium voice at 0.019 s per second of audio and a high one at 0.075, and
# the builder adds about 0.009 (a fresh session a passage, resampling,
# coding). The hub serves three single-speaker voices: two train and one is
# held out at a tenth of the hours. At 12 h a voice that is about 1.4
# core-hours and 3.3 GB, half an hour on a new two-core machine, and still
# more than a CPU training run, at about one second of audio a second, hears
# in a week; hours of one speaker add no variety (100 h a voice, the 200 h a
# thousand speakers would merit, took 28 GB and six hours on two cores).
# Once the hub serves voices of many speakers, each speaker's share shrinks
# and this is worth raising.
PIPER_HOURS_PER_VOICE = 12


def all_packages():
    return sorted(set(TTS_PACKAGES + TEXT_PACKAGES + recorded_speech.PACKAGES + streams.PACKAGES +
                      recorded_noise.PACKAGES + rooms.PACKAGES))


def scaled(count, scale):
    return max(1, round(count * scale))


def plan_speech(sources, scale, languages, corpus, report):
    jobs = []
    if "recorded" in sources:
        jobs += recorded_speech.all_jobs(report)
    if "streams" in sources:
        jobs += [job for package in streams.PACKAGES for job in streams.jobs_of(package, corpus, report)]
    if "espeak-ng" in sources:
        jobs += synthetic_speech.espeak_jobs(scaled(ESPEAK_FILES_PER_LANGUAGE, scale), languages)
    if "flite" in sources:
        jobs += synthetic_speech.flite_jobs(scaled(FLITE_FILES_PER_VOICE, scale))
    if "festival" in sources:
        jobs += synthetic_speech.festival_jobs(scaled(FESTIVAL_FILES_PER_VOICE, scale), report)
    return jobs


def plan_neural(sources, hours_per_voice, report):
    if "piper" not in sources:
        return []
    return neural_speech.jobs_of(neural_speech.served_voices(report), hours_per_voice)


def plan_noise(sources, scale, report):
    jobs = []
    if "synthetic" in sources:
        jobs += noises.synthetic_jobs(scaled(SYNTHETIC_FILES_PER_KIND, scale))
    if "noise" in sources:
        jobs += recorded_noise.all_jobs(report)
    if "rooms" in sources:
        jobs += rooms.all_jobs(report)
    return jobs


def summary(rows, corpus):
    hours = collections.defaultdict(float)
    for row in rows:
        path, kind, source, _, _, noise_kind, _, seconds, _, split = row.rstrip("\n").split("\t")
        hours[(kind, noise_kind if kind == "noise" else source, split)] += float(seconds) / 3600
    lines = ["kind\tsource or noise kind\ttrain h\tvalid h"]
    for kind in ("speech", "noise", "room"):
        names = sorted({name for k, name, _ in hours if k == kind})
        for name in names:
            lines.append(f"{kind}\t{name}\t{hours[(kind, name, 'train')]:.2f}\t{hours[(kind, name, 'valid')]:.2f}")
        lines.append(f"{kind}\tall\t{sum(h for (k, _, s), h in hours.items() if k == kind and s == 'train'):.2f}"
                     f"\t{sum(h for (k, _, s), h in hours.items() if k == kind and s == 'valid'):.2f}")
    lines += speech_by_band(rows)
    size = sum(os.path.getsize(os.path.join(root, name)) for root, _, names in os.walk(corpus) for name in names)
    lines.append(f"{len(rows)} files, {size / 2**30:.2f} GiB on disk")
    return "\n".join(lines)


SYNTHESISERS = ("espeak-ng", "flite", "festival")
NEURAL = (neural_speech.SOURCE,)
# A voice's band as the sampler sees it: full band from 16 kHz, as the
# trainer's full-band share counts it.
BANDS = (("full band (16 kHz and more)", 16000), ("wide band (8 to 16 kHz)", 8000), ("narrow band (below 8 kHz)", 0))


def speech_by_band(rows):
    """Hours of real, neural and synthetic speech by band and split."""
    hours = collections.defaultdict(float)
    for row in rows:
        path, kind, source, _, _, _, bandwidth, seconds, _, split = row.rstrip("\n").split("\t")
        if kind != "speech":
            continue
        band = next(name for name, lowest in BANDS if float(bandwidth) >= lowest)
        origin = "synthetic" if source in SYNTHESISERS else "neural" if source in NEURAL else "real"
        hours[(origin, band, split)] += float(seconds) / 3600
    lines = ["speech\tband\ttrain h\tvalid h"]
    for origin in ("real", "neural", "synthetic"):
        for band, _ in BANDS:
            lines.append(f"{origin}\t{band}\t{hours[(origin, band, 'train')]:.2f}\t{hours[(origin, band, 'valid')]:.2f}")
    return lines


def write_excluded(corpus, problems):
    """The recordings left out of the speech, with why, added to those an
    earlier (interrupted) build named: a file made then is not read again."""
    path = os.path.join(corpus, EXCLUDED)
    rows = set()
    if os.path.exists(path):
        with open(path, encoding="utf-8") as earlier:
            rows.update(line.rstrip("\n") for line in earlier.readlines()[1:])
    for problem in problems:
        if problem.startswith(LEFT_OUT):
            rows.add("\t".join(problem[len(LEFT_OUT):].split(": ", 1)))
    write_whole(path, "path\treason\n" + "".join(row + "\n" for row in sorted(rows)))
    return len(rows)


def babble_talkers(speech, corpus):
    """The speech jobs babble may draw on: made, and not festival's."""
    return [job for job in speech if job.source != "festival" and is_done(job, corpus)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("corpus", nargs="?")
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies the synthetic speech files' counts")
    parser.add_argument("--noise-scale", type=float, help="multiplies the synthetic noise files' counts "
                                                          "(default: --scale)")
    parser.add_argument("--sources", default=",".join(SOURCES), help="a subset of " + ",".join(SOURCES))
    parser.add_argument("--languages", help="the espeak-ng languages to speak (default: all), e.g. en,de")
    parser.add_argument("--piper-hours", type=float, default=PIPER_HOURS_PER_VOICE,
                        help="hours of training speech per neural voice (default: %(default)s)")
    parser.add_argument("--piper-python", help="the Python of the neural voices' environment "
                                               "(default: build/piper-venv/bin/python, see scripts/setup-piper.sh)")
    parser.add_argument("--list-packages", action="store_true", help="print the Debian packages read, one a line")
    args = parser.parse_args()
    if args.list_packages:
        print("\n".join(all_packages()))
        return 0
    if not args.corpus:
        parser.error("the corpus directory is missing")
    sources = set(args.sources.split(","))
    unknown = sources - set(SOURCES)
    if unknown:
        parser.error("unknown sources: " + ", ".join(sorted(unknown)))
    corpus = os.path.abspath(args.corpus)
    os.makedirs(corpus, exist_ok=True)

    problems = []

    def report(message):
        # Left-out recordings are many; they are listed in the corpus, not here.
        if not message.startswith(LEFT_OUT):
            print(message, file=sys.stderr, flush=True)
        problems.append(message)

    if args.piper_python:
        os.environ[piper_client.PYTHON_VARIABLE] = os.path.abspath(args.piper_python)
    languages = set(args.languages.split(",")) if args.languages else None
    speech = plan_speech(sources, args.scale, languages, corpus, report)
    noise_scale = args.scale if args.noise_scale is None else args.noise_scale
    # festival is by far the slowest voice: its files come last, so that an
    # interrupted first build already has every other source.
    first = sorted(speech + plan_noise(sources, noise_scale, report), key=lambda job: job.source == "festival")
    problems += run(first, corpus, args.workers, "speech and noise")
    # Babble is made of the corpus's speech of its own split, festival's aside
    # so that it does not wait for the slowest voice, and of the files that
    # were made: a recording left out (clipped, say) never talks in it.
    babble = []
    if "babble" in sources:
        talkers = babble_talkers(speech, corpus)
        babble = noises.babble_jobs(talkers, scaled(BABBLE_FILES_PER_SPLIT, noise_scale))
        problems += run(babble, corpus, args.workers, "babble")
    # The neural voices are the bulk of the hours and come after babble, which
    # does not draw on them: an interrupted build has every other file.
    neural = plan_neural(sources, args.piper_hours, report)
    problems += run(neural, corpus, args.workers, "neural speech")
    streams.remove_decoded(corpus)
    rows = write_manifest(first + babble + neural, corpus)
    print(summary(rows, corpus))
    excluded = write_excluded(corpus, problems)
    print(f"{excluded} recordings left out of the speech, with the reason: {os.path.join(corpus, EXCLUDED)}")
    skipped = [problem for problem in problems if not problem.startswith(LEFT_OUT)]
    if skipped:
        print(f"{len(skipped)} inputs or files were skipped (listed above)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
