"""Texts in "zh" and "en": the program's translation bundle and the session's own wording.

Placeholders are a name in braces, filled by `fill` the way the program fills them.
"""
import json
import pathlib
import re

_HERE = pathlib.Path(__file__).resolve().parent


def _load(name):
    with open(_HERE / name, encoding="utf-8") as f:
        return json.load(f)


BUNDLE = _load("bundle.json")
SESSION_TEXTS = _load("session_texts.json")
LANGUAGES = tuple(BUNDLE)


_PLACEHOLDER = re.compile(r"\{(\w+)\}")


def fill(text, **values):
    """Replaces each {name} of `values` by its value in one pass, so an inserted value is
    never scanned again; other braces stay as written."""
    def one(m):
        name = m.group(1)
        return str(values[name]) if name in values else m.group(0)
    return _PLACEHOLDER.sub(one, text)


class Texts:
    """The current language with lookups in both tables."""

    def __init__(self, language="zh"):
        self.language = language

    def set_language(self, language):
        if language not in LANGUAGES:
            raise ValueError(f"unknown language {language!r} (expected one of: "
                             + ", ".join(LANGUAGES) + ")")
        self.language = language

    def bundle_json(self):
        """The program's bundle, with the session's not-connected refusal, so that the
        program can tell a reply that carries it."""
        bundle = dict(BUNDLE[self.language])
        bundle["err.not_connected"] = SESSION_TEXTS[self.language]["err.not_connected"]
        return json.dumps(bundle, ensure_ascii=False)

    def tr(self, key, **values):
        """A key of the program's bundle, filled."""
        return fill(BUNDLE[self.language].get(key, key), **values)

    def say(self, key, **values):
        """A key of the session's own texts, filled; a value that words itself (an import
        file's refusal) in the same language."""
        values = {name: v.worded(self.say) if hasattr(v, "worded") else v
                  for name, v in values.items()}
        return fill(SESSION_TEXTS[self.language].get(key, key), **values)
