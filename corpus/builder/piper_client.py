"""The builder's handle on the neural voices' server (piper_server.py), which
runs in the voices' own Python environment: one long-lived server per
builder process, started on its first passage."""

import atexit
import contextlib
import json
import os
import subprocess

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "piper_server.py")
REPOSITORY_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(SERVER)))
# Where scripts/setup-piper.sh makes the environment unless told otherwise.
DEFAULT_PYTHON = os.path.join(REPOSITORY_ROOT, "build", "piper-venv", "bin", "python")
PYTHON_VARIABLE = "QUIETLARK_PIPER_PYTHON"


class VoiceError(Exception):
    pass


def python():
    return os.environ.get(PYTHON_VARIABLE) or DEFAULT_PYTHON


def _environment():
    # The hub's settings (HF_HUB_*, HF_HOME) go through unchanged; the voices'
    # libraries keep to the one core that each builder worker has.
    return dict(os.environ, OMP_NUM_THREADS="1", PYTHONUNBUFFERED="1")


def fetch(repo_paths):
    """What the model hub serves of each voice (see piper_server.fetch), in order."""
    result = subprocess.run([python(), SERVER, "fetch", *repo_paths], capture_output=True, text=True,
                            env=_environment(), timeout=3600)
    if result.returncode != 0:
        lines = result.stderr.strip().splitlines()
        raise VoiceError(f"fetching the voices failed: {lines[-1] if lines else 'no output'}")
    return [json.loads(line) for line in result.stdout.splitlines()]


class Server:
    def __init__(self):
        self._process = None

    def _start(self):
        self._process = subprocess.Popen([python(), SERVER, "serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True, env=_environment())

    def close(self):
        if self._process is not None:
            self._process.stdin.close()
            self._process.wait(timeout=60)
            self._process.stdout.close()
            self._process = None

    def _discard(self):
        self._process.kill()
        self._process.wait()
        for pipe in (self._process.stdin, self._process.stdout):
            with contextlib.suppress(OSError):  # what was left unsent goes with the server
                pipe.close()
        self._process = None

    def synthesise(self, request):
        """Writes request["wav"]; raises VoiceError with the server's reason."""
        if self._process is None or self._process.poll() is not None:
            self._start()
        try:
            self._process.stdin.write(json.dumps(request) + "\n")
            self._process.stdin.flush()
            line = self._process.stdout.readline()
        except BrokenPipeError:
            line = ""
        if not line:
            self._discard()  # started afresh for the next passage
            raise VoiceError(f"the voice server stopped while speaking {request['voice']}")
        answer = json.loads(line)
        if not answer["ok"]:
            raise VoiceError(f"{request['voice']}: {answer['error']}")


_server = None


def server():
    """This process's server: made once, closed when the process ends."""
    global _server
    if _server is None:
        _server = Server()
        atexit.register(_server.close)
    return _server
