"""The verdicts of the tree labels' nesting check (trees.py), kept across starts in the user's
cache folder, so that a large stored text is scanned once rather than at every start.

A verdict is a function of the text alone, so it is kept under the SHA-256 of the text's
UTF-8 bytes, with the bound and the place the scan starts: it is right whatever server, key
or edit time holds the text, and a text another client changed has another digest (an edit
time names a second only). Only texts of CACHED_FROM characters or more are kept: a shorter
one is scanned in less time than it is hashed.

The file (FILE_NAME in `$XDG_CACHE_HOME/lumra`, an absolute XDG_CACHE_HOME only, else in
`~/.cache/lumra`, the program's own cache folder) holds one line "digest bound at verdict"
per text, the KEPT newest; no key or payload. As with the program's font atlas, it is read
only when it is a regular file (opened without blocking) of the user's that nobody else can
write, in a folder of the user's that nobody else can write, and written (0600, through a
temporary file and a rename) only in such a folder, made 0700 when missing. A file that cannot be read or written leaves
the check as it was: each text scanned.
"""
import hashlib
import os
import pwd
import stat
import tempfile

from . import json_marks

CACHED_FROM = 1 << 20          # characters scanned from where a text's verdict is kept
KEPT = 4096                    # verdicts in the file, the newest
FILE_NAME = "label_nesting"
_LINE_BYTES = 96               # a line's bytes at most: the file read is bounded by KEPT lines


def cache_folder(environ):
    """The user's cache folder of lumra; "" when there is no home."""
    xdg = environ.get("XDG_CACHE_HOME", "")
    if xdg.startswith("/"):
        return os.path.join(xdg, "lumra")
    home = environ.get("HOME", "")
    if not home:
        try:
            home = pwd.getpwuid(os.geteuid()).pw_dir
        except KeyError:
            return ""
    return os.path.join(home, ".cache", "lumra") if home.startswith("/") else ""


def _private(st):
    """Whether a file's status is the user's and writable by nobody else."""
    return st.st_uid == os.geteuid() and not st.st_mode & (stat.S_IWGRP | stat.S_IWOTH)


def _private_folder(folder):
    try:
        st = os.lstat(folder)
    except OSError:
        return False
    return stat.S_ISDIR(st.st_mode) and _private(st)


class NestingCache:
    """deeper_than as json_marks has it, its verdicts of large texts kept in `folder` ("":
    kept in this process only)."""

    def __init__(self, folder):
        self._folder = folder
        self._verdicts = None      # "digest bound at" -> verdict, oldest first; read at first use
        self._added = False        # verdicts found since the file was read or written

    def deeper_than(self, text, bound, at=0):
        if len(text) - at < CACHED_FROM:
            return json_marks.deeper_than(text, bound, at)
        digest = hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()
        key = f"{digest} {bound} {at}"
        verdicts = self._read()
        if key not in verdicts:
            verdicts[key] = json_marks.deeper_than(text, bound, at)
            self._added = True
        return verdicts[key]

    def _read(self):
        if self._verdicts is None:
            self._verdicts = {}
            if self._folder and _private_folder(self._folder):
                try:
                    self._verdicts = _parsed(self._file_bytes())
                except OSError:
                    pass
        return self._verdicts

    def _file_bytes(self):
        # without blocking: a FIFO at its path would hold the start
        fd = os.open(os.path.join(self._folder, FILE_NAME),
                     os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        with os.fdopen(fd, "rb") as f:
            st = os.fstat(f.fileno())
            if not stat.S_ISREG(st.st_mode) or not _private(st):
                return b""
            return f.read(KEPT * _LINE_BYTES)

    def save(self):
        """Writes the verdicts when some were found since the file was read."""
        if not self._added or not self._folder:
            return
        self._added = False
        kept = list(self._verdicts.items())[-KEPT:]
        text = "".join(f"{key} {int(deep)}\n" for key, deep in kept)
        try:
            os.makedirs(self._folder, mode=0o700, exist_ok=True)
            if not _private_folder(self._folder):
                return
            fd, tmp = tempfile.mkstemp(dir=self._folder, prefix=FILE_NAME + ".")
            try:
                with os.fdopen(fd, "w", encoding="ascii") as f:
                    f.write(text)
                os.replace(tmp, os.path.join(self._folder, FILE_NAME))
            except BaseException:
                os.unlink(tmp)
                raise
        except OSError:
            pass


def _parsed(raw):
    """The verdicts of a file's bytes; lines of another form are left out."""
    verdicts = {}
    for line in raw.decode("ascii", "replace").splitlines():
        parts = line.split(" ")
        if (len(parts) == 4 and len(parts[0]) == 64 and all(c in "0123456789abcdef"
                                                            for c in parts[0])
                and parts[1].isdigit() and parts[2].isdigit() and parts[3] in ("0", "1")):
            verdicts[" ".join(parts[:3])] = parts[3] == "1"
    return verdicts
