#!/usr/bin/env python3
"""Regenerates the identifier snapshot and shows what moved.

    identifier_snapshot.py [--build-dir build] [--check] [--collect] [--show N]

The snapshot (testdata/snapshot/<option set>.snap, format in
identifier_snapshot.h) records the identifier, verb, digest and tags of every
input in the four modes under one option set per file. identifier_snapshot_test
replays it in `make test`.

Without options the inputs and option sets of the files stay as they are; the
results are recomputed with the built engine (bc_snapshot_update, built in
--build-dir), the files are rewritten and every record that moved is printed
with its input, options and both results, followed by a count per file. Commit
the rewritten files together with the change that moved them.

  --check     only print the differences; exit 1 if there are any
  --collect   gather the inputs afresh from their sources (hand-made records,
              examples/, the digest and record_loop fuzz corpora, the
              benchmark generators with a fixed seed) and take the option sets
              from OPTION_SETS below; use it to add inputs or option sets
  --show N    print at most N moved records (default 200), then only counts

Everything is deterministic: the sampling of the corpora and the generators
are seeded, and the corpus files are read in name order.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SNAPSHOT_DIR = os.path.join(HERE, "testdata", "snapshot")
MODES = ("mssql", "mysql", "pgsql", "redis")

HEADER = ("# Identifier snapshot: one input per 'in' line, its result in each "
          "mode below it.\n"
          "# Regenerate with tools/bc-query-id/tests/identifier_snapshot.py; "
          "see HACKING.md.")

# Name -> the tool's arguments. Every stripping and collapsing switch at
# always and at on-truncate, triggers, stop-words, prefixes, protect and
# column expressions, short and long length limits.
OPTION_SETS = {
    "defaults": [],
    "columns-always": ["--strip-select-columns=always",
                       "--strip-update-columns=always",
                       "--strip-insert-columns=always"],
    "collapse-always": ["--collapse-select-tables=always",
                        "--collapse-where-conditions=always",
                        "--truncate-multi-statements=always"],
    "case-tags-hex": ["--strip-case=always", "--digest-tags=both",
                      "--digest-hex-in-object-names=false"],
    "on-truncate": ["--max-digest-length=48",
                    "--strip-select-columns=on-truncate",
                    "--strip-update-columns=on-truncate",
                    "--collapse-select-tables=on-truncate",
                    "--collapse-where-conditions=on-truncate"],
    "triggers": ["--digest-flag-triggers=FROM  users,where id,zzzz",
                 "--trigger-flags=both"],
    "triggers-unmatched": ["--digest-flag-triggers=no such text",
                           "--trigger-flags=collapse-tables"],
    "stopwords": ["--digest-stopwords=where,limit,values"],
    "prefixes": ["--digest-pfx-collapse=tmp_,ord,user_",
                 "--collapse-select-tables=always"],
    "expressions": ["--digest-protect-regexp=(?i)status|[a-z]+_v\\d",
                    "--strip-columns-regexp=order",
                    "--strip-columns-regexp-select=(?i)from\\s+users",
                    "--collapse-tables-regexp-select=join",
                    "--collapse-where-cond-regexp=(?i)\\bin\\s*\\("],
    "short-limit": ["--max-digest-length=16"],
    "long-limit": ["--max-digest-length=65000"],
}

# Records written by hand: every dialect's quoting and literals, comments
# and tags, lists, sub-queries, statements, awkward bytes.
HAND = [
    # The worked examples.
    b"SELECT * FROM users WHERE id = 42",
    b"select abcdefghij from t",
    b"select 1 from t where a = 2",
    b"select * from tmp_x join y on tmp_x.a = y.a",
    b"select a -- note\nfrom t where x = 1",
    b"SELECT a  FROM  users\tWHERE id = 7",
    b"select [x\nabcdefabcdefabcd\tdrop] from t",
    b"GET user:1234",
    b"[Users]", b"select * from [Order Details]", b"select * from [tbl_123]",
    b"select * from [deadbeef12]", b"select * from [table_ab12cd]",
    b"select [t1], [a1], [ab1], [bad1], [user_abc1] from [x1y2]",
    b"select * from [events_2021_01] join [1_2] on [x_cafe] = [x_cafe1]",
    b"select * from [Tmp_Sessions], [TEMP_2021_x], [db.tmp_x], [tmp_], [mytmp_x]",
    b"select * from [Sales2021]",
    b"select * from [abc",
    # MySQL.
    b"select \"a\", `B1` # c",
    b"SELECT `Users`.`Id`, \"x\" FROM `db`.`users_2021` WHERE name = 'O''Brien'",
    b"select n'abc', _utf8'abc', b'0101', x'1F', 0x1F, 1e10, -3.5, .5",
    b"insert into t (a, b, c) values (1, 'x', null), (2, 'y', NULL), (3, 'z', 4)",
    b"INSERT IGNORE INTO t VALUES (1,2) ON DUPLICATE KEY UPDATE a = VALUES(a)",
    b"replace into t set a = 1, b = 'q'",
    b"select * from t where a in (1, 2, 3) and b in ('a','b') limit 10 offset 5",
    b"select field(a, 1, 2, 3) from t",
    b"select 'it\\'s', \"quote\"\"d\" from t where x = 'a' 'b'",
    b"/*!40101 SET NAMES utf8 */",
    b"select /* app:web,route:/x */ 1",
    b"select 1 /*controller='users',action='show',framework='rails'*/",
    b"select * from t1; select * from t2; delete from t3 where id = 9",
    b"select * from t where id in (select id from u where v = 1)",
    b"select (select max(a) from b) as m, c from d where e = (select 1)",
    b"update users set name = 'x', email = 'y' where id = 5",
    b"UPDATE `t` SET `a`=`a`+1 WHERE `id` IN (1,2,3)",
    b"delete from sessions where expires_at < now() - interval 1 day",
    b"select case when a = 1 then 'x' when a = 2 then 'y' else 'z' end from t",
    b"SELECT CASE a WHEN 1 THEN (CASE b WHEN 2 THEN 3 END) END FROM t",
    b"select a.b, c.d from a join c on a.id = c.a_id left join e using (f) "
    b"where a.x = 1 and (c.y > 2 or c.z is null) order by 1 desc",
    b"select * from users u, orders o, tmp_items ti where u.id = o.user_id",
    b"call proc(1, 'a', @v)",
    b"show tables", b"set autocommit = 0", b"begin", b"commit", b"rollback",
    b"   \t\n", b";", b";;; ;", b"(", b")", b"'unterminated", b"/* open",
    b"-- only a comment", b"select 1 -- trailing", b"#", b"select $1",
    # PostgreSQL.
    b"select \"a\", $1, $$x$$",
    b"SELECT * FROM \"Users\" WHERE id = $1 AND tags @> ARRAY['a','b']::text[]",
    b"select e'\\n', $tag$body$tag$, '{1,2}'::int[], array[1,2,3] from t",
    b"insert into t (a) values ($1), ($2) returning id",
    b"select * from t where a = any($1) and b::date > now() - '1 day'::interval",
    # SQL Server.
    b"select \"a\", [B1] --c",
    b"SELECT TOP (10) [u].[Id] FROM [dbo].[Users] AS [u] WHERE [u].[Name] = N'x' "
    b"AND @p1 = 3",
    b"exec sp_executesql N'select 1 where a = @p', N'@p int', @p = 5",
    b"select * from [dbo].[tmp_Orders_20210101] with (nolock)",
    # Redis.
    b"SET session:abc123 somevalue EX 3600",
    b"HGETALL user:42:profile", b"MGET a:1 b:2 c:3", b"ZADD board 12.5 player:9",
    b"EVAL \"return 1\" 0", b"AUTH secret", b"CLIENT SETNAME web-1", b"PING",
    b"unknowncommand with args", b"\"quoted\" 'args' here",
    # Awkward bytes: NUL inside a record cannot occur with the NUL separator,
    # but can with another one, and the engine must take any byte.
    b"select 1\x00select 2", b"\x00select 1", b"select '\x00' from t\x00",
    b"select \xff\xfe from t where a = '\xc3\x28'",
    b"select na\xc3\xafve, 'Z\xc3\xbcrich', '\xe6\x9d\xb1\xe4\xba\xac' from t",
    b"select\x01a\x02 from\x7f t\x1b[0m", b"select\xa0a\xa0from\xa0t",
    b"select [a\tb], `c\nd`, \"e\rf\" from t",
    b"select 1 /* app=web\tx */",
    b"SELECT * FROM T WHERE A = 1\r\nAND B = 2\r\n",
]


def read_corpus(name):
    path = os.path.join(ROOT, "fuzz", "corpus", name)
    if not os.path.isdir(path):
        return []
    out = []
    for entry in sorted(os.listdir(path)):
        with open(os.path.join(path, entry), "rb") as f:
            out.append(f.read())
    return out


def corpus_records():
    records = []
    for data in read_corpus("digest"):
        if len(data) > 8:
            records.append(data[8:])
    for data in read_corpus("record_loop"):
        if len(data) > 6:
            sep = data[0:1]
            records.extend(r for r in data[6:].split(sep) if r)
    return records


def bench_records(count_per_kind, seed=7):
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    import gen_corpus  # noqa: E402
    records = []
    for kind in gen_corpus.KINDS:
        g = gen_corpus.Gen(f"snapshot:{kind}:{seed}")
        make = gen_corpus.MAKERS[kind]
        records.extend(make(g).encode() for _ in range(count_per_kind))
    return records


def example_records():
    ex = os.path.join(ROOT, "examples")
    records = []
    for name, sep in (("queries.txt", b"\n"), ("queries.nul", b"\0"),
                      ("log.tsv", b"\n"), ("redis.txt", b"\n")):
        with open(os.path.join(ex, name), "rb") as f:
            records.extend(r for r in f.read().split(sep) if r)
    return records


def collect_inputs():
    """Option set name -> list of inputs (bytes)."""
    base = HAND + example_records()
    pool = [r for r in corpus_records() + bench_records(12) if len(r) <= 400]
    long_ones = [r for r in bench_records(40, seed=11) if 2100 <= len(r)][:6]
    long_ones.append(b"select " + b", ".join(b"col%d" % i for i in range(600)) +
                     b" from t where a = 1")
    sets = {}
    for name in OPTION_SETS:
        rng = random.Random("snapshot:" + name)
        chosen = rng.sample(pool, min(40, len(pool)))
        inputs = base + chosen
        if name in ("defaults", "long-limit", "on-truncate"):
            inputs = inputs + long_ones
        seen = set()
        sets[name] = [r for r in inputs if r and not (r in seen or seen.add(r))]
    return sets


# --- Snapshot files ---------------------------------------------------------

def escape(data):
    out = []
    for b in data:
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == "\t":
            out.append("\\t")
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif b < 0x20 or b >= 0x7F:
            out.append("\\x%02x" % b)
        else:
            out.append(c)
    return "".join(out)


def read_file(path):
    """(options line, [(input text, {mode: result text})]) in escaped form."""
    options = "options"
    entries = []
    with open(path, "r", encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            kind, _, rest = line.partition("\t")
            if kind == "options":
                options = line
            elif kind == "in":
                entries.append((rest, {}))
            elif kind in MODES:
                entries[-1][1][kind] = rest
    return options, entries


def write_inputs(path, args, inputs):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(HEADER + "\n")
        f.write("\t".join(["options"] + [escape(a.encode()) for a in args]) + "\n")
        for data in inputs:
            f.write("in\t" + escape(data) + "\n")


def show_result(text):
    fields = text.split("\t")
    if fields[0] == "error":
        return "error " + fields[1]
    return '%s verb "%s" digest "%s" tags "%s"' % tuple(
        (fields + ["", "", "", ""])[:4])


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--collect", action="store_true")
    parser.add_argument("--show", type=int, default=200)
    args = parser.parse_args()

    tool = os.path.join(args.build_dir, "tools", "bc-query-id",
                        "bc_snapshot_update")
    if not os.access(tool, os.X_OK):
        sys.exit("%s not built: cmake --build %s --target bc_snapshot_update"
                 % (tool, args.build_dir))

    with tempfile.TemporaryDirectory() as scratch:
        if args.collect:
            for name, inputs in collect_inputs().items():
                write_inputs(os.path.join(scratch, name + ".snap"),
                             OPTION_SETS[name], inputs)
        else:
            for name in sorted(os.listdir(SNAPSHOT_DIR)):
                if name.endswith(".snap"):
                    shutil.copy(os.path.join(SNAPSHOT_DIR, name), scratch)
        names = sorted(n for n in os.listdir(scratch) if n.endswith(".snap"))
        subprocess.run([tool] + [os.path.join(scratch, n) for n in names],
                       check=True, env=dict(os.environ,
                                            AWS_EC2_METADATA_DISABLED="true"))

        shown = 0
        total_ids = total_any = total_records = 0
        old_names = {n for n in os.listdir(SNAPSHOT_DIR) if n.endswith(".snap")}
        for name in names:
            new_options, new_entries = read_file(os.path.join(scratch, name))
            old_options, old_entries = ((None, []) if name not in old_names else
                                        read_file(os.path.join(SNAPSHOT_DIR, name)))
            old = {}
            for text, results in old_entries:
                old.setdefault(text, results)
            ids = anything = added = 0
            for text, results in new_entries:
                if text not in old:
                    added += 1
                    continue
                for mode in MODES:
                    before, after = old[text].get(mode, ""), results.get(mode, "")
                    total_records += 1
                    if before == after:
                        continue
                    anything += 1
                    if before.split("\t")[0] != after.split("\t")[0]:
                        ids += 1
                    if shown < args.show:
                        shown += 1
                        options = new_options.partition("\t")[2]
                        print("%s  %s\n  options: %s\n  input:   %s\n"
                              "  before:  %s\n  after:   %s\n" % (
                                  name, mode, options.replace("\t", " "),
                                  text, show_result(before), show_result(after)))
            new_texts = {t for t, _ in new_entries}
            removed = sum(1 for t, _ in old_entries if t not in new_texts)
            if old_options is not None and old_options != new_options:
                print("%s: options changed\n  before: %s\n  after:  %s" % (
                    name, old_options, new_options))
            print("%-26s %4d inputs, %4d records changed, %4d identifiers "
                  "changed, %d inputs added, %d removed" % (
                      name, len(new_entries), anything, ids, added, removed))
            total_ids += ids
            total_any += anything
        for name in sorted(old_names - set(names)):
            print("%s: option set removed" % name)
        print("total: %d of %d compared records changed, %d identifiers changed"
              % (total_any, total_records, total_ids))

        changed = total_any > 0 or set(names) != old_names or any(
            open(os.path.join(scratch, n), "rb").read() !=
            open(os.path.join(SNAPSHOT_DIR, n), "rb").read()
            for n in names if n in old_names)
        if args.check:
            sys.exit(1 if changed else 0)
        for name in old_names - set(names):
            os.remove(os.path.join(SNAPSHOT_DIR, name))
        for name in names:
            shutil.copy(os.path.join(scratch, name), SNAPSHOT_DIR)


if __name__ == "__main__":
    main()
