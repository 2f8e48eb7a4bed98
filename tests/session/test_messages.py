"""The user's wording of raw error texts."""
import pytest

CONNECT = "connect_and_refresh: cannot connect to remote 'db' at 127.0.0.1:7400: "


@pytest.mark.parametrize("language, raw, user", [
    ("zh", CONNECT + "system 111", "无法连接到 db（127.0.0.1:7400）：连接被拒绝"),
    ("en", CONNECT + "system 111", "Cannot connect to db (127.0.0.1:7400): connection refused"),
    ("zh", CONNECT + "asio.misc 2", "无法连接到 db（127.0.0.1:7400）：连接被对方关闭"),
    ("en", CONNECT + "asio.netdb 1", "Cannot connect to db (127.0.0.1:7400): host not found"),
    ("en", CONNECT + "system 99", "Cannot connect to db (127.0.0.1:7400): system 99"),
    ("zh", "reentrancy: Python call already in flight", "程序正忙，请稍后再试"),
    ("en", "tree_flat: not connected", "Not connected to the database"),
    ("en", "shell_json: unknown kind: solution", "Unknown object kind: solution"),
    ("zh", "set_shell: no open films document", "没有打开的膜系文档"),
    ("en", "view_json: unknown document: d7", "No such document: d7"),
    ("en", "list_keys_json: list refused: PERMISSION_DENIED: read-only server",
     "The database refused the request (PERMISSION_DENIED): read-only server"),
    ("en", "tree_click: get_closure refused: INTERNAL: response too large for one frame",
     "The database cannot send its answer: it is larger than one reply can carry (256 MiB)"),
    ("zh", "refresh: list refused: INTERNAL: response too large for one frame",
     "数据库无法发送应答：应答超过一次应答所能携带的上限（256 MiB）"),
    ("en", "save_doc: get refused: INTERNAL: disk I/O error",
     "The database refused the request (INTERNAL): disk I/O error"),
    ("zh", "connect_and_refresh: no remote selected", "没有选择数据库（--remote）"),
    # texts the program already worded, and unknown ones, come back unchanged
    ("zh", "无法保存：当前数据库为只读", "无法保存：当前数据库为只读"),
    ("en", "something odd: 42", "something odd: 42"),
    ("en", "", ""),
    # only a session method's name is taken off the front
    ("en", "import sys: not connected", "import sys: not connected"),
    ("en", "reentrancy: not connected", "reentrancy: not connected"),
])
def test_userize_message(app, write_config, language, raw, user):
    app.load_config(write_config([("db", "127.0.0.1", 7400)], language=language), "db")
    assert app.userize_message(raw) == user
