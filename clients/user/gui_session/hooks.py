"""Test hooks, switched on by environment variables read when the application object is made.

LUMRA_SESSION_SLOW_CONNECT=<seconds>  `connect_and_refresh` sleeps that long first.
LUMRA_SESSION_FAIL=<method>[,<method>...]  each named method raises RuntimeError once.
LUMRA_SESSION_LOG=<path>  one JSON line per method call is appended to the file:
                          {"t": <epoch seconds>, "method": <name>, "args": [...]}.
"""
import json
import time

SLOW_CONNECT = "LUMRA_SESSION_SLOW_CONNECT"
FAIL = "LUMRA_SESSION_FAIL"
LOG = "LUMRA_SESSION_LOG"


class Hooks:
    def __init__(self, environ):
        text = environ.get(SLOW_CONNECT, "").strip()
        try:
            self.slow_connect = float(text) if text else 0.0
        except ValueError:
            raise ValueError(f"{SLOW_CONNECT} must be a number of seconds, not {text!r}") from None
        if not self.slow_connect >= 0:
            raise ValueError(f"{SLOW_CONNECT} must be a number of seconds, not {text!r}")
        self.fail_once = {n.strip() for n in environ.get(FAIL, "").split(",") if n.strip()}
        self.log_path = environ.get(LOG, "")

    def before(self, name, args):
        """Runs before every session method: logs the call, raises an injected failure."""
        if self.log_path:
            line = json.dumps({"t": time.time(), "method": name, "args": list(args)},
                              ensure_ascii=False)
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line + "\n")
        if name in self.fail_once:
            self.fail_once.discard(name)
            raise RuntimeError(f"injected failure of {name} ({FAIL})")
