"""The session package that `lumra_gui` loads: `get_app()` returns its application object.

The program calls the object's methods by name with 0 to 4 text arguments and reads text
(mostly JSON), bool or int results. The object reads the YAML configuration
(`ingest.remotes[]` with `name`, `host`, `port`; the `gui.*` settings) and reaches the database
through `lumra_wrapper`, imported from `LUMRA_BUILD_DIR` when set, else from
`<application root>/build`.

Test hooks (environment variables, read when `get_app()` makes the object):
  LUMRA_SESSION_SLOW_CONNECT=<seconds>       `connect_and_refresh` sleeps that long first
  LUMRA_SESSION_FAIL=<method>[,<method>...]  each named method raises RuntimeError once
  LUMRA_SESSION_LOG=<path>                   appends one JSON line per call:
                                             {"t": <epoch s>, "method": <name>, "args": [...]}
"""
from .app import SessionApp


def get_app():
    """A new application object."""
    return SessionApp()
