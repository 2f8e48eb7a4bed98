"""Test data helpers: objects stored straight through lumra_wrapper, and the program's way of
reading a reply (the first occurrence of a key anywhere in the text)."""
import json
import re


def put_objects(server, objects):
    """Stores (kind, tags, payload dict[, comment]) rows; returns the keys in order."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect(server.host if hasattr(server, "host") else "127.0.0.1", server.port)
    keys = []
    for row in objects:
        kind, tags, payload = row[:3]
        reply = client.put(kind, list(tags), json.dumps(payload, ensure_ascii=False),
                           row[3] if len(row) > 3 else "")
        assert reply["ok"], reply
        keys.append(reply["key"])
    client.close()
    return keys


def stored_payload(server, key):
    """The payload of `key` as the server holds it, read straight through lumra_wrapper;
    None when the server has no such key."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    reply = client.get(key)
    client.close()
    return json.loads(reply["objects"][0]["payload_json"]) if reply["ok"] else None


def first_value(text, key):
    """The program's reading of a single value: the first `"key":` anywhere in the text."""
    i = text.find(f'"{key}":')
    assert i >= 0, key
    rest = text[i + len(key) + 3:].lstrip(" ")
    if rest.startswith('"'):
        return json.loads(rest[:rest.index('"', 1) + 1])
    return json.loads(re.match(r"[^,\]}]*", rest).group(0).strip())


def assert_reply_form(text, scalars_read):
    """One line of raw UTF-8 JSON, `ok` then `message` first, and each scalar the program
    reads found where the program looks for it."""
    assert "\n" not in text and "\\u" not in text
    reply = json.loads(text)
    assert list(reply)[:2] == ["ok", "message"]
    for key in scalars_read:
        assert first_value(text, key) == reply[key], key
    return reply


def other_client(server, calls):
    """Another client's requests: each (method, *args) runs on one connection and must
    succeed."""
    import lumra_wrapper
    client = lumra_wrapper.Client()
    client.connect("127.0.0.1", server.port)
    for method, *args in calls:
        reply = getattr(client, method)(*args)
        assert reply["ok"], (method, args, reply)
    client.close()
