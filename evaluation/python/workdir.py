"""The evaluation tool's work directory, as the scorer reads it.

`build/quietlark_evaluate --work-dir W` leaves in W:
  items.csv    item,section,condition,input_snr_db,noise_kind,voice,full_band,transcript,seconds[,language]
  systems.csv  system,folder,threads,processing_seconds,audio_seconds (table order)
  items/<item>.wav and items/<item>.clean.wav: the noisy input and its clean voice
  <folder>/<item>.wav: each system's output, aligned sample for sample
All audio is 48000 Hz mono float32. The unprocessed input is the system `unprocessed`.
"""
import csv
import dataclasses
import math
import pathlib

import numpy as np
import soundfile as sf

RATE = 48000
UNPROCESSED = "unprocessed"
SECTIONS = ("real-voices", "coloured-noise", "other-generators", "all-voices")


@dataclasses.dataclass(frozen=True)
class Item:
    name: str
    section: str
    condition: str
    input_snr_db: float  # NaN for a clean item
    noise_kind: str
    voice: str
    full_band: bool
    transcript: str  # empty where the corpus does not know the text
    seconds: float
    language: str  # "en" unless items.csv names one

    @property
    def is_clean(self):
        return math.isnan(self.input_snr_db)


@dataclasses.dataclass(frozen=True)
class System:
    name: str
    folder: str
    threads: str
    processing_seconds: float
    audio_seconds: float

    @property
    def real_time_factor(self):
        return self.processing_seconds / self.audio_seconds if self.audio_seconds > 0 else math.nan


class WorkDirError(Exception):
    pass


def _plain_name(name, what):
    """A name from the CSVs becomes part of a path: it must stay one file name inside W."""
    if not name or name in (".", "..") or pathlib.PurePath(name).name != name or "\\" in name:
        raise WorkDirError(f"{what} {name!r} is not a plain file name")
    return name


def _float_or_nan(text):
    return float(text) if text.strip() else math.nan


def _rows(path, needed):
    try:
        with open(path, newline="", encoding="utf-8") as file:
            reader = csv.DictReader(file)
            missing = set(needed) - set(reader.fieldnames or ())
            if missing:
                raise WorkDirError(f"{path}: no column {', '.join(sorted(missing))}")
            return list(reader)
    except FileNotFoundError:
        raise WorkDirError(f"{path} is missing: run build/quietlark_evaluate with --work-dir first") from None


ITEM_COLUMNS = ("item", "section", "condition", "input_snr_db", "noise_kind", "voice", "full_band", "transcript", "seconds")
SYSTEM_COLUMNS = ("system", "folder", "threads", "processing_seconds", "audio_seconds")


def read_items(work_dir):
    path = pathlib.Path(work_dir) / "items.csv"
    return [Item(name=_plain_name(row["item"], "item"), section=row["section"], condition=row["condition"],
                 input_snr_db=_float_or_nan(row["input_snr_db"]), noise_kind=row["noise_kind"], voice=row["voice"],
                 full_band=row["full_band"].strip() == "1", transcript=row["transcript"],
                 seconds=_float_or_nan(row["seconds"]), language=(row.get("language") or "en").strip() or "en")
            for row in _rows(path, ITEM_COLUMNS)]


def read_systems(work_dir):
    path = pathlib.Path(work_dir) / "systems.csv"
    return [System(name=row["system"], folder=_plain_name(row["folder"], "folder"), threads=row["threads"],
                   processing_seconds=_float_or_nan(row["processing_seconds"]),
                   audio_seconds=_float_or_nan(row["audio_seconds"]))
            for row in _rows(path, SYSTEM_COLUMNS)]


def read_wav(path):
    try:
        audio, rate = sf.read(path, dtype="float32", always_2d=True)
    except (OSError, RuntimeError) as error:  # soundfile's LibsndfileError is a RuntimeError
        raise WorkDirError(f"cannot read {path}: {error}") from None
    if rate != RATE or audio.shape[1] != 1:
        raise WorkDirError(f"{path}: {rate} Hz, {audio.shape[1]} channels; expected {RATE} Hz mono")
    return audio[:, 0].astype(np.float64)


def clean_path(work_dir, item):
    return pathlib.Path(work_dir) / "items" / f"{item.name}.clean.wav"


def output_path(work_dir, item, folder):
    """`folder` None is the unprocessed input."""
    return pathlib.Path(work_dir) / (folder or "items") / f"{item.name}.wav"


def read_item_audio(work_dir, item, systems):
    """The clean voice and {system name: output}, the unprocessed input first; lengths checked."""
    clean = read_wav(clean_path(work_dir, item))
    outputs = {UNPROCESSED: read_wav(output_path(work_dir, item, None))}
    for system in systems:
        outputs[system.name] = read_wav(output_path(work_dir, item, system.folder))
    for name, output in outputs.items():
        if len(output) != len(clean):
            raise WorkDirError(f"item {item.name}: {name}'s output has {len(output)} samples, the clean voice {len(clean)}")
    return clean, outputs
