"""Training and validation splits by speaker, voice or file family."""

import hashlib

VALID_SHARE = 0.1


def stable_hash(*parts):
    """A hash of strings that is the same on every run and machine (unlike hash())."""
    digest = hashlib.sha256("\x1f".join(parts).encode()).digest()
    return int.from_bytes(digest[:8], "big")


def validation_set(source, groups, share=VALID_SHARE):
    """The groups of a source held out for validation: about a tenth, at least one
    (none when there is only one, so that the source still trains), chosen by a
    stable hash so that adding a group moves few others."""
    groups = sorted(set(groups))
    if len(groups) < 2:
        return set()
    count = max(1, round(share * len(groups)))
    return set(sorted(groups, key=lambda group: stable_hash(source, group))[:count])


def split_of(group, valid_groups):
    return "valid" if group in valid_groups else "train"
