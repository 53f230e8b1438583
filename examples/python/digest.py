#!/usr/bin/env python3
"""Digests one query per line of standard input with libbcqueryid through
ctypes, printing what `bc-query-id --record-sep=10 --show-verb --show-digest
--show-tags` prints for the same lines and options:

    printf 'SELECT * FROM users WHERE id = 42\\n' | python3 digest.py mode=mysql
    2372fb123b18a108	select	select * from users where id=?

Each argument name=value is an option of the tool. BCQUERYID_LIBRARY names
the library file when it is not where the dynamic loader looks.
"""
import ctypes
import os
import sys


class Tag(ctypes.Structure):
    _fields_ = [("name", ctypes.c_void_p), ("name_length", ctypes.c_size_t),
                ("value", ctypes.c_void_p), ("value_length", ctypes.c_size_t)]


class Result(ctypes.Structure):
    _fields_ = [("id", ctypes.c_uint64),
                ("verb", ctypes.c_void_p), ("verb_length", ctypes.c_size_t),
                ("digest", ctypes.c_void_p), ("digest_length", ctypes.c_size_t),
                ("tags", ctypes.POINTER(Tag)), ("tag_count", ctypes.c_size_t),
                ("storage_", ctypes.c_void_p)]


class BcQueryIdError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def load(path=None):
    lib = ctypes.CDLL(path or os.environ.get("BCQUERYID_LIBRARY",
                                             "libbcqueryid.so.1"))
    lib.bcqid_setup.argtypes = [ctypes.POINTER(ctypes.c_char_p),
                                ctypes.POINTER(ctypes.c_char_p),
                                ctypes.c_size_t, ctypes.c_void_p]
    lib.bcqid_digest.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                 ctypes.c_size_t, ctypes.POINTER(Result),
                                 ctypes.c_void_p]
    lib.bcqid_result_free.argtypes = [ctypes.POINTER(Result)]
    lib.bcqid_free.argtypes = [ctypes.c_void_p]
    lib.bcqid_id_from_string.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.bcqid_id_from_string.restype = ctypes.c_uint64
    return lib


def _check(lib, status, error):
    if status != 0:
        message = ctypes.string_at(error.value).decode("utf-8", "replace")
        lib.bcqid_free(error)
        raise BcQueryIdError(status, message)


def setup(lib, options):
    """options: a dict of the tool's options, name -> value (None: on)."""
    names = [n.encode() for n in options]
    values = [None if v is None else v.encode() for v in options.values()]
    error = ctypes.c_void_p()
    _check(lib, lib.bcqid_setup((ctypes.c_char_p * len(names))(*names),
                                (ctypes.c_char_p * len(values))(*values),
                                len(names), ctypes.byref(error)), error)


def digest(lib, query, mode=None):
    """Returns (id, verb, digest, [(name, value)]) for query (bytes)."""
    result = Result()
    error = ctypes.c_void_p()
    _check(lib, lib.bcqid_digest(None if mode is None else mode.encode(),
                                 query, len(query), ctypes.byref(result),
                                 ctypes.byref(error)), error)
    try:
        text = lambda p, n: ctypes.string_at(p, n) if n else b""
        tags = [(text(t.name, t.name_length), text(t.value, t.value_length))
                for t in result.tags[:result.tag_count]]
        return (result.id, text(result.verb, result.verb_length),
                text(result.digest, result.digest_length), tags)
    finally:
        lib.bcqid_result_free(ctypes.byref(result))


def main():
    lib = load()
    options = {}
    for arg in sys.argv[1:]:
        name, eq, value = arg.partition("=")
        options[name] = value if eq else None
    try:
        setup(lib, options)
    except BcQueryIdError as e:
        print(e, file=sys.stderr)
        return 1
    out = sys.stdout.buffer
    for number, line in enumerate(sys.stdin.buffer, 1):
        query = line[:-1] if line.endswith(b"\n") else line
        if not query:
            continue
        try:
            id_, verb, text, tags = digest(lib, query)
        except BcQueryIdError as e:
            print(f"<stdin>:{number}: failed to digest query: {e}",
                  file=sys.stderr)
            continue
        out.write(b"%016x\t%s\t%s\t%s\n" % (id_, verb, text, b",".join(
            n + b":" + v for n, v in tags)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
