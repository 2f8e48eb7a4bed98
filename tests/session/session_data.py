"""Objects stored straight through lumra_wrapper, for setting up the database of a test."""
import json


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
