#!/usr/bin/env python3
"""Records per second of bc-query-id run through GNU parallel, by job count.

    parallel.py [--build-dir build] [--kind oltp] [--size 100] [--runs 3]
                [--jobs 1,2,4] [--block -1]

The corpus (from gen_corpus.py, NUL-separated) is cut into --block blocks
(-1: one per job slot) at record separators by `parallel --pipepart --keep-order`, one tool per block,
--jobs at a time, output to /dev/null. The first row is the tool alone on
the whole file, the yardstick for the others. Each row gives the median
wall time of --runs runs, records per second, and the speed-up over the tool
alone. On a machine with N cores, more than N jobs can only add the cost of
splitting and of the extra processes.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import gen_corpus  # noqa: E402


def timed(argv, stdin_path, env):
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL, env=env,
                       check=True)
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--kind", choices=gen_corpus.KINDS, default="oltp")
    parser.add_argument("--size", type=float, default=100, help="megabytes")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", default="1,2,4")
    parser.add_argument("--block", default="-1")
    args = parser.parse_args()

    if not shutil.which("parallel"):
        sys.exit("GNU parallel is not installed (apt-get install parallel)")
    tool = os.path.join(args.build_dir, "tools", "bc-query-id", "bc-query-id")
    mode = "redis" if args.kind == "redis" else "mysql"
    path, records = gen_corpus.corpus_path(args.kind, args.size, 1)

    env = {k: v for k, v in os.environ.items() if not k.startswith("BC_")}
    env["AWS_EC2_METADATA_DISABLED"] = "true"
    with tempfile.TemporaryDirectory() as home:
        env["PARALLEL_HOME"] = home
        runs = [("tool alone", [tool, f"--mode={mode}"])]
        for jobs in args.jobs.split(","):
            runs.append((f"parallel -j {jobs}",
                         ["parallel", "--will-cite", "--pipepart", "-a", path,
                          "--recend", "\\0", "--block", args.block, "-k",
                          "-j", jobs, tool, f"--mode={mode}"]))
        times = {name: [] for name, _ in runs}
        for _ in range(args.runs):  # rounds, so that drift hits every row
            for name, argv in runs:
                times[name].append(timed(argv, path, env))

    print(f"{args.kind} corpus, {records:,} records, {args.size:g} MB, "
          f"blocks of {args.block}, {os.cpu_count()} cores, "
          f"medians of {args.runs} runs")
    base = statistics.median(times["tool alone"])
    print(f"{'run':<16} {'seconds':>8} {'records/s':>12} {'speed-up':>8}")
    for name, _ in runs:
        t = statistics.median(times[name])
        print(f"{name:<16} {t:8.2f} {records / t:12,.0f} {base / t:8.2f}")


if __name__ == "__main__":
    main()
