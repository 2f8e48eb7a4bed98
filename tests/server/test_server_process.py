"""The server starts once more with glibc's huge pages asked for, under its own name; a
GLIBC_TUNABLES of the user's is kept, the tunable added after it unless it names it."""
import os
import pathlib

import pytest


def started_with(pid):
    """The GLIBC_TUNABLES the process image was started with, whole: glibc ends the text it
    reads at its first ":" in place, so the tunables after it stand as entries of their own."""
    environ = pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    at = [i for i, e in enumerate(environ) if e.startswith(b"GLIBC_TUNABLES=")]
    if not at:
        return None
    parts = [environ[at[0]].decode()]
    for e in environ[at[0] + 1:]:
        if not e.startswith(b"glibc."):
            break
        parts.append(e.decode())
    return ":".join(parts)


@pytest.mark.parametrize("given, running", [
    (None, "glibc.malloc.hugetlb=1"),
    ("", "glibc.malloc.hugetlb=1"),
    ("glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"),
    ("glibc.malloc.hugetlb=2", "glibc.malloc.hugetlb=2"),
    # the user's other tunables kept, the huge pages asked for after them
    ("glibc.malloc.check=0", "glibc.malloc.check=0:glibc.malloc.hugetlb=1"),
    ("glibc.malloc.check=0:glibc.malloc.trim_threshold=33554432",
     "glibc.malloc.check=0:glibc.malloc.trim_threshold=33554432:glibc.malloc.hugetlb=1"),
    # named among others, wherever it stands: kept as given
    ("glibc.malloc.check=0:glibc.malloc.hugetlb=0", "glibc.malloc.check=0:glibc.malloc.hugetlb=0"),
    ("glibc.malloc.hugetlb=0:glibc.malloc.check=0", "glibc.malloc.hugetlb=0:glibc.malloc.check=0"),
])
def test_start_with_huge_pages(start_devserver, given, running):
    env = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
    if given is not None:
        env["GLIBC_TUNABLES"] = given
    server = start_devserver("--db", ":memory:", env=env)
    pid = server.proc.pid
    assert started_with(pid) == "GLIBC_TUNABLES=" + running
    # the same process under its own name, not that of /proc/self/exe
    assert pathlib.Path(f"/proc/{pid}/comm").read_text().strip() == "lumra_devserver"
