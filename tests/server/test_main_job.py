"""scripts/run.sh keeps the main job's database in a file: what was written stays over a
restart, and the sample data goes only into a new file. Without a display the script shows
lumra_democlient's tour of the server, which lists every object."""
import json
import os
import pathlib
import re
import subprocess

import pytest

import lumra_wrapper

ROOT = pathlib.Path(__file__).resolve().parents[2]
KINDS = ("material", "geometry", "films")


def run_main_job(build_dir, db):
    """The objects that lumra_democlient lists, by kind, from a run of scripts/run.sh on the
    database file `db` and the built programs of `build_dir` (nothing is rebuilt)."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.update(LUMRA_BUILD_DIR=str(build_dir), LUMRA_DB=str(db))
    done = subprocess.run([str(ROOT / "scripts" / "run.sh")], env=env, capture_output=True,
                          encoding="utf-8", timeout=900)
    assert done.returncode == 0, done.stdout + done.stderr
    listed, kind = {}, None
    for line in done.stdout.splitlines():
        head = re.match(r"LIST (\w+): \d+ objects$", line)
        if head:
            kind = head.group(1)
            listed[kind] = {}
            continue
        leaf = re.match(r"  (\S+) +\[(.*)\]$", line)
        if kind and leaf:
            listed[kind][leaf.group(1)] = leaf.group(2)
        else:
            kind = None
    assert set(listed) == set(KINDS), done.stdout
    return listed


def write_kept(client):
    payload = {"key": "kept_material", "name": "kept", "model": "constant", "n": 1.4, "k": 0.0}
    assert client.put("material", ["saved"], json.dumps(payload))["ok"]


def delete_everything(client):
    every_kind = (*KINDS, "solution")
    keys = [o["key"] for kind in every_kind for o in client.list(kind)["objects"]]
    done = client.batch_delete(keys)
    assert done["ok"] and done["restricted_keys"] == [], done
    assert all(client.list(kind)["objects"] == [] for kind in every_kind)


@pytest.mark.parametrize("write, want", [
    (write_kept, lambda first: {**first, "material": {**first["material"],
                                                      "kept_material": "saved"}}),
    (delete_everything, lambda first: {kind: {} for kind in KINDS}),
])
def test_the_database_outlives_a_restart(build_dir, tmp_path, start_devserver, write, want):
    db = tmp_path / "main.db"
    first = run_main_job(build_dir, db)
    assert "bk7_sellmeier" in first["material"] and "pillar_cell" in first["geometry"]

    # In between, on the same file, as another client of the database would.
    server = start_devserver("--db", db)
    client = lumra_wrapper.Client()
    client.connect(server.host, server.port)
    write(client)
    client.close()
    server.stop()

    assert run_main_job(build_dir, db) == want(first)
