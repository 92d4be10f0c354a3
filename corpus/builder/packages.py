"""Debian packages as the corpus sees them: installed or not, their files, their licence."""

import functools
import os
import re
import subprocess
import zipfile

ARCHIVE_SUFFIXES = (".pk3",)


@functools.lru_cache(maxsize=None)
def is_installed(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                            capture_output=True, text=True)
    return result.returncode == 0 and result.stdout.endswith(" installed")


@functools.lru_cache(maxsize=None)
def files_of(package):
    """The regular files a package installed, sorted; none when it is absent.

    Listing a package's own files (rather than globbing shared folders) keeps
    the corpus away from files of packages it must never read."""
    if not is_installed(package):
        return ()
    listing = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True, check=True)
    return tuple(sorted(path for path in listing.stdout.splitlines()
                        if path.startswith("/") and os.path.isfile(path) and not os.path.islink(path)))


def files_with_suffix(package, suffixes):
    return [path for path in files_of(package) if path.lower().endswith(tuple(suffixes))]


def archive_members(package, suffixes):
    """The members of the package's zip archives (game data) with one of the
    suffixes, as ARCHIVE!MEMBER, sorted."""
    found = []
    for archive in files_with_suffix(package, ARCHIVE_SUFFIXES):
        with zipfile.ZipFile(archive) as opened:
            found += [f"{archive}!{info.filename}" for info in opened.infolist()
                      if not info.is_dir() and info.filename.lower().endswith(tuple(suffixes))]
    return sorted(found)


# Licence names as short identifiers, for copyright files that are not in the
# machine-readable format.
_KNOWN_LICENCES = [
    ("GNU Lesser General Public License", "LGPL"),
    ("GNU Library General Public License", "LGPL"),
    ("GNU General Public License", "GPL"),
    ("Creative Commons Attribution-ShareAlike", "CC-BY-SA"),
    ("Creative Commons Attribution", "CC-BY"),
    ("public domain", "public-domain"),
    ("BSD", "BSD"),
    ("MIT", "MIT"),
    ("Artistic", "Artistic"),
]


@functools.lru_cache(maxsize=None)
def licence_of(package):
    """The licence of the package's files, from /usr/share/doc/<package>/copyright."""
    path = f"/usr/share/doc/{package}/copyright"
    try:
        with open(path, encoding="utf-8", errors="replace") as copyright_file:
            text = copyright_file.read()
    except OSError:
        return "unknown"
    # Machine-readable format: the licence of the paragraph for all files, else the first one.
    paragraphs = re.split(r"\n\s*\n", text)
    for paragraph in paragraphs:
        if re.search(r"^Files:\s*\*\s*$", paragraph, re.M):
            found = re.search(r"^License:\s*(\S[^\n]*)", paragraph, re.M)
            if found:
                return found.group(1).strip()
    found = re.search(r"^License:\s*(\S[^\n]*)", text, re.M)
    if found:
        return found.group(1).strip()
    for phrase, name in _KNOWN_LICENCES:
        if phrase.lower() in text.lower():
            return name
    return "see " + path
