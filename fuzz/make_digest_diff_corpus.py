#!/usr/bin/env python3
"""Writes the seed corpus of digest_diff_fuzzer into fuzz/corpus/digest_diff/.

Seeds: every distinct input of the identifier snapshot, under the option set
of the snapshot file it first appears in (with that set's own flags and
length limit, through the three dialect entry points in turn), and an evenly
spread sample of digest_fuzzer's corpus with its header bytes translated.
The header layout is described at the top of fuzz/digest_diff_fuzzer.cc.

    fuzz/make_digest_diff_corpus.py [--fuzzer-samples N]
"""
import argparse
import hashlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
SNAPSHOT = ROOT / "tools/bc-query-id/tests/testdata/snapshot"
OUT = ROOT / "fuzz/corpus/digest_diff"

# Option set indices, in the order of makeSets() in digest_diff_fuzzer.cc.
SNAPSHOT_SETS = ["defaults", "columns-always", "collapse-always",
                 "case-tags-hex", "on-truncate", "triggers",
                 "triggers-unmatched", "stopwords", "prefixes", "expressions",
                 "short-limit", "long-limit"]
FUZZER_SET = {c: 12 + c - 1 for c in range(1, 8)}
WHOLE_SET = {2: 19, 3: 20, 5: 21, 6: 22, 7: 23}
OWN_FLAGS = 0x40


def unescape(field):
    """The snapshot's escapes (see identifier_snapshot.h) back to bytes."""
    simple = {b"\\\\": b"\\", b"\\t": b"\t", b"\\n": b"\n", b"\\r": b"\r"}
    return re.sub(rb"\\\\|\\t|\\n|\\r|\\x([0-9a-f]{2})",
                  lambda m: simple.get(m.group(0)) or bytes([int(m.group(1), 16)]),
                  field)


def snapshot_seeds():
    seen = set()
    count = 0
    for index, name in enumerate(SNAPSHOT_SETS):
        path = SNAPSHOT / f"{name}.snap"
        for line in path.read_bytes().split(b"\n"):
            if not line.startswith(b"in\t"):
                continue
            query = unescape(line[3:])
            if query in seen:
                continue
            seen.add(query)
            entry = count % 3
            count += 1
            yield bytes([index, OWN_FLAGS | entry, 0, 0, 0, 0, 0, 0, 0]) + query


def fuzzer_seeds(samples):
    files = sorted((ROOT / "fuzz/corpus/digest").iterdir())
    step = max(1, len(files) // samples)
    for i, path in enumerate(files[::step][:samples]):
        data = path.read_bytes()
        if len(data) < 8:
            continue
        config, limit = data[0] & 0x7, (data[0] >> 3) & 0x7
        if config == 0:
            chosen = i % len(SNAPSHOT_SETS)
        elif config in WHOLE_SET and i % 2:
            chosen = WHOLE_SET[config]
        else:
            chosen = FUZZER_SET[config]
        header = bytes([chosen, (i % 4) | ((limit + 1) << 2)]) + data[1:8]
        yield header + data[8:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--fuzzer-samples", type=int, default=250)
    args = parser.parse_args()
    OUT.mkdir(parents=True, exist_ok=True)
    for old in OUT.iterdir():
        old.unlink()
    written = 0
    for seed in list(snapshot_seeds()) + list(fuzzer_seeds(args.fuzzer_samples)):
        (OUT / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
        written += 1
    print(f"{OUT.relative_to(ROOT)}: {written} seeds")


if __name__ == "__main__":
    main()
