"""The YAML configuration: remotes under `ingest.remotes`, program settings under `gui`."""
import math
from dataclasses import dataclass, field

import yaml

from .editor_data import MAX_RASTER_SIDE

LANGUAGES = ("zh", "en")
RASTER_METHODS = ("fourier", "overlap")


class ConfigError(ValueError):
    """A configuration file that cannot be used; the text names the file and the key."""


@dataclass(frozen=True)
class Remote:
    name: str
    host: str
    port: int


@dataclass(frozen=True)
class GuiSettings:
    fps: int = 60
    gallium_driver: str = ""
    raster_colormap: str = "Viridis"
    raster_method: str = "fourier"
    raster_wavelength_um: float = 0.55
    raster_grid_shape: tuple = (128, 128)
    raster_padding: float = 0.05
    message_bar_limit: int = 200
    language: str = "zh"


@dataclass(frozen=True)
class Config:
    path: str
    remotes: tuple = ()
    gui: GuiSettings = field(default_factory=GuiSettings)

    def remote(self, name):
        """The remote called `name`, or None."""
        for remote in self.remotes:
            if remote.name == name:
                return remote
        return None


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _is_number(value):
    """A finite number: YAML's .inf and .nan are none."""
    return _is_int(value) or (isinstance(value, float) and math.isfinite(value))


def _is_c_int(value):
    """An integer the program holds in its int."""
    return _is_int(value) and -2 ** 31 <= value < 2 ** 31


def _fail(path, key, what):
    raise ConfigError(f"config {path}: {key} {what}")


def _read_remotes(path, ingest):
    if ingest is None:
        ingest = {}
    if not isinstance(ingest, dict):
        _fail(path, "ingest", "must be a mapping")
    entries = ingest.get("remotes")
    if entries is None:
        _fail(path, "ingest.remotes", "is missing")
    if not isinstance(entries, list):
        _fail(path, "ingest.remotes", "must be a list")
    remotes = []
    for i, entry in enumerate(entries):
        where = f"ingest.remotes[{i}]"
        if not isinstance(entry, dict):
            _fail(path, where, "must be a mapping with name, host and port")
        name, host, port = entry.get("name"), entry.get("host"), entry.get("port")
        if not isinstance(name, str) or not name.strip():
            _fail(path, where + ".name", "must be a non-empty text")
        if not isinstance(host, str) or not host.strip():
            _fail(path, where + ".host", "must be a non-empty text")
        # The database module keeps only the low 16 bits of a port; refuse what would wrap.
        if not _is_int(port) or not 1 <= port <= 65535:
            _fail(path, where + ".port", "must be an integer from 1 to 65535")
        if any(r.name == name for r in remotes):
            _fail(path, where + ".name", f"repeats the remote name {name!r}")
        remotes.append(Remote(name, host.strip(), port))
    return tuple(remotes)


def _read_gui(path, gui):
    if gui is None:
        gui = {}
    if not isinstance(gui, dict):
        _fail(path, "gui", "must be a mapping")
    d = GuiSettings()
    values = {}

    def take(key, check, what, convert=lambda v: v):
        if key not in gui or gui[key] is None:
            return
        value = gui[key]
        if not check(value):
            _fail(path, "gui." + key, what)
        values[key] = convert(value)

    # fps and the message-bar limit pass through unchecked in range: the program
    # refuses values below 1 with its own message.
    take("fps", _is_c_int, "must be an integer of at most 2147483647")
    take("message_bar_limit", _is_c_int, "must be an integer of at most 2147483647")
    take("gallium_driver", lambda v: isinstance(v, str), "must be a text")
    take("raster_colormap", lambda v: isinstance(v, str) and v.strip() != "",
         "must be a non-empty text", str.strip)
    take("raster_method", lambda v: v in RASTER_METHODS,
         "must be one of " + ", ".join(RASTER_METHODS))
    take("raster_wavelength_um", lambda v: _is_number(v) and v > 0,
         "must be a positive number", float)
    take("raster_grid_shape",
         lambda v: isinstance(v, list) and len(v) == 2 and all(
             _is_int(n) and 0 < n <= MAX_RASTER_SIDE for n in v),
         f"must be a list of two integers [nx, ny] from 1 to {MAX_RASTER_SIDE}", tuple)
    take("raster_padding", lambda v: _is_number(v) and v >= 0,
         "must be a number of at least 0", float)
    take("language", lambda v: v in LANGUAGES, "must be one of " + ", ".join(LANGUAGES))
    return GuiSettings(**{**d.__dict__, **values})


def _yaml_problem(e):
    """The parser's complaint and where it stands, on one line."""
    problem = getattr(e, "problem", None)
    mark = getattr(e, "problem_mark", None)
    if not problem:
        return " ".join(str(e).split())
    text = " ".join(problem.split())
    context = getattr(e, "context", None)
    if context:
        text = " ".join(context.split()) + ": " + text
    if mark is not None:
        text += f" (line {mark.line + 1}, column {mark.column + 1})"
    return text


def load(path):
    """Reads and checks the file at `path`; raises ConfigError with a clear text."""
    try:
        with open(path, encoding="utf-8") as f:
            data = yaml.safe_load(f)
    except FileNotFoundError:
        raise ConfigError(f"config file not found: {path}") from None
    except OSError as e:
        raise ConfigError(f"config file {path} cannot be read: {e.strerror}") from None
    except UnicodeDecodeError:
        raise ConfigError(f"config file {path} is not UTF-8 text") from None
    except yaml.YAMLError as e:
        # The parser's text spans several lines; start-up failures are one line each.
        raise ConfigError(f"config file {path} is not valid YAML: {_yaml_problem(e)}") from None
    if not isinstance(data, dict):
        raise ConfigError(f"config file {path} must hold a mapping at the top level")
    return Config(path=path, remotes=_read_remotes(path, data.get("ingest")),
                  gui=_read_gui(path, data.get("gui")))
