"""Recorded sound and music of Debian packages, as noise: desktop sound themes,
game effects and ambiences, drum kits and game music."""

import os
import re

import noises

_MUSIC = re.compile(r"/music", re.I)
# Voices of game characters are speech, not noise.
_SPEECH = re.compile(r"/voices?[_/]|voice_samples|/speech/", re.I)
# The soldiers, civilians and aliens of the tactical game speak and scream.
_UFOAI_VOICES = re.compile(r"!sound/(soldiers|civilians|aliens)/")
_UFOAI_AMBIENCE = re.compile(r"!sound/ambience/")


def _folder(path):
    return os.path.dirname(path)


# Each group: (noise kind, packages, which of their files, family of a file,
# clips joined per file or None for whole tracks).
GROUPS = {
    "desktop-sounds": ("effects", ["gnome-audio", "kapman", "oxygen-sounds", "sound-theme-freedesktop",
                                   "yaru-theme-sound"], lambda path: True, "package", 12),
    "game-effects": ("effects", ["chromium-bsu-data", "extremetuxracer-data", "freedroidrpg-data",
                                 "frozen-bubble-data", "hedgewars-data", "pingus-data", "supertux-data"],
                     lambda path: not _MUSIC.search(path) and not _SPEECH.search(path), "folder", 10),
    "game-ambience": ("ambience", ["lincity-ng-data"], lambda path: not _MUSIC.search(path), "stem", 8),
    # City, night, machinery, fire and water of a tactical game.
    "ufoai-ambience": ("ambience", ["ufoai-sound"], lambda path: bool(_UFOAI_AMBIENCE.search(path)), "stem", 4),
    "ufoai-effects": ("effects", ["ufoai-sound"],
                      lambda path: not _UFOAI_AMBIENCE.search(path) and not _UFOAI_VOICES.search(path), "folder", 10),
    "stadium-crowds": ("ambience", ["etw-data"], lambda path: "/crowd/" in path, "package", 4),
    # Day, night, rain and wind of a strategy game's landscapes, and the
    # machinery, wind and water loops of a shooter's levels. Each is one
    # family, so it trains only: a family in the validation split would
    # change the evaluation's items, which the model's history compares.
    "landscape-ambience": ("ambience", ["megaglest-data"], lambda path: "/tilesets/" in path and "/sounds/" in path,
                           "package", 4),
    "level-ambience": ("ambience", ["nexuiz-data"], lambda path: "!sound/ambient/" in path, "package", 4),
    "keyboards": ("effects", ["bucklespring-data"], lambda path: True, "package", 40),
    "drum-kits": ("music", ["hydrogen-drumkits"], lambda path: True, "folder", 24),
    "game-music": ("music", ["extremetuxracer-data", "freedroidrpg-data", "hedgewars-data", "lincity-ng-data",
                             "supertux-data", "warzone2100-music", "xmoto-data"],
                   lambda path: bool(_MUSIC.search(path)), "track", None),
}

# Groups whose packages hold copies of the same file in several places (each
# landscape its own copy of the same loops): one copy is kept.
DISTINCT_ONLY = {"landscape-ambience"}

PACKAGES = sorted({package for _, packages, _, _, _ in GROUPS.values() for package in packages})


def _family(how, package, path):
    if how == "package":
        return package
    if how == "folder":
        return package + _folder(path)
    if how == "stem":  # a sound's variants (Farm1, Farm2, ...) are one family
        return package + "/" + re.sub(r"\d+$", "", os.path.splitext(os.path.basename(path))[0])
    # Each track its own family.
    return f"{package}/{os.path.basename(_folder(path))}/{os.path.splitext(os.path.basename(path))[0]}"


def all_jobs(report):
    jobs = []
    for group, (kind, packages, wanted, how, clips) in sorted(GROUPS.items()):
        jobs += noises.recorded_jobs(group, kind, packages, wanted, lambda p, f, how=how: _family(how, p, f),
                                     clips, report, distinct=group in DISTINCT_ONLY)
    return jobs
