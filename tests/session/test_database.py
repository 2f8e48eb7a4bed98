"""The session against a real lumra_devserver: connection, trees, keys and delete checks."""
import json

import pytest

from session_data import put_objects

MATERIALS = [
    ("material", ["glass", "常用"], {"key": "bk7", "name": "N-BK7"}),
    ("material", ["glass"], {"key": "f2", "name": "  "}),
    ("material", [], {"key": "air", "name": "Air"}),
    ("material", ["metal", "metal"], {"key": "au", "name": "Gold\tfilm"}),
    ("material", ["template"], {"key": "mat-template", "name": "Blank material"}),
    ("material", ["bad\ttag", "glass"], {"key": "sf11", "name": "SF11"}),
    ("material", ["glass"], {"key": 'quo"te', "name": "Quote"}),
    ("material", ["hidden"], {"key": "line\nkey", "name": "x"}),
    ("geometry", ["glass"], {"key": "g1", "name": "Pillar"}),
]

MATERIAL_TREE = (
    "G\tglass\n" "L\tf2\tf2\n" "L\tbk7\tN-BK7\n" 'L\tquo"te\tQuote\n' "L\tsf11\tSF11\n"
    "G\tmetal\n" "L\tau\tGold film\n"
    "G\ttemplate\n" "L\tmat-template\tBlank material\n"
    "G\t常用\n" "L\tbk7\tN-BK7\n"
    "G\t\n" "L\tair\tAir\n")


@pytest.fixture
def server(start_devserver):
    s = start_devserver("--db", ":memory:")
    put_objects(s, MATERIALS)
    return s


def shell(app, kind="material"):
    return json.loads(app.shell_json(kind))


def test_connect_reports_connection_access_and_status(server, connect):
    app = connect(server)
    assert (shell(app)["connected"], shell(app)["writable"]) == (True, True)
    assert shell(app)["status"] == f"已连接到 db（127.0.0.1:{server.port}）"
    remotes = json.loads(app.remotes_json())
    assert (remotes["connected"], remotes["writable"]) == ("db", True)


def test_read_only_server_is_not_writable(start_devserver, connect):
    app = connect(start_devserver("--db", ":memory:", "--read-only"), language="en")
    assert (shell(app)["connected"], shell(app)["writable"]) == (True, False)
    assert json.loads(app.remotes_json())["writable"] is False
    assert shell(app)["status"].endswith(", read-only)")


def test_tree_groups_by_tag_with_labels_from_names(server, connect):
    app = connect(server)
    assert app.tree_flat("material") == MATERIAL_TREE
    assert app.tree_flat("geometry") == "G\tglass\nL\tg1\tPillar\n"
    assert app.tree_flat("films") == ""


@pytest.mark.parametrize("query, tree", [
    ("glass", "G\tglass\nL\tf2\tf2\nL\tbk7\tN-BK7\nL\tquo\"te\tQuote\nL\tsf11\tSF11\n"
              "G\t常用\nL\tbk7\tN-BK7\n"),
    ("BK7", "G\tglass\nL\tbk7\tN-BK7\nG\t常用\nL\tbk7\tN-BK7\n"),
    ("gold", "G\tmetal\nL\tau\tGold film\n"),
    ("常用", "G\tglass\nL\tbk7\tN-BK7\nG\t常用\nL\tbk7\tN-BK7\n"),
    ("glass  n-", "G\tglass\nL\tbk7\tN-BK7\nG\t常用\nL\tbk7\tN-BK7\n"),
    ("AIR", "G\t\nL\tair\tAir\n"),
    ("   ", MATERIAL_TREE),
    ("zzz", ""),
])
def test_filter_narrows_the_tree(server, connect, query, tree):
    app = connect(server)
    app.set_filter("material", query)
    assert app.tree_flat("material") == tree
    assert app.tree_flat("geometry") == "G\tglass\nL\tg1\tPillar\n"


def test_key_list_is_a_bare_array_the_program_reads_without_escapes(server, connect):
    app = connect(server)
    assert json.loads(app.list_keys_json("material")) == \
        ["air", "au", "bk7", "f2", "mat-template", "sf11"]
    assert json.loads(app.list_keys_json("films")) == []


def test_templates_are_protected_from_deletion(server, connect):
    app = connect(server)
    assert [app.is_delete_protected(k) for k in ("mat-template", "bk7", "g1", "nope", "")] == \
        [True, False, False, False, False]
    # a template stored after the last listing is found through the database
    put_objects(server, [("films", ["template"], {"key": "film-template"})])
    assert app.is_delete_protected("film-template") is True


@pytest.mark.parametrize("kind, tag, count, skipped", [
    ("material", "glass", 4, 0),
    ("material", "template", 0, 1),
    ("material", "nothing", 0, 0),
    ("geometry", "glass", 1, 0),
])
def test_tag_delete_prep_counts_and_skips_templates(server, connect, kind, tag, count, skipped):
    reply = json.loads(connect(server).tag_delete_prep(kind, tag))
    assert (reply["ok"], reply["message"], reply["count"], reply["skipped_count"],
            reply["warn_dirty"]) == (True, "", count, skipped, False)


def test_tag_delete_prep_refuses_an_empty_tag(server, connect):
    reply = json.loads(connect(server).tag_delete_prep("material", ""))
    assert (reply["ok"], reply["message"]) == (False, "标签为空")


def test_second_load_config_keeps_the_connection_another_remote_drops_it(
        server, connect, write_config):
    app = connect(server)
    path = write_config([("db", "127.0.0.1", server.port), ("other", "127.0.0.1", 1)])
    app.load_config(path, "db")
    assert shell(app)["connected"] is True
    app.load_config(path, "other")
    assert (shell(app)["connected"], shell(app)["status"]) == (False, "")


def test_server_down_at_start_then_up(fixed_port_server, write_config, app):
    app.load_config(write_config([("db", "127.0.0.1", fixed_port_server.port)]), "db")
    with pytest.raises(RuntimeError) as e:
        app.connect_and_refresh()
    assert str(e.value) == \
        f"cannot connect to remote 'db' at 127.0.0.1:{fixed_port_server.port}: system 111"
    assert (shell(app)["connected"], shell(app)["status"]) == (False, "连接数据库失败")
    assert app.userize_message("connect_and_refresh: " + str(e.value)) == \
        f"无法连接到 db（127.0.0.1:{fixed_port_server.port}）：连接被拒绝"
    assert [app.try_reconnect(), app.try_reconnect()] == [False, False]
    assert app.tree_flat("material") == ""
    fixed_port_server.start()
    put_objects(fixed_port_server, [("material", ["glass"], {"key": "bk7", "name": "N-BK7"})])
    assert app.try_reconnect() is True
    assert shell(app)["connected"] is True
    assert app.try_reconnect() is False      # already connected: no new connection
    assert app.tree_flat("material") == "G\tglass\nL\tbk7\tN-BK7\n"


def test_lost_connection_keeps_the_last_tree_and_reconnects(fixed_port_server, connect):
    fixed_port_server.start()
    put_objects(fixed_port_server, MATERIALS)
    app = connect(fixed_port_server)
    assert app.tree_flat("material") == MATERIAL_TREE
    fixed_port_server.stop()

    assert app.tree_flat("material") == MATERIAL_TREE
    reply = json.loads(app.tag_delete_prep("material", "glass"))
    assert (reply["ok"], reply["message"]) == (False, "未连接数据库")
    assert (shell(app)["connected"], shell(app)["writable"], shell(app)["status"]) == \
        (False, False, "与数据库的连接已断开")
    assert json.loads(app.remotes_json())["connected"] == ""
    assert app.tree_flat("material") == MATERIAL_TREE
    assert json.loads(app.list_keys_json("material")) == \
        ["air", "au", "bk7", "f2", "mat-template", "sf11"]
    assert app.try_reconnect() is False
    assert shell(app)["status"] == "与数据库的连接已断开"

    fixed_port_server.start()
    assert app.try_reconnect() is True
    assert shell(app)["connected"] is True
    assert shell(app)["status"] == f"已连接到 db（127.0.0.1:{fixed_port_server.port}）"
    assert app.tree_flat("material") == MATERIAL_TREE


def test_restarted_server_is_noticed_by_try_reconnect(fixed_port_server, connect):
    fixed_port_server.start()
    app = connect(fixed_port_server)
    fixed_port_server.stop()
    fixed_port_server.start()
    # the old connection is dead although no request found out yet
    assert app.try_reconnect() is True
    assert app.tree_flat("films") == ""


def test_status_follows_the_language(fixed_port_server, write_config, app):
    app.load_config(write_config([("db", "127.0.0.1", fixed_port_server.port)]), "db")
    app.try_reconnect()
    app.set_language("en")
    assert shell(app)["status"] == "Connecting to the database failed"


def test_sample_data_trees_list_every_object_under_its_tags(devserver, connect):
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect(devserver.host, devserver.port)
    app = connect(devserver)
    for kind in ("material", "geometry", "films"):
        objects = client.list(kind)["objects"]
        expected = {(tag, o["key"]) for o in objects for tag in (o["tags"] or [""])}
        seen, tag = set(), None
        for line in app.tree_flat(kind).splitlines():
            if line.startswith("G\t"):
                tag = line[2:]
            else:
                kind_mark, key, label = line.split("\t")
                assert kind_mark == "L" and label
                seen.add((tag, key))
        assert seen == expected, kind
        assert json.loads(app.list_keys_json(kind)) == sorted(o["key"] for o in objects)
    client.close()
