"""Errors the session words itself: a key of the session texts and the values it names.

The text is English until the application object rewords it in the current language when
it leaves a method.
"""
from .i18n import SESSION_TEXTS, fill


class SessionError(ValueError):
    def __init__(self, key, **values):
        super().__init__(fill(SESSION_TEXTS["en"].get(key, key), **values))
        self.key = key
        self.values = values


class NoSuchObject(SessionError, LookupError):
    """A key the database does not hold."""

    def __init__(self, key):
        super().__init__("err.no_object", obj=key)


class Unreadable(SessionError, LookupError):
    """A stored object whose member, which the document is built on, has the wrong type."""

    def __init__(self, key, member):
        super().__init__("err.open.member", obj=key, member=member)


class Undecodable(Unreadable):
    """A stored object whose texts are not UTF-8 (another server may send such)."""

    def __init__(self, key):
        SessionError.__init__(self, "err.open.text", obj=key)


class TooDeep(Unreadable):
    """A stored object whose payload nests deeper than the session takes."""

    def __init__(self, key, limit):
        SessionError.__init__(self, "err.open.deep", obj=key, limit=limit)
