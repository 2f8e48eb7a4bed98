"""Packing and unpacking runtime packages, checked against an independent
implementation of the blob and archive layouts."""
import os
import zlib

import pytest

import lumra_wrapper as lw
from wrapper_helpers import make_package, open_sealed, parse_qpk1, qpk1, seal


def stage(root, files):
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    return root


def tree(root):
    """{relative path: content} of every regular file below root."""
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            out[os.path.relpath(p, root)] = open(p, "rb").read()
    return out


FILES = {"b.txt": b"bee", "a/x.bin": bytes(range(256)) * 3, "a/.hidden": b"",
         "a b/\u00e9t\u00e9": b"summer", "a/deep/er/file": b"z" * 5000}


def test_module_package_opens_with_python_zlib_and_aesgcm(tmp_path):
    blob = lw.pack_package_bytes(str(stage(tmp_path / "s", FILES)))
    entries = parse_qpk1(zlib.decompress(open_sealed(blob)))
    paths = [p for p, _ in entries]
    assert paths == sorted(paths)  # bytewise order
    assert {p.decode(): d for p, d in entries} == FILES
    # stored whole: nonce + ciphertext + tag
    assert len(blob) == 28 + len(open_sealed(blob))


def test_python_package_unpacks_with_module(tmp_path):
    entries = [(p.encode(), d) for p, d in FILES.items()]  # any order is accepted
    dest = tmp_path / "new" / "dest"
    lw.unpack_package_bytes(make_package(entries), str(dest))
    assert tree(dest) == FILES


def test_flipped_bit_and_wrong_key_fail_before_anything_is_created(tmp_path, monkeypatch):
    blob = make_package([(b"f", b"data")])
    cases = [bytes([blob[0] ^ 1]) + blob[1:],  # nonce
             blob[:20] + bytes([blob[20] ^ 0x80]) + blob[21:],  # ciphertext
             blob[:-1] + bytes([blob[-1] ^ 4])]  # tag
    for i, bad in enumerate(cases):
        with pytest.raises(RuntimeError, match="^AES-GCM decrypt failed$"):
            lw.unpack_package_bytes(bad, str(tmp_path / f"d{i}"))
        assert not (tmp_path / f"d{i}").exists()
    monkeypatch.setenv("LUMRA_KEY", "another-key-entirely-0123456789ab")
    with pytest.raises(RuntimeError, match="^AES-GCM decrypt failed$"):
        lw.unpack_package_bytes(blob, str(tmp_path / "wrongkey"))
    assert not (tmp_path / "wrongkey").exists()


def test_key_bytes_after_the_32nd_do_not_matter(tmp_path, monkeypatch):
    monkeypatch.setenv("LUMRA_KEY", "k" * 32 + "first-tail")
    blob = lw.pack_package_bytes(str(stage(tmp_path / "s", {"f": b"1"})))
    monkeypatch.setenv("LUMRA_KEY", "k" * 32 + "other-tail")
    lw.unpack_package_bytes(blob, str(tmp_path / "d"))
    assert tree(tmp_path / "d") == {"f": b"1"}


def test_repacking_gives_fresh_blobs_with_the_same_files(tmp_path):
    s = str(stage(tmp_path / "s", FILES))
    a, b = lw.pack_package_bytes(s), lw.pack_package_bytes(stage_dir=s)
    assert a != b
    for name, blob in (("a", a), ("b", b)):
        lw.unpack_package_bytes(blob, str(tmp_path / name))
        assert tree(tmp_path / name) == FILES


def test_unpack_replaces_existing_files(tmp_path):
    dest = stage(tmp_path / "d", {"f": b"old old old", "keep": b"k"})
    lw.unpack_package_bytes(blob=make_package([(b"f", b"new")]), dest_dir=str(dest))
    assert tree(dest) == {"f": b"new", "keep": b"k"}


def test_stage_refusals(tmp_path):
    (tmp_path / "file").write_bytes(b"x")
    (tmp_path / "empty" / "sub" / "subsub").mkdir(parents=True)
    stage(tmp_path / "bs", {"ok": b"1", "a\\b": b"2"})
    out = stage(tmp_path / "outside", {"secret": b"s"})
    stage(tmp_path / "leak", {"ok": b"1"})
    os.symlink(out / "secret", tmp_path / "leak" / "link")
    cases = [
        (tmp_path / "missing", "stage dir missing"),
        (tmp_path / "file", "stage dir missing"),
        (tmp_path / "empty", "stage dir empty"),
        (tmp_path / "bs", "illegal stage path: a\\b"),
        (tmp_path / "leak", "illegal stage path: ../outside/secret"),
    ]
    for stage_dir, text in cases:
        with pytest.raises(RuntimeError) as info:
            lw.pack_package_bytes(str(stage_dir))
        assert str(info.value) == text, stage_dir


def test_stage_links_are_resolved_or_skipped(tmp_path):
    s = stage(tmp_path / "s", {"real/f": b"content"})
    os.symlink("real/f", s / "alias")  # stored once, under the target's path
    os.symlink("nowhere", s / "dangling")
    os.symlink("real", s / "dirlink")  # not walked into
    entries = parse_qpk1(zlib.decompress(open_sealed(lw.pack_package_bytes(str(s)))))
    assert entries == [(b"real/f", b"content")]


OUTSIDE_CASES = [
    # (archive entries, expected error)
    ([(b"/lumra_wrapper_abs_probe", b"x")], "illegal archive path: /lumra_wrapper_abs_probe"),
    ([(b"../up", b"x")], "illegal archive path: ../up"),
    ([(b"a/../../up", b"x")], "illegal archive path: a/../../up"),
    ([(b"a\\..\\up", b"x")], "illegal archive path: a\\..\\up"),
    ([(b"a//b", b"x")], "illegal archive path: a//b"),
    ([(b"a/", b"x")], "illegal archive path: a/"),
    ([(b"", b"x")], "illegal archive path: "),
    ([(b"a\0b", b"x")], "illegal archive path: a\0b"),
    ([(b"ok", b"1"), (b"ok", b"2")], "duplicate archive path: ok"),
    ([(b".ready", b"x")], "reserved archive path: .ready"),
    ([(b".extracting/f", b"x")], "reserved archive path: .extracting/f"),
    ([(b"package.lumra.partial", b"x")], "reserved archive path: package.lumra.partial"),
    ([(b"\xff/../x", b"x")], "illegal archive path: \ufffd/../x"),
]


@pytest.mark.parametrize("entries,text", OUTSIDE_CASES)
def test_archive_paths_are_refused(tmp_path, entries, text):
    box = tmp_path / "box"
    dest = box / "inner" / "dest"
    dest.mkdir(parents=True)
    with pytest.raises(RuntimeError) as info:
        lw.unpack_package_bytes(make_package(entries), str(dest))
    assert str(info.value) == text
    assert tree(box) == {}
    assert not os.path.exists("/lumra_wrapper_abs_probe")


def test_links_under_destination_are_never_written_through(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "victim").write_bytes(b"precious")
    cases = [
        # (link name, link target, archive path)
        ("dirlink", outside, b"dirlink/x"),
        ("filelink", outside / "victim", b"filelink"),
        ("dangling", outside / "created_by_attack", b"dangling"),
        ("inner", "0first", b"inner"),  # a link to a file inside is refused too
        ("nested/down", outside, b"nested/down/y"),
    ]
    for i, (name, target, path) in enumerate(cases):
        dest = tmp_path / f"dest{i}"
        (dest / name).parent.mkdir(parents=True)
        os.symlink(target, dest / name)
        with pytest.raises(RuntimeError) as info:
            lw.unpack_package_bytes(make_package([(b"0first", b"1"), (path, b"evil")]), str(dest))
        assert str(info.value) == "path escape: " + path.decode(), name
        assert (dest / "0first").read_bytes() == b"1"  # earlier entries stay written
        assert sorted(os.listdir(outside)) == ["victim"]
        assert (outside / "victim").read_bytes() == b"precious"


def test_blob_argument_and_payload_errors(tmp_path):
    d = str(tmp_path / "d")
    cases = [
        (bytearray(b"x"), "unpack_package_bytes: blob must be bytes"),
        (memoryview(b"x"), "unpack_package_bytes: blob must be bytes"),
        ("text", "unpack_package_bytes: blob must be bytes"),
        (b"", "ciphertext blob too short"),
        (b"x" * 27, "ciphertext blob too short"),
        (seal(b"not a zlib stream"), "zlib decompress failed"),
        (seal(zlib.compress(qpk1([(b"f", b"x" * 1000)]))[:-5]), "zlib decompress failed"),
        (seal(zlib.compress(b"QPK2" + bytes(4))), "invalid QPK1 magic"),
    ]
    for blob, text in cases:
        with pytest.raises(RuntimeError) as info:
            lw.unpack_package_bytes(blob, d)
        assert str(info.value) == text, blob[:8]
    with pytest.raises(TypeError):
        lw.unpack_package_bytes(b"x" * 28, None)


def test_empty_archive_creates_only_the_destination(tmp_path):
    dest = tmp_path / "a" / "b"
    lw.unpack_package_bytes(make_package([]), str(dest))
    assert dest.is_dir() and os.listdir(dest) == []


def test_no_key_anywhere_is_an_error_not_a_zero_key(tmp_path, monkeypatch, build_dir):
    if (build_dir / "lumra_wrapper.key").exists():
        pytest.skip("a deployment key file is installed beside the module")
    s = str(stage(tmp_path / "s", {"f": b"1"}))
    blob = lw.pack_package_bytes(s)
    for value in (None, ""):
        if value is None:
            monkeypatch.delenv("LUMRA_KEY")
        else:
            monkeypatch.setenv("LUMRA_KEY", value)
        for call in (lambda: lw.pack_package_bytes(s),
                     lambda: lw.unpack_package_bytes(blob, str(tmp_path / "d"))):
            with pytest.raises(RuntimeError, match="^no payload key: LUMRA_KEY is unset"):
                call()
    assert not (tmp_path / "d").exists()


def _hard_link(dest, outside):
    os.link(outside / "victim", dest / "f")


def _fifo(dest, outside):
    os.mkfifo(dest / "f")


def _socket(dest, outside):
    import socket
    s = socket.socket(socket.AF_UNIX)
    s.bind(str(dest / "f"))
    s.close()


@pytest.mark.parametrize("plant,error", [
    (_hard_link, None),  # replaced by a new file: the outside file keeps its content
    (_fifo, "failed to write: f"),  # refused without being opened (no wait for a writer)
    (_socket, "failed to write: f"),
])
def test_what_stands_at_a_target_is_never_written_through(tmp_path, plant, error):
    import threading
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "victim").write_bytes(b"precious")
    dest = tmp_path / "dest"
    dest.mkdir()
    plant(dest, outside)
    result = []

    def run():
        try:
            lw.unpack_package_bytes(make_package([(b"0first", b"1"), (b"f", b"pwn")]), str(dest))
            result.append(None)
        except RuntimeError as e:
            result.append(str(e))

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(30)
    assert not t.is_alive(), "unpacking hangs at the target"
    assert result == [error]
    assert (outside / "victim").read_bytes() == b"precious"
    assert sorted(os.listdir(outside)) == ["victim"]
    assert (dest / "0first").read_bytes() == b"1"
    assert sorted(os.listdir(dest)) == ["0first", "f"]  # no temporary file left
    if error is None:
        assert (dest / "f").read_bytes() == b"pwn"


def test_replaced_file_keeps_its_mode(tmp_path):
    dest = stage(tmp_path / "d", {"tool": b"old"})
    os.chmod(dest / "tool", 0o750)
    lw.unpack_package_bytes(make_package([(b"tool", b"new")]), str(dest))
    assert (dest / "tool").read_bytes() == b"new"
    assert os.stat(dest / "tool").st_mode & 0o777 == 0o750


@pytest.mark.parametrize("files,text", [
    ({".ready": b"x"}, "reserved archive path: .ready"),
    ({".extracting/f": b"x"}, "reserved archive path: .extracting/f"),
    ({"package.lumra.partial": b"x"}, "reserved archive path: package.lumra.partial"),
    ({"a": b"1", "z/.ready": b"2", ".ready": b"3"}, "reserved archive path: .ready"),
])
def test_reserved_names_are_refused_when_packing(tmp_path, files, text):
    with pytest.raises(RuntimeError) as info:
        lw.pack_package_bytes(str(stage(tmp_path / "s", files)))
    assert str(info.value) == text


def test_reserved_names_below_the_top_are_packed(tmp_path):
    files = {"sub/.ready": b"1", "sub/.extracting/f": b"2", "sub/package.lumra.partial": b"3"}
    lw.unpack_package_bytes(lw.pack_package_bytes(str(stage(tmp_path / "s", files))),
                            str(tmp_path / "d"))
    assert tree(tmp_path / "d") == files


def test_bytes_after_the_zlib_stream_are_ignored(tmp_path):
    big = os.urandom(3 * 1048576 // 2)  # the stream spans more than one decrypted piece
    stream = zlib.compress(qpk1([(b"big", big), (b"small", b"s")]))
    lw.unpack_package_bytes(seal(stream + os.urandom(1048576)), str(tmp_path / "d"))
    assert tree(tmp_path / "d") == {"big": big, "small": b"s"}
