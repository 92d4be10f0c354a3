"""Measured room impulse responses of Debian packages. There are only a few,
so they are kept to check the network with (validation), never trained on;
training simulates its rooms."""

import os

from jobs import Job
from packages import files_of, licence_of
from splits import stable_hash

# package → (file name, the room's name); one channel of a stereo pair is enough.
ROOMS = {
    "guitarix-common": [("greathall.wav", "greathall")],
    "csoundqt-examples": [("impulse_big_hall.wav", "big-hall"), ("Stairwell.wav", "stairwell"),
                          ("dish.wav", "dish")],
    "jconvolver-config-files": [("street2-L.wav", "street")],
}
PACKAGES = sorted(ROOMS)


def all_jobs(report):
    jobs = []
    for package, rooms in sorted(ROOMS.items()):
        for file_name, room in rooms:
            found = [path for path in files_of(package) if os.path.basename(path) == file_name]
            if not found:
                report(f"skipped the room {room}: {package} not installed or without {file_name}")
                continue
            jobs.append(Job(path=f"room/{room}.flac", kind="room", source=package, language="-", voice=room,
                            noise_kind="-", licence=licence_of(package), split="valid", recipe=("room", found[0]),
                            seed=stable_hash("room", room)))
    return jobs
