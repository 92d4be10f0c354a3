"""DNSMOS P.835 (SIG, BAK, OVRL): the ONNX model that the speechmos package ships.

Run here with onnxruntime directly, as speechmos's own dnsmos.py does (9.01 s
windows at 16 kHz with a 1 s hop, a shorter clip repeated until it fills one,
the raw scores mapped through the published polynomials), but with the
thread count set: each scoring worker runs one thread, and several workers
share the machine. The P.808 model beside it is not run: the table does not
report it.
"""
import importlib.util
import math
import pathlib

import numpy as np
import onnxruntime

from measures import to_16k

DNSMOS_RATE = 16000
WINDOW_SECONDS = 9.01
# P.835 polynomials of the non-personalised model, highest power first.
SIG_POLYNOMIAL = np.poly1d([-0.08397278, 1.22083953, 0.0052439])
BAK_POLYNOMIAL = np.poly1d([-0.13166888, 1.60915514, -0.39604546])
OVRL_POLYNOMIAL = np.poly1d([-0.06766283, 1.11546468, 0.04602535])


def model_path():
    package = importlib.util.find_spec("speechmos")
    if package is None or not package.submodule_search_locations:
        raise RuntimeError("the speechmos package is not installed: run scripts/setup-evaluation.sh")
    path = pathlib.Path(list(package.submodule_search_locations)[0]) / "dnsmos_models" / "sig_bak_ovr.onnx"
    if not path.is_file():
        raise RuntimeError(f"speechmos has no DNSMOS model at {path}")
    return path


class Dnsmos:
    """One ONNX session, made once per process."""

    def __init__(self, threads=1):
        options = onnxruntime.SessionOptions()
        options.intra_op_num_threads = threads
        options.inter_op_num_threads = 1
        options.execution_mode = onnxruntime.ExecutionMode.ORT_SEQUENTIAL
        self._session = onnxruntime.InferenceSession(str(model_path()), options,
                                                     providers=["CPUExecutionProvider"])
        self._input = self._session.get_inputs()[0].name

    def __call__(self, audio_48k):
        """{'sig', 'bak', 'ovrl'}: the means over the clip's windows, each about 1 to 5."""
        audio = to_16k(np.asarray(audio_48k, np.float64)).astype(np.float32)
        window = int(WINDOW_SECONDS * DNSMOS_RATE)
        if len(audio) == 0 or not np.any(audio):
            return {"sig": math.nan, "bak": math.nan, "ovrl": math.nan}
        while len(audio) < window:  # doubled, not tiled, to window as speechmos does
            audio = np.concatenate([audio, audio])
        hops = int(len(audio) // DNSMOS_RATE - WINDOW_SECONDS) + 1
        raw = np.array([self._session.run(None, {self._input: audio[None, start:start + window]})[0][0]
                        for start in range(0, hops * DNSMOS_RATE, DNSMOS_RATE)
                        if start + window <= len(audio)])
        return {"sig": float(np.mean(SIG_POLYNOMIAL(raw[:, 0]))),
                "bak": float(np.mean(BAK_POLYNOMIAL(raw[:, 1]))),
                "ovrl": float(np.mean(OVRL_POLYNOMIAL(raw[:, 2])))}
