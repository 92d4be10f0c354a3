"""The word error rate of a recogniser (Whisper) on each system's output.

The reference is the item's transcript where the corpus knows it, else the
recogniser's own transcript of the clean voice, so the rate says how much
of what the recogniser heard in the clean voice the system kept. The
language is fixed per item (items.csv's `language` column where it has one,
else English), so that a noisy output cannot turn the recogniser to another
language. Texts are compared after a plain normalisation: lower case,
punctuation away.

Whisper runs through transformers' speech-recognition pipeline, batched, in
the one process, on `threads` torch threads; torch and transformers come from
scripts/setup-evaluation.sh --recogniser.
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
ITEMS_PER_BLOCK = 16  # outputs of this many items are held in memory at once
# Speech holds well under 10 tokens a second; the cap stops a decoder that
# hallucinates on noise from running to Whisper's 448 tokens.
TOKENS_PER_SECOND, TOKENS_SPARE, TOKENS_MOST = 10, 16, 440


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
        self._batch_size = batch_size
        self._pipeline = transformers.pipeline("automatic-speech-recognition", model=model, device="cpu")

    def transcribe(self, audios_48k, language):
        """Texts of 48 kHz signals, all in one language."""
        inputs = [{"raw": measures.to_16k(audio).astype(np.float32), "sampling_rate": RECOGNISER_RATE}
                  for audio in audios_48k]
        if not inputs:
            return []
        seconds = max(len(audio) for audio in audios_48k) / measures.RATE
        tokens = min(TOKENS_MOST, int(TOKENS_PER_SECOND * seconds) + TOKENS_SPARE)
        results = self._pipeline(inputs, batch_size=self._batch_size,
                                 generate_kwargs={"language": language, "task": "transcribe", "max_new_tokens": tokens})
        return [result["text"] for result in results]


def _block_rows(work_dir, items, systems, recogniser):
    rows = []
    for language in sorted({item.language for item in items}):
        chosen = [item for item in items if item.language == language]
        audio = [workdir.read_item_audio(work_dir, item, systems) for item in chosen]
        unknown = [index for index, item in enumerate(chosen) if not item.transcript.strip()]
        heard_clean = dict(zip(unknown, recogniser.transcribe([audio[i][0] for i in unknown], language)))
        names = [list(outputs) for _, outputs in audio]
        heard = iter(recogniser.transcribe([o for _, outputs in audio for o in outputs.values()], language))
        for index, item in enumerate(chosen):
            reference = item.transcript if index not in heard_clean else heard_clean[index]
            rows.extend((item.name, system, "wer", word_error_rate(reference, next(heard))) for system in names[index])
    return rows


def word_error_rows(work_dir, items, systems, recogniser, progress):
    """[(item, system, 'wer', value)]; progress(done, total) after each block."""
    rows = []
    for start in range(0, len(items), ITEMS_PER_BLOCK):
        rows.extend(_block_rows(work_dir, items[start:start + ITEMS_PER_BLOCK], systems, recogniser))
        progress(min(start + ITEMS_PER_BLOCK, len(items)), len(items))
    return rows
