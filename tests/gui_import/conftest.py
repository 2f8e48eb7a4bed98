"""The program tests' fixtures (an X server, the program in a private
application directory) taken from tests/gui, whose helpers these tests use."""
import importlib.util
import pathlib
import sys

GUI_TESTS = pathlib.Path(__file__).resolve().parent.parent / "gui"
if str(GUI_TESTS) not in sys.path:
    sys.path.insert(0, str(GUI_TESTS))

_spec = importlib.util.spec_from_file_location("lumra_gui_import_fixtures", GUI_TESTS / "conftest.py")
_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_fixtures)

xdisplay = _fixtures.xdisplay
gui = _fixtures.gui
