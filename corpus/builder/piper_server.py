"""The neural voices' side of the corpus builder, run by the Python of the
voices' own environment (scripts/setup-piper.sh), never by the builder's.

    piper_server.py fetch REPO_PATH...   one JSON line per voice: served or refused, and why
    piper_server.py serve                reads one JSON request a line, writes a WAV, answers a JSON line

The voices come from the model hub by name, through huggingface_hub's cache.
A served voice is loaded once per server and synthesises many passages.

onnxruntime draws the voice's noise from a generator that each session seeds
when it is made: a session made after set_seed(s) gives the same audio for the
same input, whatever was synthesised before. So every passage gets a fresh
session of the voice held in memory, which costs about 0.2 s of one core.
"""

import hashlib
import json
import os
import sys
import wave

import onnxruntime
from huggingface_hub import hf_hub_download
from piper import PiperVoice
from piper.config import PiperConfig, SynthesisConfig

REPOSITORY = "rhasspy/piper-voices"
CARD = "MODEL_CARD"


def _why_refused(error):
    """The innermost message of a download error: the HTTP status and URL
    rather than huggingface_hub's advice about the connection."""
    while error.__cause__ is not None or error.__context__ is not None:
        error = error.__cause__ or error.__context__
    return f"{type(error).__name__}: {str(error).splitlines()[0] if str(error) else ''}"


def _sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as model:
        for block in iter(lambda: model.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _download(name):
    return hf_hub_download(REPOSITORY, name)


def fetch(repo_path):
    """What the hub serves of one voice: its model's digest, the settings of
    its .json the builder reads, and its model card where there is one."""
    try:
        config_path = _download(repo_path + ".onnx.json")
        model_path = _download(repo_path + ".onnx")
    except Exception as error:  # any refusal leaves the voice out, with its reason
        return {"voice": repo_path, "served": False, "reason": _why_refused(error)}
    try:
        with open(_download(repo_path.rsplit("/", 1)[0] + "/" + CARD), encoding="utf-8") as card:
            card_text = card.read()
    except Exception as error:
        card_text, card_refused = None, _why_refused(error)
    else:
        card_refused = None
    with open(config_path, encoding="utf-8") as config_file:
        config = json.load(config_file)
    return {"voice": repo_path, "served": True, "sha256": _sha256(model_path),
            "sample_rate": config["audio"]["sample_rate"], "language": config["language"]["code"],
            "dataset": config.get("dataset", ""), "speakers": config.get("speaker_id_map") or {},
            "num_speakers": config.get("num_speakers", 1), "licence": config.get("license", ""),
            "card": card_text, "card_refused": card_refused}


class Voices:
    """The voices this server has loaded, each read once."""

    def __init__(self):
        self._loaded = {}

    def get(self, repo_path, sha256):
        if repo_path not in self._loaded:
            model_path = _download(repo_path + ".onnx")
            with open(model_path, "rb") as model:
                data = model.read()
            if hashlib.sha256(data).hexdigest() != sha256:
                raise ValueError(f"{repo_path} is not the voice the corpus was planned with (its model changed)")
            with open(_download(repo_path + ".onnx.json"), encoding="utf-8") as config_file:
                config = PiperConfig.from_dict(json.load(config_file))
            self._loaded[repo_path] = (data, config)
        return self._loaded[repo_path]


def _session(data, seed):
    onnxruntime.set_seed(seed)
    options = onnxruntime.SessionOptions()
    # The builder runs one server per worker: each keeps to one core.
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    options.graph_optimization_level = onnxruntime.GraphOptimizationLevel.ORT_ENABLE_BASIC
    return onnxruntime.InferenceSession(data, sess_options=options, providers=["CPUExecutionProvider"])


def synthesise(voices, request):
    data, config = voices.get(request["voice"], request["sha256"])
    voice = PiperVoice(config=config, session=_session(data, request["seed"]))
    length_scale, noise_scale, noise_w = request["options"]
    settings = SynthesisConfig(speaker_id=request["speaker"], length_scale=length_scale, noise_scale=noise_scale,
                               noise_w_scale=noise_w)
    chunks = list(voice.synthesize(request["text"], settings))
    if not chunks:
        raise ValueError("the voice spoke nothing of the text")
    with wave.open(request["wav"], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(chunks[0].sample_rate)
        for chunk in chunks:
            out.writeframes(chunk.audio_int16_bytes)


def serve(requests, answers):
    voices = Voices()
    for line in requests:
        try:
            synthesise(voices, json.loads(line))
            answer = {"ok": True}
        except Exception as error:  # one bad passage fails its file, not the server
            answer = {"ok": False, "error": f"{type(error).__name__}: {error}"}
        answers.write(json.dumps(answer) + "\n")
        answers.flush()


def main(arguments):
    if arguments[:1] == ["fetch"]:
        for repo_path in arguments[1:]:
            print(json.dumps(fetch(repo_path)), flush=True)
        return 0
    if arguments == ["serve"]:
        # Answers only on the real standard output: whatever a library prints
        # goes to standard error instead.
        answers = os.fdopen(os.dup(1), "w", encoding="utf-8")
        os.dup2(2, 1)
        serve(sys.stdin, answers)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
