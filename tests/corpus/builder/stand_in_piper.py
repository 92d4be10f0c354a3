"""A stand-in for piper_server.py that the builder's tests start in place of
the neural voices' environment: the same protocol, no download. It serves the
voices named in STAND_IN_VOICES ("name=speakers=digest,..."), refuses every
other one with a 404, and speaks a passage as noise under 8 kHz whose length and
loudness follow the request (a function of it alone, as the real server's audio is).
It dies when asked to say "stop".

    stand_in_piper.py fetch REPO_PATH...
    stand_in_piper.py serve
"""

import json
import os
import sys
import wave

import numpy as np

RATE = 22050
BAND_HZ = 8000


def _served():
    voices = {}
    for item in filter(None, os.environ.get("STAND_IN_VOICES", "").split(",")):
        name, speakers, digest = item.split("=")
        voices[name] = (int(speakers), digest)
    return voices


def fetch(repo_path):
    name = repo_path.rsplit("/", 1)[-1]
    served = _served()
    if name not in served:
        return {"voice": repo_path, "served": False, "reason": f"HTTPStatusError: Client error '404 Not Found' for "
                                                                f"{repo_path}.onnx.json"}
    speakers, digest = served[name]
    speaker_map = {f"p{index:03d}": index for index in range(speakers)} if speakers > 1 else {}
    return {"voice": repo_path, "served": True, "sha256": digest, "sample_rate": RATE,
            "language": name.split("-")[0], "dataset": name.split("-")[1], "speakers": speaker_map,
            "num_speakers": speakers, "licence": "", "card": None, "card_refused": "404"}


def speak(request):
    length_scale, noise_scale, _ = request["options"]
    rng = np.random.default_rng([request["seed"], request["speaker"] or 0])
    seconds = len(request["text"]) * 0.01 * length_scale
    count = int(seconds * RATE)
    t = np.arange(count) / RATE
    # Noise under 8 kHz, louder and softer at a pace drawn from the seed.
    spectrum = np.fft.rfft(rng.standard_normal(count))
    spectrum[np.fft.rfftfreq(count, 1 / RATE) > BAND_HZ] = 0
    signal = np.fft.irfft(spectrum, count) * (1 + noise_scale * np.sin(2 * np.pi * rng.uniform(2, 6) * t))
    pcm = np.round(signal / np.max(np.abs(signal)) * 20000).astype("<i2")
    with wave.open(request["wav"], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(pcm.tobytes())


def main(arguments):
    if arguments[:1] == ["fetch"]:
        for repo_path in arguments[1:]:
            print(json.dumps(fetch(repo_path)))
        return 0
    for line in sys.stdin:
        request = json.loads(line)
        if request["text"] == "stop":  # a server that dies mid-passage
            return 1
        served = _served().get(request["voice"].rsplit("/", 1)[-1])
        if served and served[1] == request["sha256"]:
            speak(request)
            answer = {"ok": True}
        else:
            answer = {"ok": False, "error": "ValueError: not the voice the corpus was planned with"}
        print(json.dumps(answer), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
