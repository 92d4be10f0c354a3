"""The word error rate of a recogniser (Whisper) on each system's output.

The reference is the item's transcript where the corpus knows it, else the
recogniser's own transcript of the clean voice, so the rate says how much
of what the recogniser heard in the clean voice the system kept. The
language is fixed per item (items.csv's `language` column where it has one,
else English), so that a noisy output cannot turn the recogniser to another
language. Texts are compared after a plain normalisation: lower case,
punctuation away.

Whisper runs through transformers' speech-recognition pipeline in a pool of
processes of one torch thread each, an item (its clean voice and every
output) at a time: on a shared machine, one process of many threads or a
batch padded to its longest decode ran several times slower (a batch of
five 4-s signals took 106 s on four threads, one signal 2.8 s on one).
torch and transformers come from scripts/setup-evaluation.sh --recogniser.
"""
import importlib.util
import math
import re
import unicodedata

import jiwer
import numpy as np

import measures
import workdir

RECOGNISER_RATE = 16000
APOSTROPHES = "'\u2019\u02bc"
# Speech holds well under 10 tokens a second; the cap stops a decoder that
# hallucinates on noise from running to Whisper's 448 tokens.
TOKENS_PER_SECOND, TOKENS_SPARE, TOKENS_MOST = 10, 16, 440


def whisper_language(code):
    """The recogniser's name for a corpus language code ("vi-vn-x-south" is
    "vi"), or None where it knows none of it: it then tells the language itself."""
    from transformers.models.whisper.tokenization_whisper import LANGUAGES
    base = code.split("-")[0].lower()
    return base if base in LANGUAGES else None


def missing_packages():
    return [name for name in ("torch", "transformers") if importlib.util.find_spec(name) is None]


def normalise(text):
    text = "".join("" if c in APOSTROPHES else " " if unicodedata.category(c).startswith("P") else c
                   for c in text.lower())
    return re.sub(r"\s+", " ", text).strip()


def word_error_rate(reference, hypothesis):
    """Errors over the reference's words; NaN when the reference has none."""
    reference, hypothesis = normalise(reference), normalise(hypothesis)
    if not reference:
        return math.nan
    if not hypothesis:
        return 1.0
    return float(jiwer.wer(reference, hypothesis))


class Recogniser:
    def __init__(self, model, threads, batch_size=16):
        import torch
        import transformers
        torch.set_num_threads(threads)
        transformers.logging.set_verbosity_error()  # a warning per call about its two length limits
        self._batch_size = batch_size
        self._pipeline = transformers.pipeline("automatic-speech-recognition", model=model, device="cpu")

    def transcribe(self, audios_48k, language):
        """Texts of 48 kHz signals, all in one language (None: the recogniser's guess)."""
        inputs = [{"raw": measures.to_16k(audio).astype(np.float32), "sampling_rate": RECOGNISER_RATE}
                  for audio in audios_48k]
        if not inputs:
            return []
        seconds = max(len(audio) for audio in audios_48k) / measures.RATE
        tokens = min(TOKENS_MOST, int(TOKENS_PER_SECOND * seconds) + TOKENS_SPARE)
        results = self._pipeline(inputs, batch_size=self._batch_size,
                                 generate_kwargs={"task": "transcribe", "max_new_tokens": tokens,
                                                  **({"language": language} if language else {})})
        return [result["text"] for result in results]


def item_rows(work_dir, item, systems, recogniser):
    """[(item, system, 'wer', value)] of one item, every system's output."""
    clean, outputs = workdir.read_item_audio(work_dir, item, systems)
    language = whisper_language(item.language)
    reference = item.transcript if item.transcript.strip() else recogniser.transcribe([clean], language)[0]
    heard = recogniser.transcribe(list(outputs.values()), language)
    return [(item.name, system, "wer", word_error_rate(reference, text)) for system, text in zip(outputs, heard)]


_worker_recogniser = None


def start_worker(model):
    """A pool worker's start: one torch thread, the model loaded once."""
    global _worker_recogniser
    _worker_recogniser = Recogniser(model, threads=1, batch_size=1)


def worker_item_rows(work_dir, item, systems):
    return item_rows(work_dir, item, systems, _worker_recogniser)
