"""The translation bundle and the language switch."""
import json
import re

import pytest

# Every key the program translates, with the placeholders it fills.
PROGRAM_KEYS = {
    "about.body": (), "about.title": (),
    "action.create": (), "action.delete": (), "action.import": (), "action.open": (),
    "action.refresh": (), "action.save": (),
    "badge.readonly": (), "conn.new_gui": (), "conn.reconnect": (), "conn.reconnect_here": (),
    "err.busy.dirty_queue": (), "err.busy.reenter": (),
    "err.conn.busy_or_down": ("action",), "err.conn.failed": (), "err.conn.lost": (),
    "err.conn.readonly": ("action",), "err.not_connected": (),
    "err.delete.has_refs": (), "err.delete.tag_empty": ("tag",), "err.delete.template": (),
    "err.delete.template_tag": (),
    "err.file.dir": (), "err.file.no_dir": (), "err.file.path_too_long": (), "err.generic": (),
    "err.nav.no_editor": (), "err.nav.no_tree_sel": (),
    "err.props.wl_nan": (), "err.props.wl_order": (), "err.save.films_invalid": (),
    "err.save.geometry_invalid": (), "err.save.no_doc": (), "err.save.thermal_incomplete": (),
    "err.spawn.gui": (),
    "export.dirty_hint": (), "export.err.no_editor": (), "export.err.no_path": (),
    "export.err.write": ("detail",), "export.menu": (), "export.ok": ("path",),
    "export.pretty": (), "export.viz": (),
    "file.picker.parent": (), "file.picker.refresh": (), "file.save.confirm": (),
    "file.save.filename": (), "file.save.hint": (), "file.save.overwrite": (),
    "file.save.overwrite_yes": (),
    "kind.films": (), "kind.geometry": (), "kind.material": (),
    "menu.about": (), "menu.file": (), "menu.geometry_3d": (), "menu.help": (),
    "menu.import": (), "menu.lang.en": (), "menu.lang.zh": (), "menu.language": (),
    "menu.left_tree": (), "menu.message_bar": (), "menu.new": (), "menu.refresh": (),
    "menu.reset_layout": (), "menu.right_props": (), "menu.view": (),
    "modal.about": (), "modal.cancel": (), "modal.close": (), "modal.close_unsaved": (),
    "modal.dont_save": (),
    "modal.error": (), "modal.ok": (), "modal.save": (), "modal.save_as": (),
    "modal.save_as.key": (), "modal.unsaved": (), "modal.unsaved.body": ("kind", "label"),
    "msg.busy": (), "msg.clear": (), "msg.empty": (),
    "status.connecting": ("remote",), "status.deleted": ("name",),
    "status.deleted_tag": ("tag", "n"), "status.import_dialog": ("format",),
    "status.imported": (), "status.new_gui": ("remote",), "status.reconnected": ("remote",),
    "status.saved": (), "tree.untagged": (),
    "viz.films_need_layers": (), "viz.geo_empty_hint": (), "viz.geo_need_2d": (),
    "win.connection": (), "win.message_bar": (), "win.remotes": (),
    "win.props.material": (), "win.props.geometry": (), "win.props.films": (),
    "win.tree.material": (), "win.tree.geometry": (), "win.tree.films": (),
}
# Texts that read the same in both languages by nature.
SAME_IN_BOTH = {"menu.lang.en", "menu.lang.zh"}


@pytest.fixture
def configured(app, write_config):
    app.load_config(write_config([("a", "h", 1)]), "a")
    return app


def bundle(app, language):
    app.set_language(language)
    text = app.i18n_bundle_json()
    assert "\\u" not in text, "non-ASCII text must travel as raw UTF-8"
    return json.loads(text)


@pytest.mark.parametrize("language", ["zh", "en"])
def test_bundle_holds_every_program_key_with_its_placeholders(configured, language):
    texts = bundle(configured, language)
    assert set(texts) == set(PROGRAM_KEYS)
    for key, names in PROGRAM_KEYS.items():
        text = texts[key]
        assert isinstance(text, str) and text.strip(), key
        assert set(re.findall(r"\{(\w+)\}", text)) == set(names), key
        # window titles get "###<id>" appended; a "##" of their own would cut the title
        assert "##" not in text, key


def test_languages_differ_so_the_switch_is_visible(configured):
    zh, en = bundle(configured, "zh"), bundle(configured, "en")
    assert [k for k in PROGRAM_KEYS if zh[k] == en[k] and k not in SAME_IN_BOTH] == []
    assert re.search("[\u4e00-\u9fff]", zh["win.tree.material"])
    assert not re.search("[\u4e00-\u9fff]", en["win.tree.material"])


@pytest.mark.parametrize("language, label", [("zh", "未分类"), ("en", "Untagged")])
def test_the_group_of_untagged_objects_is_named(configured, language, label):
    assert bundle(configured, language)["tree.untagged"] == label


def test_bundle_is_a_flat_object_of_strings_in_the_program_reader_form(configured):
    text = configured.i18n_bundle_json()
    assert text.lstrip().startswith("{") and "\n" not in text
    assert all(isinstance(v, str) for v in json.loads(text).values())


@pytest.mark.parametrize("bad", ["fr", "EN", "zh ", ""])
def test_unknown_language_is_refused_and_the_current_one_stays(configured, bad):
    configured.set_language("en")
    with pytest.raises(ValueError, match="unknown language"):
        configured.set_language(bad)
    assert configured.get_language() == "en"


def test_language_comes_from_the_configuration_and_follows_the_switch(app, write_config):
    app.load_config(write_config([("a", "h", 1)], language="en"), "a")
    assert app.get_language() == "en"
    assert json.loads(app.i18n_bundle_json())["menu.file"] == "File"
    app.set_language("zh")
    assert app.get_language() == "zh"
    assert json.loads(app.i18n_bundle_json())["menu.file"] == "文件"
