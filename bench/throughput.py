#!/usr/bin/env python3
"""Whole-process throughput of bc-query-id over a synthetic query log.

Usage: bench/throughput.py [--binary PATH] [--records N]

Runs the built program over logs from gen_queries.py in each mode and prints
the best of three runs as records per second and MB/s of input.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

RUNS = [
    ("mssql", "sql", []),
    ("mysql", "sql", []),
    ("pgsql", "sql", []),
    ("mysql", "sql", ["--show-verb", "--show-digest", "--show-tags"]),
    ("mysql", "sql", ["--strip-select-columns=always", "--collapse-where-conditions=always",
                      "--collapse-select-tables=always"]),
    ("redis", "redis", ["--show-verb", "--show-digest"]),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "tools",
                                                         "bc-query-id", "bc-query-id"))
    parser.add_argument("--records", type=int, default=1000000)
    args = parser.parse_args()
    env = dict(os.environ, AWS_EC2_METADATA_DISABLED="true")
    with tempfile.TemporaryDirectory() as work:
        logs = {}
        for kind in ("sql", "redis"):
            path = os.path.join(work, kind + ".log")
            with open(path, "wb") as out:
                subprocess.run([sys.executable, os.path.join(HERE, "gen_queries.py"),
                                str(args.records), kind], stdout=out, check=True)
            logs[kind] = path
        for mode, kind, extra in RUNS:
            best = None
            for _ in range(3):
                with open(logs[kind], "rb") as log:
                    start = time.perf_counter()
                    subprocess.run([args.binary, "--mode=" + mode] + extra, stdin=log,
                                   stdout=subprocess.DEVNULL, env=env, check=True)
                    elapsed = time.perf_counter() - start
                best = elapsed if best is None else min(best, elapsed)
            size = os.path.getsize(logs[kind])
            print(f"{mode:6} {' '.join(extra):78} {best:7.3f} s "
                  f"{args.records / best:10.0f} records/s {size / best / 1e6:7.1f} MB/s")


main()
