"""The server starts once more with glibc's huge pages asked for, under its own name; a
GLIBC_TUNABLES of the user's that names the tunable is kept as given."""
import os
import pathlib

import pytest


def started_with(pid):
    # glibc ends the text it read at its first ":" in place, so only one tunable shows here
    environ = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    return [e.decode() for e in environ if e.startswith(b"GLIBC_TUNABLES=")]


@pytest.mark.parametrize("given, running", [
    (None, ["GLIBC_TUNABLES=glibc.malloc.hugetlb=1"]),
    ("glibc.malloc.hugetlb=0", ["GLIBC_TUNABLES=glibc.malloc.hugetlb=0"]),
])
def test_start_with_huge_pages(start_devserver, given, running):
    env = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
    if given is not None:
        env["GLIBC_TUNABLES"] = given
    server = start_devserver("--db", ":memory:", env=env)
    pid = server.proc.pid
    assert started_with(pid) == running
    # the same process under its own name, not that of /proc/self/exe
    assert pathlib.Path(f"/proc/{pid}/comm").read_text().strip() == "lumra_devserver"
