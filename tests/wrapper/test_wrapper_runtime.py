"""ensure_runtime end to end against lumra_devserver --runtime-dir."""
import hashlib
import json
import os
import stat
import subprocess
import sys
import textwrap

import pytest

import lumra_wrapper as lw
from wrapper_helpers import make_package, publish, runtime_server  # noqa: F401 (fixture)

PLATFORM = "linux-x86_64"
BIG = os.urandom(1536 * 1024)  # incompressible: the blob spans two chunks
FILES = [(b"bin/tool", BIG), (b"lib/.hidden", b"h"), (b"README", b"read me")]


def cache_root():
    return os.path.join(os.environ["TMPDIR"], "lumra_runtime")


def connected(server):
    c = lw.Client()
    c.connect(server.host, server.port)
    return c


def listing(path):
    return sorted(os.listdir(path))


def test_download_unpack_and_cache_hit(runtime_server):
    server, rdir = runtime_server
    blob = make_package(FILES)
    assert len(blob) > 1048576
    sha = publish(rdir, blob, version="2.5.1")
    c = connected(server)

    r = c.ensure_runtime("lumra", "latest", PLATFORM)
    cache_dir = os.path.join(cache_root(), sha)
    assert r == {"cache_dir": cache_dir, "sha256": sha, "version": "2.5.1"}
    assert list(r) == ["cache_dir", "sha256", "version"]
    assert listing(cache_dir) == [".ready", "README", "bin", "lib"]
    assert open(os.path.join(cache_dir, "bin", "tool"), "rb").read() == BIG
    assert open(os.path.join(cache_dir, ".ready")).read() == sha + "\n"
    for d in (cache_root(), cache_dir):
        assert stat.S_IMODE(os.lstat(d).st_mode) == 0o700

    # The blob is gone from the server: a second call can only succeed
    # without a single chunk request.
    os.remove(rdir / sha)
    assert c.ensure_runtime(product="lumra", ref="latest", platform=PLATFORM) == r


def test_pinned_and_trial_refs_use_their_own_manifests(runtime_server):
    server, rdir = runtime_server
    blob = make_package([(b"f", b"pinned")])
    sha = hashlib.sha256(blob).hexdigest()
    publish(rdir, blob, ref=sha, version="pin")
    publish(rdir, make_package([(b"f", b"trial")]), ref="latest_trial", version="trial")
    c = connected(server)
    assert c.ensure_runtime("lumra", sha, PLATFORM)["version"] == "pin"
    trial = c.ensure_runtime("lumra", "latest_trial", PLATFORM)
    assert open(os.path.join(trial["cache_dir"], "f"), "rb").read() == b"trial"


@pytest.mark.parametrize("overrides,text", [
    ({"sha256": "0" * 64}, "downloaded package sha256 mismatch"),
    ({"size_delta": -1}, "downloaded size mismatch"),
    ({"size_delta": +1}, "downloaded size mismatch"),
    ({"size_delta": +2 * 1048576}, "RUNTIME_CHUNK missing blob bytes"),
    ({"platform": "linux_x86_64"}, "manifest platform mismatch vs request"),
    ({"format": "lumra_runtime_v2"}, "unsupported runtime format"),
])
def test_bad_download_writes_nothing(runtime_server, overrides, text):
    server, rdir = runtime_server
    blob = make_package(FILES)
    sha = hashlib.sha256(blob).hexdigest()
    delta = overrides.pop("size_delta", 0)
    if delta:
        overrides["size"] = len(blob) + delta
    publish(rdir, blob, **overrides)
    if "sha256" in overrides:  # served under the digest the manifest claims
        (rdir / overrides["sha256"]).write_bytes(blob)
    with pytest.raises(RuntimeError) as info:
        connected(server).ensure_runtime("lumra", "latest", PLATFORM)
    assert str(info.value) == text
    if os.path.isdir(cache_root()):
        for d in os.listdir(cache_root()):
            assert listing(os.path.join(cache_root(), d)) == [], d
    assert not os.path.exists(os.path.join(cache_root(), sha, ".ready"))


def test_manifest_and_client_failures(runtime_server):
    server, rdir = runtime_server
    c = connected(server)
    with pytest.raises(RuntimeError) as info:  # nothing published: the server's refusal
        c.ensure_runtime("lumra", "latest", PLATFORM)
    assert str(info.value)
    with pytest.raises(RuntimeError, match="^invalid product: Lumra$"):
        c.ensure_runtime("Lumra", "latest", PLATFORM)
    # An empty package: nothing to download, too short to open.
    empty_sha = hashlib.sha256(b"").hexdigest()
    (rdir / empty_sha).write_bytes(b"")
    publish(rdir, b"", product="empty")
    with pytest.raises(RuntimeError, match="^ciphertext blob too short$"):
        c.ensure_runtime("empty", "latest", PLATFORM)
    c.close()
    with pytest.raises(RuntimeError, match="^not connected$"):
        c.ensure_runtime("lumra", "latest", PLATFORM)


def test_failed_unpack_then_clean_retry(runtime_server, monkeypatch):
    server, rdir = runtime_server
    packer_key = "the-packers-key-0123456789abcdef"
    blob = make_package(FILES, key=packer_key.encode())
    sha = publish(rdir, blob)
    c = connected(server)
    with pytest.raises(RuntimeError, match="^AES-GCM decrypt failed$"):
        c.ensure_runtime("lumra", "latest", PLATFORM)
    cache_dir = os.path.join(cache_root(), sha)
    assert listing(cache_dir) == [".extracting", "package.lumra.partial"]

    monkeypatch.setenv("LUMRA_KEY", packer_key)
    r = c.ensure_runtime("lumra", "latest", PLATFORM)
    assert listing(r["cache_dir"]) == [".ready", "README", "bin", "lib"]


@pytest.mark.parametrize("marker,hit", [
    ("{sha}\r\n", True), ("{sha}  \t\n", True), ("{sha}", True),
    ("", False), ("0" * 64 + "\n", False),
])
def test_ready_marker_rule(runtime_server, marker, hit):
    server, rdir = runtime_server
    sha = publish(rdir, make_package([(b"f", b"x")]))
    cache_dir = os.path.join(cache_root(), sha)
    os.makedirs(cache_dir, mode=0o700)
    with open(os.path.join(cache_dir, ".ready"), "w") as f:
        f.write(marker.format(sha=sha))
    r = connected(server).ensure_runtime("lumra", "latest", PLATFORM)
    assert os.path.exists(os.path.join(cache_dir, "f")) is not hit
    assert r["sha256"] == sha


def test_ready_directory_cannot_be_marked(runtime_server):
    server, rdir = runtime_server
    sha = publish(rdir, make_package([(b"f", b"x")]))
    os.makedirs(os.path.join(cache_root(), sha, ".ready"), mode=0o700)
    with pytest.raises(RuntimeError, match="^failed to write ready marker$"):
        connected(server).ensure_runtime("lumra", "latest", PLATFORM)


def _plant(kind, root, sha, elsewhere):
    cache_dir = os.path.join(root, sha)
    if kind == "root symlink":
        os.symlink(elsewhere, root)
        return root
    if kind == "root writable by others":
        os.mkdir(root)
        os.chmod(root, 0o777)
        return root
    if kind == "root of another user":
        os.mkdir(root, 0o700)
        os.chown(root, 65534, 65534)
        return root
    if kind == "cache dir symlink":
        os.mkdir(root, 0o700)
        os.symlink(elsewhere, cache_dir)
        return cache_dir
    if kind == "cache dir writable by group":
        os.makedirs(cache_dir, mode=0o700)
        os.chmod(cache_dir, 0o770)
        return cache_dir
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["root symlink", "root writable by others",
                                  "root of another user", "cache dir symlink",
                                  "cache dir writable by group"])
def test_planted_cache_is_refused(runtime_server, tmp_path, kind):
    if kind == "root of another user" and os.geteuid() != 0:
        pytest.skip("needs root to give a directory away")
    server, rdir = runtime_server
    sha = publish(rdir, make_package([(b"f", b"x")]))
    elsewhere = tmp_path / "attacker"
    (elsewhere / sha).mkdir(parents=True)
    (elsewhere / sha / ".ready").write_text(sha + "\n")  # a planted "ready" runtime
    elsewhere.joinpath(".ready").write_text(sha + "\n")
    bad = _plant(kind, cache_root(), sha, elsewhere)
    with pytest.raises(RuntimeError) as info:
        connected(server).ensure_runtime("lumra", "latest", PLATFORM)
    assert str(info.value) == "unsafe runtime cache dir: " + bad
    assert sorted(p.name for p in elsewhere.rglob("*")) == [".ready", ".ready", sha]


def test_two_processes_ensure_the_same_digest(runtime_server, build_dir):
    server, rdir = runtime_server
    big = [(f"part{i}".encode(), os.urandom(1 << 20)) for i in range(12)]
    sha = publish(rdir, make_package(big))
    script = textwrap.dedent(f"""
        import json, sys
        sys.path.insert(0, {str(build_dir)!r})
        import lumra_wrapper
        c = lumra_wrapper.Client()
        c.connect({server.host!r}, {server.port})
        print(json.dumps(c.ensure_runtime("lumra", "latest", {PLATFORM!r})))
    """)
    procs = [subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) for _ in range(2)]
    outs = [p.communicate(timeout=120) for p in procs]
    for p, (out, err) in zip(procs, outs):
        assert p.returncode == 0, err
        assert json.loads(out)["sha256"] == sha
    cache_dir = os.path.join(cache_root(), sha)
    assert listing(cache_dir) == [".ready"] + sorted(p.decode() for p, _ in big)
    for path, data in big:
        assert open(os.path.join(cache_dir, path.decode()), "rb").read() == data


@pytest.mark.parametrize("name", ["package.lumra.partial", ".ready"])
@pytest.mark.parametrize("target_exists", [True, False])
def test_planted_link_in_cache_dir_is_refused(runtime_server, tmp_path, name, target_exists):
    server, rdir = runtime_server
    sha = publish(rdir, make_package([(b"f", b"x")]))
    cache_dir = os.path.join(cache_root(), sha)
    os.makedirs(cache_dir, mode=0o700)
    outside = tmp_path / "outside"
    outside.mkdir()
    if target_exists:
        (outside / "victim").write_bytes(b"precious")
    os.symlink(outside / "victim", os.path.join(cache_dir, name))
    with pytest.raises(RuntimeError) as info:
        connected(server).ensure_runtime("lumra", "latest", PLATFORM)
    assert str(info.value) == "unsafe runtime cache dir: " + cache_dir
    assert listing(outside) == (["victim"] if target_exists else [])
    if target_exists:
        assert (outside / "victim").read_bytes() == b"precious"
