#!/usr/bin/env python3
"""Whole-process benchmark of bc-query-id against the floor (`make bench`).

    run.py [--build-dir build] [--size 200] [--runs 5] [--corpora oltp,orm]
           [--kernel avx2] [--quick] [--callgrind] [--startup]
           [--memory [--full]] [--worst] [--settings]

The floor (bench/floor.cc) reads each record with getdelim, hashes it with
MD5 and prints sixteen hex digits: what any query-identifier filter must do.
The lane floor (floor.cc -l) does the same but hashes the records in batches
of about 256 KiB with the identifier library's lane-parallel MD5: what a
filter that hashes in vector lanes must do.
The lexer (bench/lexer.cc) is a second yardstick on the SQL corpora: a rough
one-pass digest without the tool's rules, hashed and printed as the tool
does, so the room between it and the floor is all a real digest pass has.
Without a mode option, each corpus from gen_corpus.py is run through the
floor, the lane floor, the lexer and the tool in each mode, in rounds
(floors, lexer, then every tool run), --runs times, with standard input from
the corpus file and standard output to /dev/null. The table gives medians:
MB/s, records/s, the ratio of each run's throughput to the floor's and to the
lane floor's (above 1 is faster than that floor) and the peak resident memory
of the process.

--kernel (scalar, avx2, avx512) forces the MD5 kernel of the tool and the
lane floor through BCQUERYID_MD5_KERNEL (a kernel the CPU lacks falls back to
its best); without it both use the best the CPU has. The tables' headings
name the kernel in use. The floor and the lexer hash serially throughout.

The other modes:
  --callgrind  instructions per record under valgrind's callgrind over a
               sample of each corpus (--sample records, default 100,000),
               tool against both floors: stable on a noisy machine
  --startup    median wall time of one tiny record, `printf 'select 1' |
               bc-query-id`, over --startup-runs rounds (each program once
               per round), and what it adds to /bin/true's median
  --memory     peak RSS of the tool on a single 1 GiB record and on a long
               stream of ordinary records (--stream-gb, 2 by default, 10 with
               --full), both fed through a pipe by a generator process
  --worst      time per record of hostile record shapes of about 65,000
               bytes at --max-digest-length=65000, then --settings
  --settings   CPU time per record of the worst shape of each setting
               family (protect expression, triggers, stop-words, prefixes,
               each column, table and WHERE expression) at 16 k and 64 k
Several modes may be given together; --all runs the throughput table and
every mode.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import gen_corpus  # noqa: E402

MIB = 1024 * 1024

# Tool runs per corpus: (mode, extra options).
VERBOSE = ["--show-verb", "--show-digest", "--show-tags"]
PLAN = {
    "oltp": [("mysql", []), ("mssql", []), ("pgsql", []), ("mysql", VERBOSE)],
    "orm": [("mysql", []), ("mssql", []), ("pgsql", []), ("mysql", VERBOSE)],
    "insert": [("mysql", []), ("mssql", [])],
    "tagged": [("mysql", []), ("mssql", []), ("mysql", VERBOSE)],
    "pgsql": [("pgsql", [])],
    "mssql": [("mssql", [])],
    "redis": [("redis", [])],
}


def tool_env():
    """The environment of every run: no BC_* settings leak in from the
    caller's shell, the machine's configuration file is not read (the runs
    measure the options named here), and the AWS client never probes
    instance metadata."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("BC_")}
    env["BC_CONFIG_FILE"] = ""
    env["AWS_EC2_METADATA_DISABLED"] = "true"
    return env


ENV = tool_env()


RUSAGE = None  # the bc_bench_rusage helper, set by main


def run_timed(argv, stdin, stdout=subprocess.DEVNULL, timeout=None):
    """Runs argv to completion; returns (wall seconds, peak RSS in bytes,
    CPU seconds).

    The helper bc_bench_rusage starts the program, times it from fork to
    wait4 and reports the rusage of that child alone.
    """
    r, w = os.pipe()
    try:
        proc = subprocess.Popen([RUSAGE, str(w)] + argv, stdin=stdin, stdout=stdout,
                                env=ENV, pass_fds=[w], start_new_session=True)
        os.close(w)
        w = -1
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise RuntimeError(f"timed out after {timeout} s: {' '.join(argv)}")
        report = os.read(r, 256).split()
    finally:
        os.close(r)
        if w != -1:
            os.close(w)
    if proc.returncode != 0 or len(report) != 3:
        raise RuntimeError(f"exit status {proc.returncode}: {' '.join(argv)}")
    return float(report[0]), int(report[1]) * 1024, float(report[2])


def run_on_file(argv, path):
    with open(path, "rb") as f:
        return run_timed(argv, f)


def warm(path):
    """Reads a file once so that every timed run finds it in the page cache."""
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def table(header, rows, right=None):
    """Plain aligned text: the first columns left-aligned, numbers right."""
    right = right if right is not None else set(range(1, len(header)))
    cells = [header] + [[str(c) for c in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    lines = []
    for n, row in enumerate(cells):
        parts = [c.rjust(w) if i in right else c.ljust(w)
                 for i, (c, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(parts).rstrip())
        if n == 0:
            lines.append("  ".join("-" * w for w in widths))
    print("\n".join(lines), flush=True)


def progress(text):
    """A note on standard error, so a long run shows where it is while the
    tables on standard output stay clean."""
    print(f"  ... {text}", file=sys.stderr, flush=True)


# The yardsticks stand in the mode column of a run.
FLOOR = "floor"
LANE_FLOOR = "lane floor"
LEXER = "lexer"
YARDSTICKS = (FLOOR, LANE_FLOOR, LEXER)


def describe(mode, extra):
    if mode in YARDSTICKS:
        return mode
    return " ".join([f"--mode={mode}"] + extra)


def tool_argv(args, mode, extra):
    return [args.tool, f"--mode={mode}"] + extra


def run_argv(args, mode, extra):
    if mode == FLOOR:
        return [args.floor]
    if mode == LANE_FLOOR:
        return [args.floor, "-l"]
    if mode == LEXER:
        return [args.lexer]
    return tool_argv(args, mode, extra)


def plan(kind):
    """The runs on a corpus: the floors first, then the lexer on the SQL
    corpora (its rough digest is of no use on Redis commands), then the tool.
    The floor must stay first and the lane floor second: ratios refer to
    them."""
    runs = [(FLOOR, []), (LANE_FLOOR, [])]
    if kind != "redis":
        runs.append((LEXER, []))
    return runs + PLAN[kind]


def corpora(args):
    for kind in args.corpora:
        progress(f"{kind} corpus")
        path, records = gen_corpus.corpus_path(kind, args.size, args.seed, args.cache)
        yield kind, path, records


# ---- throughput -------------------------------------------------------------

def kernel_note(args, runner=()):
    """Which MD5 kernel the lane floor and the tool use in these runs; under
    valgrind (`runner`) that may be another one, since valgrind's CPU lacks
    AVX-512."""
    used = subprocess.run(list(runner) + [args.floor, "--kernel"], env=ENV,
                          check=True, capture_output=True, text=True).stdout.strip()
    how = "forced by --kernel" if args.kernel else "the CPU's best"
    return f"MD5 kernel {used} ({how})"


def throughput(args):
    print(f"== throughput: medians of {args.runs} alternating runs, "
          f"{args.size:g} MB corpora, seed {args.seed}, {kernel_note(args)}")
    rows = []
    for kind, path, records in corpora(args):
        warm(path)
        size = os.path.getsize(path)
        configs = plan(kind)
        times = {i: [] for i in range(len(configs))}
        rss = {i: 0 for i in range(len(configs))}
        for _ in range(args.runs):
            for i, (mode, extra) in enumerate(configs):
                argv = run_argv(args, mode, extra)
                t, peak, _ = run_on_file(argv, path)
                times[i].append(t)
                rss[i] = max(rss[i], peak)
        floor_t = statistics.median(times[0])
        lane_t = statistics.median(times[1])
        for i, (mode, extra) in enumerate(configs):
            t = statistics.median(times[i])
            rows.append([kind, describe(mode, extra), f"{size / t / 1e6:.1f}",
                         f"{records / t:,.0f}", f"{floor_t / t:.2f}",
                         f"{lane_t / t:.2f}", f"{rss[i] / MIB:.1f}"])
    table(["corpus", "run", "MB/s", "records/s", "vs floor", "vs lane floor",
           "peak RSS MiB"], rows)


# ---- callgrind --------------------------------------------------------------

def sample_file(path, records, max_bytes, cache):
    """The first `records` records of a corpus, or fewer to stay within
    `max_bytes` (0: no limit); cached next to it. Returns (path, records)."""
    out = os.path.join(cache, os.path.basename(path)[:-4] +
                       f"-first{records}-max{max_bytes}.nul")
    if not os.path.exists(out):
        have = 0
        size = 0  # bytes of the records taken
        # A file of this process's own: runs that share the cache may cut
        # the same sample at once, and each replaces it whole.
        tmp = out + f".tmp{os.getpid()}"
        with open(path, "rb") as src, open(tmp, "wb") as dst:
            block = src.read(1 << 20)
            start = 0  # where the next record starts in block
            while have < records and (max_bytes == 0 or size < max_bytes):
                end = block.find(b"\0", start)
                if end < 0:
                    more = src.read(1 << 20)
                    if not more:
                        break
                    dst.write(block[:start])
                    block = block[start:] + more
                    start = 0
                    continue
                if max_bytes and size + end + 1 - start > max_bytes and have > 0:
                    break
                size += end + 1 - start
                have += 1
                start = end + 1
            dst.write(block[:start])
        os.replace(tmp, out)
    with open(out, "rb") as f:
        return out, f.read().count(b"\0")


def callgrind_instructions(argv, stdin_path):
    """Instructions executed by the whole process (start-up included)."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        with open(stdin_path, "rb") as f:
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                            "--dump-instr=no", "--compress-strings=no"] + argv,
                           stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=ENV, check=True)
        totals = None
        with open(out) as f:
            for line in f:
                if line.startswith(("summary:", "totals:")):
                    totals = int(line.split()[1])
        if totals is None:
            raise RuntimeError(f"no totals in callgrind output of {' '.join(argv)}")
        return totals


def callgrind(args):
    cap = f" or {args.sample_mb:g} MB, whichever is less" if args.sample_mb else ""
    print(f"== callgrind: instructions per record over the first {args.sample:,} records"
          f"{cap} (whole process; start-up = instructions on empty input), "
          f"{kernel_note(args, ['valgrind', '-q'])}")
    rows = []
    with tempfile.NamedTemporaryFile(suffix=".nul") as empty:
        startup = {}
        for kind, path, _ in corpora(args):
            sample, records = sample_file(path, args.sample, int(args.sample_mb * 1e6),
                                          args.cache)
            configs = plan(kind)
            measured = []
            for mode, extra in configs:
                argv = run_argv(args, mode, extra)
                key = tuple(argv)
                if key not in startup:
                    startup[key] = callgrind_instructions(argv, empty.name)
                ir = callgrind_instructions(argv, sample)
                measured.append((describe(mode, extra), ir / records, startup[key]))
            # plan() puts the floor first and the lane floor second.
            floor_ir, lane_ir = measured[0][1], measured[1][1]
            for name, per, start in measured:
                rows.append([kind, f"{records:,}", name, f"{per:,.0f}",
                             f"{per - start / records:,.0f}",
                             f"{floor_ir / per:.2f}", f"{lane_ir / per:.2f}",
                             f"{start:,}"])
    table(["corpus", "records", "run", "Ir/record", "Ir/record net", "vs floor",
           "vs lane floor", "start-up Ir"], rows, right={1, 3, 4, 5, 6, 7})
    print("vs floor, vs lane floor: that floor's instructions per record over the run's, "
          "so that, as in the throughput table, 1.00 or more is as few as that floor's")


# ---- start-up ---------------------------------------------------------------

def run_with_bytes(argv, data, timeout=None):
    """Runs argv with `data` on a pipe as standard input (no writer process:
    the bytes sit in the pipe before the child starts)."""
    r, w = os.pipe()
    try:
        os.write(w, data)
        os.close(w)
        w = -1
        return run_timed(argv, r, timeout=timeout)
    finally:
        os.close(r)
        if w != -1:
            os.close(w)


def startup(args):
    n = args.startup_runs
    print(f"== start-up: one record on a pipe, {n} rounds")
    configs = [("bc-query-id (default mode)", [args.tool])]
    configs += [(f"bc-query-id --mode={m}", [args.tool, f"--mode={m}"])
                for m in ("mysql", "pgsql", "mssql", "redis")]
    configs += [("floor", [args.floor]), ("/bin/true (spawn cost)", ["/bin/true"])]
    # In rounds, every program once per round, so that a machine that speeds
    # up or slows down during the measurement (it does, on a shared host)
    # weighs on all of them alike.
    walls = {name: [] for name, _ in configs}
    cpus = {name: [] for name, _ in configs}
    peaks = {name: 0 for name, _ in configs}
    for _ in range(n):
        for name, argv in configs:
            data = b"get user:1" if argv[-1] == "--mode=redis" else b"select 1"
            wall, rss, cpu = run_with_bytes(argv, data)
            walls[name].append(wall)
            cpus[name].append(cpu)
            peaks[name] = max(peaks[name], rss)
    spawn = statistics.median(walls["/bin/true (spawn cost)"])
    rows = []
    for name, _ in configs:
        w = sorted(walls[name])
        median = statistics.median(w)
        rows.append([name, "get user:1" if name.endswith("redis") else "select 1",
                     f"{median * 1e3:.2f}", f"{w[0] * 1e3:.2f}",
                     f"{w[int(len(w) * 0.9)] * 1e3:.2f}",
                     f"{(median - spawn) * 1e3:+.2f}",
                     f"{statistics.median(cpus[name]) * 1e3:.1f}",
                     f"{peaks[name] / MIB:.1f}"])
    table(["program", "stdin", "median ms", "min ms", "p90 ms", "over /bin/true",
           "CPU ms", "peak RSS MiB"],
          rows, right={2, 3, 4, 5, 6, 7})
    print("over /bin/true: median minus the median of /bin/true, what the program adds "
          "to starting a process")
    print("CPU ms: median user+system time (getrusage counts it in ticks, so it is coarse)")


# ---- memory -----------------------------------------------------------------

STREAM_WRITER = r"""
import os, sys
path, total = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
sent = 0
while sent < total:
    view = memoryview(data)[: total - sent]
    while view:
        n = os.write(1, view)
        view = view[n:]
        sent += n
"""

HUGE_WRITER = r"""
import os, sys
total = int(sys.argv[1])
head = b"SELECT a, b FROM t WHERE id IN ("
body = b"1234567, " * (1 << 17)
def put(b):
    view = memoryview(b)
    while view:
        view = view[os.write(1, view):]
put(head)
sent = len(head)
while sent + len(body) < total - 2:
    put(body)
    sent += len(body)
put(b"1" * (total - 2 - sent) + b")" + b"\0")
"""


def run_fed(tool_argv_, writer_argv, timeout):
    """Runs the tool with a generator process writing into its stdin."""
    writer = subprocess.Popen(writer_argv, stdout=subprocess.PIPE, env=ENV)
    try:
        result = run_timed(tool_argv_, writer.stdout, timeout=timeout)
    finally:
        writer.stdout.close()
        writer.wait()
    if writer.returncode != 0:
        raise RuntimeError(f"generator failed with status {writer.returncode}")
    return result


def memory(args):
    huge = args.huge_mib * MIB
    stream_bytes = int((10 if args.full else args.stream_gb) * 1e9)
    print("== memory: peak RSS of the tool, input through a pipe from a generator")
    rows = []
    for mode in ("mysql", "pgsql", "mssql"):
        t, peak, _ = run_fed(tool_argv(args, mode, []),
                          [sys.executable, "-c", HUGE_WRITER, str(huge)], args.timeout)
        rows.append([f"one {args.huge_mib:,} MiB record (IN list)", f"--mode={mode}",
                     f"{huge / t / 1e6:.0f}",
                     f"{peak / MIB:.1f}"])
    path, _ = gen_corpus.corpus_path("oltp", min(args.size, 200), args.seed, args.cache)
    for mode, extra in (("mysql", []), ("mysql", VERBOSE)):
        t, peak, _ = run_fed(tool_argv(args, mode, extra),
                          [sys.executable, "-c", STREAM_WRITER, path, str(stream_bytes)],
                          args.timeout)
        rows.append([f"{stream_bytes / 1e9:g} GB of oltp records", describe(mode, extra),
                     f"{stream_bytes / t / 1e6:.0f}", f"{peak / MIB:.1f}"])
    table(["input", "run", "MB/s", "peak RSS MiB"], rows, right={2, 3})


# ---- worst shapes -----------------------------------------------------------

def repeat_to(unit, size, head=b"", tail=b""):
    n = max(1, (size - len(head) - len(tail)) // len(unit))
    return head + unit * n + tail


def worst_shapes(size):
    """(name, record) pairs: shapes that stress one rule each, about `size`
    bytes long."""
    half = size // 2
    numbers = b",".join(str(i).encode() for i in range(1, size))[:size]
    numbers = numbers[:numbers.rfind(b",")]
    groups = b",".join(f"({2 * i + 1},{2 * i + 2})".encode() for i in range(size))[:size]
    groups = groups[:groups.rfind(b"),") + 1]
    nest = b"select a from t where x in ("
    depth = size // (len(nest) + 1)
    return [
        ("nested in (select", nest * depth + b"1" + b")" * depth),
        ("nested (select", b"select " + b"(select " * (size // 9) + b"1" + b")" * (size // 9)),
        ("select 1; x7,000", repeat_to(b"select 1;", size)),
        ("select 1; x65,000", b"select 1;" * 65000),
        ("; x65,000", b"select 1" + b";" * 65000),
        ("long IN list", b"select * from t where id in (" + numbers + b")"),
        ("IN list of strings", repeat_to(b"'abc',", size, b"select * from t where s in (", b"'z')")),
        ("distinct groups", b"insert into t values " + groups),
        ("identical groups", repeat_to(b"(1,2),", size, b"insert into t values ", b"(1,2)")),
        ("identical IN groups", repeat_to(b"(1,2),", size, b"select * from t where (a,b) in (",
                                          b"(1,2))")),
        ("long block comment", b"select /*" + b"x" * size + b"*/ 1"),
        ("many block comments", repeat_to(b"/* c */ ", size, b"select ", b"1")),
        ("many line comments", repeat_to(b"-- c\n", size, b"select ", b"1")),
        ("many # comments", repeat_to(b"# c\n", size, b"select ", b"1")),
        ("`a`.`b` names", repeat_to(b"`a`.`b`,", size, b"select ", b"`c` from t")),
        ('"a"."b" names', repeat_to(b'"a"."b",', size, b"select ", b'"c" from t')),
        ("[a].[b] names", repeat_to(b"[a].[b],", size, b"select ", b"[c] from t")),
        ("long string", b"select '" + b"x" * size + b"'"),
        ("string of escapes", repeat_to(b"\\'", size, b"select '", b"'")),
        ("string of doubled quotes", repeat_to(b"''", size, b"select 'a", b"'")),
        ("many tags (key='value')", repeat_to(b"k='v',", size, b"select 1 /*", b"z='v'*/")),
        ("many tags (key:value)", repeat_to(b"k:v,", size, b"/* ", b"z:v */ select 1")),
        ("deep parentheses", b"select " + b"(" * half + b"1" + b")" * half),
        ("deep ( without close", b"select " + b"(" * size),
        ("nested groups", b"select " + b"((1,2)," * (size // 7) + b"1" + b")" * (size // 7)),
        ("many numbers", repeat_to(b"1 ", size, b"select ")),
        ("many hex numbers", repeat_to(b"0x1f ", size, b"select ")),
        ("many words", repeat_to(b"a ", size, b"select ")),
        ("many operators", repeat_to(b"1+", size, b"select ", b"1")),
        ("OR chain", repeat_to(b"a=1 or ", size, b"select * from t where ", b"a=1")),
        ("CASE chain", repeat_to(b"case when a=1 then 2 else ", size, b"select ", b"3")),
        ("many ? and $n", repeat_to(b"?,$1,", size, b"select * from t where a in (", b"?)")),
        ("dollar quote", b"select $tag$" + b"x" * size + b"$tag$"),
        ("white space", b"select" + b" \t\n" * (size // 3) + b"1"),
    ]


# Column, table and WHERE expressions past one word of positions: what
# names a table an operator wants hidden, spelled out.
WIDE_76 = ("(?:[yz]z|archive_|history_|backup_)(?:\\d+)?.*"
           "(?:select|update|delete|insert|merge|upsert)\\s+(?:from|into|using)")
WIDE_250 = ("(?:[yz]z|[0-9a-f]{94}|(?:archive|history|backup|audit|staging|"
            "shadow|snapshot|replica)_\\w+|tmp_[0-9]{8})\\s*.*(?:select|update|"
            "delete|insert|merge|upsert|replace|returning|values)\\s+"
            "(?:from|into|using|join|where|table)")


def setting_shapes(size):
    """(name, options, record) triples: for each setting family, the record
    shape that makes it do the most work, about `size` bytes long. No
    expression here ever matches, so each is searched to its end."""
    stop = [f"zz{i}" for i in range(20)]
    prefixes = [f"pa{i}_" for i in range(20)]
    nested = b"select * from t where a in " + b"(select " * (size // 8)
    siblings = (b"select " + b"(select " * (size // 20) + b"zz"
                + b"), (select 1)" * (size // 20))
    return [
        ("select a a a ...", ["--digest-protect-regexp=.*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("select a a a ...", ["--digest-protect-regexp=^.*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("select a1 a1 ...", ["--digest-protect-regexp=^[a-z]+[0-9]+zz"],
         repeat_to(b"a1 ", size, b"select ")),
        ("select a a a ...", ["--digest-protect-regexp=\\b.*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("select 1a 1a ...", ["--digest-protect-regexp=\\b.*zz"],
         repeat_to(b"1a ", size, b"select ")),
        ("select a a a ...", ["--digest-protect-regexp=(?:^|x).*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("select a a a ...", ["--digest-protect-regexp=\\Qa\\E.*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("select a a a ...", ["--digest-protect-regexp=x?\\b.*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("select 1a 1a ...", ["--digest-protect-regexp=x??\\b.*?zz"],
         repeat_to(b"1a ", size, b"select ")),
        ("select a a a ...", ["--digest-protect-regexp=a*^.*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("select a a a ...", ["--digest-protect-regexp=(?:\\ba)+.*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("select a a a ...", ["--digest-protect-regexp=(?:a|)\\b.*zz"],
         repeat_to(b"a ", size, b"select ")),
        ("; ; ; ...", ["--digest-flag-triggers=zzzz", "--trigger-flags=both"],
         repeat_to(b"; ", size, b"select 1")),
        ("select a; x n", ["--digest-stopwords=" + ",".join(stop)],
         repeat_to(b"select a; ", size)),
        ("select pa pa ...", ["--digest-pfx-collapse=" + ",".join(prefixes)],
         repeat_to(b"pa ", size, b"select ")),
        ("in (select (select ...", ["--strip-columns-regexp=select.*zz"], nested),
        ("in (select (select ...", ["--strip-columns-regexp-select=select.*zz"], nested),
        ("in (select (select ...", ["--strip-columns-regexp=[s]elect.*zz"], nested),
        ("in (select (select ...", ["--strip-columns-regexp=(?:select|update).*zz"], nested),
        ("in (select (select ...", ["--strip-columns-regexp=(?i)\\bSELECT\\b.*zz"], nested),
        ("in (select (select ...", [], nested),
        ("select (select (select ...", [],
         b"select " + b"(select " * (size // 9) + b"1" + b")" * (size // 9)),
        ("insert into t set a=1; x n", ["--strip-columns-regexp-insert=.*zz"],
         repeat_to(b"insert into t set a=1; ", size)),
        ("update t set a=1, b=2, c=3 where x=1; x n",
         ["--strip-columns-regexp-update=.*zz"],
         repeat_to(b"update t set a=1, b=2, c=3 where x=1; ", size)),
        ("from (select * from ...", ["--collapse-tables-regexp-select=.*zz"],
         b"select * from " + b"(select * from " * (size // 15) + b"t"),
        ("where a in (select * from t where ...",
         ["--collapse-where-cond-regexp=.*zz"],
         b"select * from t where " + b"a in (select * from t where " * (size // 28)
         + b"a = 1"),
        # Outputs that hold every literal of the expression and never match
        # it: "zz" only at the end.
        ("in (select (select ... zz", ["--strip-columns-regexp=[yz]z.*select"],
         nested + b"zz"),
        ("select (select a, ... zz", ["--strip-columns-regexp-select=zz[0-9]select"],
         b"select " + b"(select a, " * (size // 11) + b"zz"),
        # The same with assertions, whose answer the bytes around them give.
        ("in (select (select ... zz", ["--strip-columns-regexp=\\bzz\\b.*select"],
         nested + b"zz"),
        ("in (select (select ... zz", ["--strip-columns-regexp=(?m)[yz]z.*select$"],
         nested + b"zz"),
        # The same with a character above ASCII next to "zz", bare or in a
        # quoted name.
        ("in (select (select ... \u00e9 zz", ["--strip-columns-regexp=[yz]z.*select"],
         nested + "\u00e9 zz".encode()),
        ("from (select * from ... `\u00e9` zz",
         ["--collapse-tables-regexp-select=[yz]z.*from"],
         b"select * from " + b"(select * from " * (size // 15) + "`\u00e9` zz".encode()),
        ("update t set a = (select ... zz",
         ["--strip-columns-regexp-update=(?i)ZZ.*(select|from)"],
         b"update t set a = " + b"(select " * (size // 8) + b"zz"),
        ("from (select * from ... zz", ["--collapse-tables-regexp-select=[yz]z.*from"],
         b"select * from " + b"(select * from " * (size // 15) + b"zz"),
        ("where a in (select * from t where ... zz",
         ["--collapse-where-cond-regexp=z{2}\\s*[a-z]+ in"],
         b"select * from t where " + b"a in (select * from t where " * (size // 28)
         + b"zz"),
        ("select * from a, b where x; ... zz",
         ["--collapse-tables-regexp-select=zz.*from"],
         repeat_to(b"select * from a, b where x; ", size) + b"zz"),
        # Sibling sub-queries: each level holds the levels below it in an
        # older sibling, then a newer one.
        ("select (select ... zz), (select 1) ...",
         ["--strip-columns-regexp=[yz]z.*select"], siblings),
        ("select (select ... zz), (select (select 1)) ...",
         ["--strip-columns-regexp=[yz]z.*select"],
         b"select " + b"(select " * (size // 30) + b"zz"
         + b"), (select (select 1))" * (size // 30)),
        ("select (select ... zz), (select 1) ...",
         ["--collapse-tables-regexp-select=\\bzz\\b.*qq"], siblings),
        # Expressions past one word of positions (76 and 250), an operator's
        # list of keywords spelled out, with and without word boundaries.
        ("in (select (select ... zz", ["--strip-columns-regexp=" + WIDE_76],
         nested + b"zz"),
        ("in (select (select ... zz",
         ["--strip-columns-regexp=\\b" + WIDE_250 + "\\b"], nested + b"zz"),
        ("select (select ... zz), (select 1) ...",
         ["--strip-columns-regexp=" + WIDE_250], siblings),
        ("select (select ... zz), (select (select 1)) ...",
         ["--strip-columns-regexp=\\b" + WIDE_76],
         b"select " + b"(select " * (size // 30) + b"zz"
         + b"), (select (select 1))" * (size // 30)),
        ("from (select * from ... zz",
         ["--collapse-tables-regexp-select=" + WIDE_250],
         b"select * from " + b"(select * from " * (size // 15) + b"zz"),
        ("where a in (select * from t where ... zz",
         ["--collapse-where-cond-regexp=\\b" + WIDE_76],
         b"select * from t where " + b"a in (select * from t where " * (size // 28)
         + b"zz"),
    ]


def settings(args, sizes=(16000, 64000)):
    """ms per record of each setting family's worst shape, in mysql mode."""
    runs = args.worst_runs
    extra = ["--max-digest-length=65000"]
    print(f"== setting families at --max-digest-length=65000, mysql mode: CPU ms per "
          f"record, least of {runs} runs of one record minus an empty record")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        one = os.path.join(work, "one")

        def cpu_of(argv, record):
            with open(one, "wb") as f:
                f.write(record)
            return repeat_runs(argv, one, runs, args.timeout)[1]

        shapes = {size: setting_shapes(size) for size in sizes}
        for i, (name, options, _) in enumerate(shapes[sizes[0]]):
            progress(f"{name} {' '.join(options)}")
            argv = tool_argv(args, "mysql", extra + options)
            base = cpu_of(argv, b"")
            shown = [o if "," not in o else
                     f"{o.split('=')[0]}=<{o.count(',') + 1} items>" for o in options]
            row = [name, " ".join(shown)]
            for size in sizes:
                record = shapes[size][i][2]
                row.append(f"{max(cpu_of(argv, record) - base, 0.0) * 1e3:.2f}")
            rows.append(row)
    table(["shape", "options"] + [f"{size // 1000} k" for size in sizes], rows,
          right=set(range(2, 2 + len(sizes))))


def repeat_runs(argv, path, runs, timeout):
    """The median wall seconds and the least CPU seconds of `runs` runs on
    the file `path`. Other load only ever adds CPU time (shared caches, a
    busy sibling core), so the least is the steadiest figure of the cost."""
    walls, cpus = [], []
    for _ in range(runs):
        with open(path, "rb") as f:
            wall, _, cpu = run_timed(argv, f, timeout=timeout)
        walls.append(wall)
        cpus.append(cpu)
    return statistics.median(walls), min(cpus)


def worst(args):
    size = args.worst_size
    runs = args.worst_runs
    batch = args.worst_batch
    modes = ("mysql", "pgsql", "mssql")
    extra = ["--max-digest-length=65000"]
    print(f"== worst shapes at --max-digest-length=65000: ms per record of about "
          f"{size:,} bytes")
    print(f"   once: one record per process, median wall time of {runs} runs minus that "
          f"of an empty record (start-up)")
    print(f"   in stream: {batch} copies in one process, least CPU time of {runs} runs "
          f"minus that of empty input, per record")
    print("   (a shape slower than 0.2 s a record gets 3 runs of 2 copies)")
    rows = []
    worst_seen = (-1.0, "", "")
    with tempfile.TemporaryDirectory() as work:
        one = os.path.join(work, "one")
        many = os.path.join(work, "many")

        def measure(argv, record):
            """(wall seconds of one record, CPU seconds per record in stream)."""
            with open(one, "wb") as f:
                f.write(record)
            with open(one, "rb") as f:
                first, _, _ = run_timed(argv, f, timeout=args.timeout)
            # A shape that takes a good part of a second is slow beyond doubt;
            # a few runs of a short stream measure it well enough.
            n, copies = (runs, batch) if first < 0.2 else (3, 2)
            with open(many, "wb") as f:
                f.write((record + b"\0") * copies)
            wall, _ = repeat_runs(argv, one, n, args.timeout)
            _, cpu = repeat_runs(argv, many, n, args.timeout)
            return wall, cpu, copies

        base = {m: measure(tool_argv(args, m, extra), b"") for m in modes}
        for name, record in worst_shapes(size):
            progress(name)
            row = [name, f"{len(record):,}"]
            for mode in modes:
                wall, cpu, copies = measure(tool_argv(args, mode, extra), record)
                once = max(wall - base[mode][0], 0.0)
                # Empty records cost nothing past start-up, whatever their count.
                streamed = max(cpu - base[mode][1], 0.0) / copies
                row += [f"{once * 1e3:.2f}", f"{streamed * 1e3:.2f}"]
                worst_seen = max(worst_seen, (streamed, name, mode))
            rows.append(row)
    header = ["shape", "bytes"]
    for mode in modes:
        header += [f"{mode} once", f"{mode} in stream"]
    table(header, rows)
    print(f"worst (in stream): {worst_seen[1]} in {worst_seen[2]} mode, "
          f"{worst_seen[0] * 1e3:.2f} ms per record")
    print()
    settings(args)


# ---- main -------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(
        description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--tool", help="the program to measure "
                        "(default: <build-dir>/tools/bc-query-id/bc-query-id)")
    parser.add_argument("--floor", help="default: <build-dir>/bench/bc_bench_floor")
    parser.add_argument("--lexer", help="default: <build-dir>/bench/bc_bench_lexer")
    parser.add_argument("--cache", help="corpus cache (default: <build-dir>/bench-corpora)")
    parser.add_argument("--size", type=float, default=200, help="MB per corpus (200)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--corpora", default=",".join(gen_corpus.KINDS),
                        help="comma-separated kinds (default: all)")
    parser.add_argument("--kernel", choices=("scalar", "avx2", "avx512"),
                        help="force this MD5 kernel (BCQUERYID_MD5_KERNEL); "
                        "default: the best the CPU has")
    parser.add_argument("--quick", action="store_true",
                        help="a smoke run: 2 MB corpora, 1 run, small samples and streams")
    parser.add_argument("--all", action="store_true", help="the table and every mode")
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--sample", type=int, default=100000,
                        help="records per callgrind sample (100,000)")
    parser.add_argument("--sample-mb", type=float, default=32,
                        help="at most this many MB per callgrind sample (32; 0: no cap), "
                        "so that samples of long records stay quick")
    parser.add_argument("--startup", action="store_true")
    parser.add_argument("--startup-runs", type=int, default=50)
    parser.add_argument("--memory", action="store_true")
    parser.add_argument("--stream-gb", type=float, default=2.0,
                        help="GB of ordinary records streamed by --memory (2)")
    parser.add_argument("--huge-mib", type=int, default=1024,
                        help="MiB of the single record of --memory (1024)")
    parser.add_argument("--full", action="store_true", help="--memory streams 10 GB")
    parser.add_argument("--worst", action="store_true")
    parser.add_argument("--settings", action="store_true")
    parser.add_argument("--worst-size", type=int, default=65000)
    parser.add_argument("--worst-runs", type=int, default=15)
    parser.add_argument("--worst-batch", type=int, default=50)
    parser.add_argument("--timeout", type=float, default=600,
                        help="seconds before one run counts as hung (600)")
    args = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    if args.kernel:
        ENV["BCQUERYID_MD5_KERNEL"] = args.kernel

    args.tool = args.tool or os.path.join(args.build_dir, "tools", "bc-query-id", "bc-query-id")
    args.floor = args.floor or os.path.join(args.build_dir, "bench", "bc_bench_floor")
    args.lexer = args.lexer or os.path.join(args.build_dir, "bench", "bc_bench_lexer")
    global RUSAGE
    RUSAGE = os.path.join(args.build_dir, "bench", "bc_bench_rusage")
    args.cache = args.cache or os.path.join(args.build_dir, "bench-corpora")
    args.corpora = [c for c in args.corpora.split(",") if c]
    for c in args.corpora:
        if c not in gen_corpus.KINDS:
            parser.error(f"unknown corpus {c!r} (kinds: {', '.join(gen_corpus.KINDS)})")
    if args.quick:
        args.size = min(args.size, 2)
        args.runs = 1
        args.sample = min(args.sample, 2000)
        args.startup_runs = min(args.startup_runs, 5)
        args.stream_gb = min(args.stream_gb, 0.05)
        args.huge_mib = min(args.huge_mib, 16)
        args.worst_runs = min(args.worst_runs, 3)
        args.worst_batch = min(args.worst_batch, 3)
    for program in (args.tool, args.floor, args.lexer, RUSAGE):
        if not os.access(program, os.X_OK):
            parser.error(f"{program} is not built (make bench builds it)")

    modes = [m for m in ("callgrind", "startup", "memory", "worst", "settings")
             if getattr(args, m)]
    if args.all or not modes:
        throughput(args)
    for m in ("callgrind", "startup", "memory", "worst", "settings"):
        if m == "settings" and (args.all or args.worst):
            continue  # --worst ends with it
        if args.all or getattr(args, m):
            print()
            globals()[m](args)


if __name__ == "__main__":
    main()
