"""Errors the session words itself: a key of the session texts and the values it names.

The application object rewords them in the current language when they leave a method.
"""


class SessionError(ValueError):
    def __init__(self, key, **values):
        super().__init__(key)
        self.key = key
        self.values = values


class NoSuchObject(SessionError, LookupError):
    """A key the database does not hold."""

    def __init__(self, key):
        super().__init__("err.no_object", obj=key)
