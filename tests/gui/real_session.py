"""The real session package for the stand-ins that wrap it: `load(root)` runs
clients/user/gui_session of the repository at `root` under a module name of its own, and
`Wrapped` passes every call it does not define on to the real application object."""
import importlib.util
import pathlib
import sys


def load(root):
    real = pathlib.Path(root) / "clients" / "user" / "gui_session"
    spec = importlib.util.spec_from_file_location("lumra_real_gui_session", real / "__init__.py",
                                                  submodule_search_locations=[str(real)])
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


class Wrapped:
    def __init__(self, inner):
        self._inner = inner

    def __getattr__(self, name):
        return getattr(self._inner, name)
