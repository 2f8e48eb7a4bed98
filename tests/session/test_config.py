"""Reading the YAML configuration and the settings the program asks for."""
import json
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

GOOD_REMOTES = "ingest:\n  remotes:\n    - {name: a, host: 127.0.0.1, port: 7400}\n"


@pytest.mark.parametrize("text, error", [
    (None, "config file not found"),
    ("ingest: [", "not valid YAML"),
    ("- a\n- b\n", "must hold a mapping at the top level"),
    ("gui: {fps: 30}\n", "ingest.remotes is missing"),
    ("ingest: {remotes: {name: a}}\n", "ingest.remotes must be a list"),
    ("ingest: {remotes: [a]}\n", "ingest.remotes[0] must be a mapping"),
    ("ingest: {remotes: [{host: h, port: 1}]}\n", "ingest.remotes[0].name must be a non-empty"),
    ("ingest: {remotes: [{name: '  ', host: h, port: 1}]}\n", "ingest.remotes[0].name"),
    ("ingest: {remotes: [{name: a, port: 1}]}\n", "ingest.remotes[0].host"),
    ("ingest: {remotes: [{name: a, host: h, port: 0}]}\n", "port must be an integer from 1"),
    # 65536 + 7400 would reach port 7400 through the module's 16-bit narrowing
    ("ingest: {remotes: [{name: a, host: h, port: 72936}]}\n", "port must be an integer"),
    ("ingest: {remotes: [{name: a, host: h, port: '7400'}]}\n", "port must be an integer"),
    ("ingest: {remotes: [{name: a, host: h, port: true}]}\n", "port must be an integer"),
    ("ingest: {remotes: [{name: a, host: h, port: 1}, {name: a, host: g, port: 2}]}\n",
     "ingest.remotes[1].name repeats the remote name 'a'"),
    (GOOD_REMOTES + "gui: {fps: fast}\n", "gui.fps must be an integer"),
    (GOOD_REMOTES + "gui: {fps: 2.5}\n", "gui.fps must be an integer"),
    (GOOD_REMOTES + "gui: {message_bar_limit: []}\n", "gui.message_bar_limit must be an integer"),
    (GOOD_REMOTES + "gui: {gallium_driver: 3}\n", "gui.gallium_driver must be a text"),
    (GOOD_REMOTES + "gui: {raster_method: nearest}\n", "gui.raster_method must be one of"),
    (GOOD_REMOTES + "gui: {raster_wavelength_um: -1}\n", "gui.raster_wavelength_um must be"),
    (GOOD_REMOTES + "gui: {raster_wavelength_um: .nan}\n", "gui.raster_wavelength_um must be"),
    (GOOD_REMOTES + "gui: {raster_grid_shape: [64]}\n", "gui.raster_grid_shape must be"),
    (GOOD_REMOTES + "gui: {raster_grid_shape: [64, 0]}\n", "gui.raster_grid_shape must be"),
    (GOOD_REMOTES + "gui: {raster_padding: -0.1}\n", "gui.raster_padding must be"),
    # values the program could not take: infinities, integers beyond its int, huge grids
    (GOOD_REMOTES + "gui: {raster_wavelength_um: .inf}\n", "gui.raster_wavelength_um must be"),
    (GOOD_REMOTES + "gui: {raster_padding: .inf}\n", "gui.raster_padding must be"),
    (GOOD_REMOTES + "gui: {fps: 100000000000000000000}\n", "gui.fps must be an integer of at"),
    (GOOD_REMOTES + "gui: {fps: 1.0e+20}\n", "gui.fps must be an integer"),
    (GOOD_REMOTES + "gui: {message_bar_limit: 2147483648}\n", "gui.message_bar_limit must be"),
    (GOOD_REMOTES + "gui: {raster_grid_shape: [4194304, 1]}\n", "gui.raster_grid_shape must be"),
    (GOOD_REMOTES + "gui: {language: fr}\n", "gui.language must be one of zh, en"),
    (GOOD_REMOTES + "gui: [1]\n", "gui must be a mapping"),
])
def test_bad_configuration_is_refused_naming_the_key(app, tmp_path, text, error):
    path = tmp_path / "c.yaml"
    if text is not None:
        path.write_text(text, encoding="utf-8")
    with pytest.raises(ValueError) as e:
        app.load_config(str(path), "a")
    assert error in str(e.value)
    assert str(path) in str(e.value)
    assert "\n" not in str(e.value)  # the program prints it as one start-up line


def test_defaults_of_a_minimal_configuration(app, write_config):
    app.load_config(write_config([("a", "h", 1)]), "a")
    assert (app.get_fps(), app.get_message_bar_limit()) == (60, 200)
    assert app.get_gallium_driver() == ""
    assert app.get_language() == "zh"
    assert json.loads(app.raster_view_json()) == {
        "ok": True, "message": "", "raster_colormap": "Viridis", "raster_method": "fourier",
        "raster_wavelength_um": 0.55, "raster_grid_shape": [128, 128], "raster_padding": 0.05}


def test_configured_values_are_returned(app, write_config):
    app.load_config(write_config([("a", "h", 1)], fps=30, gallium_driver="llvmpipe",
                                 raster_colormap="magma", raster_method="overlap",
                                 raster_wavelength_um=1.55, raster_grid_shape=[64, 32],
                                 raster_padding=0, message_bar_limit=3, language="en"), "a")
    assert (app.get_fps(), app.get_message_bar_limit()) == (30, 3)
    assert app.get_gallium_driver() == "llvmpipe"
    assert app.get_language() == "en"
    view = json.loads(app.raster_view_json())
    assert view["raster_colormap"] == "magma" and view["raster_grid_shape"] == [64, 32]
    geo = json.loads(app.view_json("geometry"))["view"]
    assert (geo["wavelength_um"], geo["nx"], geo["ny"], geo["raster_method"]) == \
        (1.55, 64, 32, "overlap")


def test_fps_and_limit_below_one_reach_the_program_which_refuses_them(app, write_config):
    app.load_config(write_config([("a", "h", 1)], fps=0, message_bar_limit=-1), "a")
    assert (app.get_fps(), app.get_message_bar_limit()) == (0, -1)


def test_example_configuration_loads(app):
    app.load_config(str(ROOT / "clients/gui/assets/config.example.yaml"), "local")
    remotes = json.loads(app.remotes_json())
    assert remotes["remote"] == "local"
    assert [r["name"] for r in remotes["remotes"]] == ["local", "local-readonly"]


def test_unknown_remote_names_the_configured_ones(app, write_config):
    path = write_config([("one", "h", 1), ("two", "h", 2)])
    with pytest.raises(ValueError) as e:
        app.load_config(path, "three")
    assert "'three' is not in ingest.remotes" in str(e.value)
    assert "(configured: one, two)" in str(e.value)


def test_without_a_remote_nothing_is_selected_and_the_connection_says_why(app, write_config):
    app.load_config(write_config([("one", "h", 1)]))
    assert json.loads(app.remotes_json())["remote"] == ""
    with pytest.raises(RuntimeError, match="^no remote selected$"):
        app.connect_and_refresh()
    assert app.try_reconnect() is False
    assert json.loads(app.shell_json("material"))["status"] == "连接数据库失败"


def test_calls_before_the_configuration_say_so(app):
    for call in (app.get_fps, app.raster_view_json, lambda: app.shell_json("material")):
        with pytest.raises(RuntimeError, match="load_config has not been called"):
            call()


def test_remotes_reply_lists_remotes_in_order_with_raw_utf8(app, write_config):
    app.load_config(write_config([("公共库", "db.example", 9000), ("local", "127.0.0.1", 7400)]),
                    "local")
    text = app.remotes_json()
    assert "\\u" not in text and "公共库" in text
    assert text.startswith('{"ok": true, "message": ""')
    assert json.loads(text) == {
        "ok": True, "message": "", "connected": "", "remote": "local", "writable": False,
        "remotes": [{"name": "公共库", "host": "db.example", "port": 9000},
                    {"name": "local", "host": "127.0.0.1", "port": 7400}]}
