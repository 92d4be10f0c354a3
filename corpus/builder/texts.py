"""Text to speak, per language, from Debian's fortune and word-list packages."""

import functools
import re

from packages import files_of, licence_of

# Fortune and word-list packages by language (base language codes of espeak-ng).
FORTUNES = {
    "en": ["fortunes", "fortunes-min"], "de": ["fortunes-de"], "it": ["fortunes-it"],
    "es": ["fortunes-es"], "ru": ["fortunes-ru"], "pl": ["fortunes-pl"], "cs": ["fortunes-cs"],
    "eo": ["fortunes-eo"], "bg": ["fortunes-bg"], "ga": ["fortunes-ga"], "pt": ["fortunes-br"],
    "zh": ["fortunes-zh"],
}
WORD_LISTS = {
    "en": ["wamerican", "wbritish"], "fr": ["wfrench"], "de": ["wngerman"], "es": ["wspanish"],
    "it": ["witalian"], "pt": ["wportuguese"], "nl": ["wdutch"], "sv": ["wswedish"],
    "da": ["wdanish"], "nb": ["wnorwegian"], "pl": ["wpolish"], "bg": ["wbulgarian"],
    "ca": ["wcatalan"], "uk": ["wukrainian"],
}
# Languages whose speakers read the same script as another's texts.
SAME_TEXTS = {"cmn": "zh", "yue": "zh", "hak": "zh", "no": "nb"}
FALLBACK = "en"

# A fortune made mostly of other characters than letters is a drawing, not text.
_MIN_LETTER_SHARE = 0.6
_MAX_FORTUNE_CHARACTERS = 1200
_SKIPPED_FORTUNE_FILES = ("asciiart", "ascii-art", "banner", "art")
_CONTROL = re.compile(r"\x1b\[[0-9;]*[A-Za-z]|[\x00-\x08\x0b-\x1f\x7f]")


def base_language(code):
    base = code.split("-")[0].lower()
    return SAME_TEXTS.get(base, base)


def _fortune_files(package):
    paths = [path for path in files_of(package) if "/games/fortunes/" in path and not path.endswith(".dat")]
    # Where a file comes as legacy and .u8, the UTF-8 copy is read.
    chosen = {}
    for path in paths:
        base = path[:-3] if path.endswith(".u8") else path
        if base.rsplit("/", 1)[-1] in _SKIPPED_FORTUNE_FILES or "/off/" in base:
            continue
        if base not in chosen or path.endswith(".u8"):
            chosen[base] = path
    return sorted(chosen.values())


def _clean(text):
    text = _CONTROL.sub(" ", text)
    return re.sub(r"\s+", " ", text).strip()


def _is_prose(text):
    visible = [c for c in text if not c.isspace()]
    return (visible and "\ufffd" not in text and len(text) <= _MAX_FORTUNE_CHARACTERS
            and sum(c.isalpha() for c in visible) >= _MIN_LETTER_SHARE * len(visible))


@functools.lru_cache(maxsize=None)
def fortunes(language):
    items = []
    for package in FORTUNES.get(language, []):
        for path in _fortune_files(package):
            with open(path, encoding="utf-8", errors="replace") as source:
                for item in source.read().split("\n%\n"):
                    item = _clean(item)
                    if _is_prose(item):
                        items.append(item)
    return tuple(items)


@functools.lru_cache(maxsize=None)
def words(language):
    found = []
    for package in WORD_LISTS.get(language, []):
        for path in files_of(package):
            if "/usr/share/dict/" in path and "README" not in path:
                with open(path, encoding="utf-8", errors="replace") as source:
                    found.extend(w for w in (line.strip() for line in source)
                                 if w.isalpha() and "\ufffd" not in w and len(w) > 1)
    return tuple(sorted(set(found)))


def text_language(language):
    """The language whose texts a voice of `language` reads: its own where
    Debian has them, English otherwise."""
    base = base_language(language)
    return base if fortunes(base) or words(base) else FALLBACK


def text_packages(language):
    base = text_language(language)
    return [p for p in FORTUNES.get(base, []) + WORD_LISTS.get(base, []) if files_of(p)]


def text_licence(language):
    return ", ".join(f"{p} {licence_of(p)}" for p in text_packages(language))


def _word_sentence(rng, pool):
    sentence = " ".join(rng.choice(pool) for _ in range(rng.randint(4, 10)))
    return sentence[0].upper() + sentence[1:] + rng.choice([".", ".", ".", "?", "!"])


def passage(language, rng, characters):
    """About `characters` characters of text for a voice of `language`: fortunes
    where there are, sentences of random words otherwise or for a third of the
    passages where both exist."""
    base = text_language(language)
    items, pool = fortunes(base), words(base)
    use_words = pool and (not items or rng.random() < 1 / 3)
    parts, length = [], 0
    while length < characters:
        part = _word_sentence(rng, pool) if use_words else rng.choice(items)
        parts.append(part)
        length += len(part) + 1
    return " ".join(parts)
