"""Real speech stored as one long coded stream inside a game's data file:
decoded once into 16-bit samples at the stream's own rate, then cut into
slices of the corpus. The data file is read as a raw stream: the decoder
finds the frames between the other resources and skips what is not sound."""

import dataclasses
import os
import subprocess

from jobs import Job
from packages import files_of, licence_of
from splits import stable_hash


@dataclasses.dataclass(frozen=True)
class Stream:
    file_name: str  # the data file of the package
    coding: str  # ffmpeg's name of the stream's format
    rate: int  # the stream's sample rate
    language: str
    slice_seconds: int
    # Every n-th slice is kept: the stream is hours long and of one band, and
    # the corpus should not be mostly one source.
    every: int


# Many actors, no speaker names: one family, on the training side only.
STREAMS = {"flight-of-the-amazon-queen": Stream("queen.1c", "mp3", 11025, "en", 30, 3)}
PACKAGES = sorted(STREAMS)


def _data_file(package):
    found = [path for path in files_of(package) if os.path.basename(path) == STREAMS[package].file_name]
    return found[0] if found else None


def raw_path(package):
    return os.path.join("tmp", "streams", f"{package}-{STREAMS[package].rate}.s16")


def decode(package, corpus):
    """Decodes the package's stream into the corpus's scratch folder, unless
    it was decoded before; returns its length in seconds, which is kept after
    the samples are removed so that a finished corpus needs no decoding."""
    stream, target = STREAMS[package], os.path.join(corpus, raw_path(package))
    length_file = target + ".seconds"
    if os.path.exists(length_file):
        with open(length_file, encoding="utf-8") as length:
            return float(length.read())
    if not os.path.exists(target):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        command = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-threads", "1", "-f", stream.coding,
                   "-i", _data_file(package), "-ac", "1", "-ar", str(stream.rate), "-f", "s16le",
                   "-y", target + ".partial"]
        # The decoder complains of every resource that is not sound; those
        # complaints are expected and not kept.
        subprocess.run(command, capture_output=True, check=True)
        os.replace(target + ".partial", target)
    with open(length_file, "w", encoding="utf-8") as length:
        length.write(f"{os.path.getsize(target) / 2 / stream.rate}\n")
    return os.path.getsize(target) / 2 / stream.rate


def jobs_of(package, corpus, report):
    if not _data_file(package):
        report(f"skipped {package}: not installed or no {STREAMS[package].file_name}")
        return []
    stream = STREAMS[package]
    try:
        seconds = decode(package, corpus)
    except subprocess.CalledProcessError as error:
        report(f"skipped {package}: its stream cannot be decoded ({error.stderr.decode(errors='replace')[-200:]})")
        return []
    jobs = []
    for index in range(0, int(seconds // stream.slice_seconds), stream.every):
        jobs.append(Job(path=f"speech/{package}/{index:04d}.flac", kind="speech", source=package,
                        language=stream.language, voice=package, noise_kind="-", licence=licence_of(package),
                        split="train", recipe=("stream", raw_path(package), stream.rate,
                                               index * stream.slice_seconds, stream.slice_seconds),
                        seed=stable_hash(package, str(index))))
    return jobs


def remove_decoded(corpus):
    """The decoded streams are only needed while their slices are made."""
    for package in STREAMS:
        path = os.path.join(corpus, raw_path(package))
        if os.path.exists(path):
            os.remove(path)

