"""Opening import files: regular files only, without blocking, up to a size limit.

Reads: a path given by the program. Writes nothing. A FIFO, a device, a directory, a link to
one of them, or a file larger than the limit is refused with a clear text before anything is
read, so a mistyped path never holds the program's frame.
"""
import errno
import os
import stat

from .i18n import SESSION_TEXTS, fill

TABLE_LIMIT = 4 << 20        # sample tables
FILE_LIMIT = 64 << 20        # catalogs, layouts, meshes

# the reasons of a failed open that the session's texts word
_REASONS = {errno.ENOENT: "file.no_such_file", errno.EACCES: "file.no_permission",
            errno.ENOTDIR: "file.not_a_folder", errno.ELOOP: "file.link_loop",
            errno.ENAMETOOLONG: "file.name_too_long"}


class Worded(ValueError):
    """A refusal whose text is English; one with a `key` is worded in the current language
    by `worded`: the session text `key` filled with `values`, its {reason} the text of the
    key `reason_key` when there is one."""
    key, values, reason_key = None, {}, None

    @classmethod
    def keyed(cls, key, reason_key=None, **values):
        en = SESSION_TEXTS["en"]
        reason = {"reason": en[reason_key]} if reason_key else {}
        e = cls(fill(en[key], **values, **reason))
        e.key, e.values, e.reason_key = key, values, reason_key
        return e

    @classmethod
    def of(cls, e):
        """A refusal of this class with the text and wording of `e`."""
        out = cls(str(e))
        out.key, out.values, out.reason_key = e.key, e.values, e.reason_key
        return out

    def worded(self, say):
        """The text in the language of `say` (the session's Texts.say)."""
        if self.key is None:
            return str(self)
        reason = {"reason": say(self.reason_key)} if self.reason_key else {}
        return say(self.key, **self.values, **reason)


class FileRefused(Worded):
    """An import file that cannot be read; the text names the file and the reason."""


def open_regular(path, limit):
    """A read-only descriptor of the regular file `path` (size at most `limit`)."""
    if not isinstance(path, str) or not path:
        raise FileRefused("no file given")
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        reason = _REASONS.get(e.errno)
        if reason:
            raise FileRefused.keyed("file.cannot_open", reason, path=path) from None
        raise FileRefused.keyed("file.cannot_open", path=path,
                                reason=e.strerror or str(e)) from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise FileRefused(f"not a regular file: {path}")
        if st.st_size > limit:
            raise FileRefused(f"file too large: {path} ({st.st_size} bytes; at most "
                              f"{limit >> 20} MiB)")
    except BaseException:
        os.close(fd)
        raise
    return fd


def read_regular(path, limit):
    """The bytes of the regular file `path`; a file that grows past `limit` is refused."""
    fd = open_regular(path, limit)
    try:
        chunks, total = [], 0
        while True:
            try:
                chunk = os.read(fd, min(1 << 20, limit + 1 - total))
            except OSError as e:
                raise FileRefused(f"cannot read {path}: {e.strerror or e}") from None
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
            if total > limit:
                raise FileRefused(f"file too large: {path} (at most {limit >> 20} MiB)")
    finally:
        os.close(fd)
    return b"".join(chunks)


def decode_text(raw, path, utf16=False):
    """The text of a file: UTF-8 (a byte-order mark dropped), or UTF-16 with its mark."""
    if utf16 and raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
        try:
            return raw.decode("utf-16")
        except UnicodeDecodeError:
            raise FileRefused(f"not UTF-16 text: {path}") from None
    try:
        return raw.decode("utf-8-sig")
    except UnicodeDecodeError as e:
        raise FileRefused(f"not UTF-8 text: {path} (byte {e.start})") from None
