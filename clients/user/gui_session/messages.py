"""The user's wording of raw error texts (`userize_message`).

A raw text is what the program got from a failed call: usually the method name, ": " and
the exception's text. Known forms get the current language's wording; anything else,
texts the program already worded included, comes back unchanged.
"""
import re

from .database import is_too_large

# Transport error texts of the client library ("<category> <value>") and what they mean.
_DETAILS = {
    "system 111": "detail.refused",
    "asio.misc 2": "detail.closed",
    "system 104": "detail.reset",
    "system 110": "detail.timeout",
    "system 101": "detail.unreachable",
    "system 113": "detail.unreachable",
}
_HOST_NOT_FOUND = re.compile(r"^asio\.(netdb|addrinfo) \d+$")

_CONNECT = re.compile(r"^cannot connect to remote '(.*)' at (.*):(\d+): (.*)$", re.S)
_UNKNOWN_KIND = re.compile(r"^unknown kind: (.*)$", re.S)
_NO_DOCUMENT = re.compile(r"^no open (material|geometry|films) document$")
_UNKNOWN_DOCUMENT = re.compile(r"^unknown document: (.*)$", re.S)
_REFUSED = re.compile(r"^\w+ refused: ([A-Z_]+): (.*)$", re.S)
_PREFIX = re.compile(r"^([a-z_0-9]+): (.*)$", re.S)
_CALL = re.compile(r"^([a-z_0-9]+) (failed|missing)$")   # the program's own text of a bool call


def _detail(texts, detail):
    key = _DETAILS.get(detail)
    if key is None and _HOST_NOT_FOUND.match(detail):
        key = "detail.host"
    return texts.say(key) if key else detail


def userize(texts, raw, method_names):
    m = _PREFIX.match(raw)
    if m and m.group(1) in method_names:
        raw = m.group(2)
    m = _CALL.match(raw)
    if m and m.group(1) in method_names:
        return texts.say("err.call_" + m.group(2), name=m.group(1))
    if raw == "reentrancy: Python call already in flight":
        return texts.tr("err.busy.reenter")
    if raw == "not connected":
        return texts.say("err.not_connected")
    if raw == "no remote selected":
        return texts.say("err.no_remote")
    if raw == "empty tag":
        return texts.say("err.empty_tag")
    m = _CONNECT.match(raw)
    if m:
        return texts.say("err.connect", remote=m.group(1), host=m.group(2), port=m.group(3),
                         detail=_detail(texts, m.group(4)))
    m = _UNKNOWN_KIND.match(raw)
    if m:
        return texts.say("err.unknown_kind", kind=m.group(1))
    m = _NO_DOCUMENT.match(raw)
    if m:
        return texts.say("err.no_document", kind=texts.tr("kind." + m.group(1)))
    m = _UNKNOWN_DOCUMENT.match(raw)
    if m:
        return texts.say("err.unknown_document", doc_id=m.group(1))
    m = _REFUSED.match(raw)
    if m and is_too_large(m.group(1), m.group(2)):
        return texts.say("err.too_large")
    if m:
        return texts.say("err.server", code=m.group(1), detail=m.group(2))
    return raw
