#!/usr/bin/env python3
"""Writes a synthetic query log for whole-process benchmarks.

Usage: gen_queries.py COUNT [sql|redis] > log

Records are NUL-separated. The SQL mix is what a busy OLTP service logs:
short point queries, IN lists, multi-row INSERTs, UPDATEs with comments and
tags, and long ORM-generated SELECTs with joins.
"""
import random
import sys

def sql_record(rng):
    n = rng.randrange(1, 1 << 30)
    kind = rng.randrange(10)
    if kind < 4:
        return f"SELECT id, name, email FROM users WHERE id = {n}"
    if kind < 5:
        ids = ", ".join(str(rng.randrange(1 << 20)) for _ in range(rng.randrange(1, 40)))
        return f"select * from orders_{n % 64} where customer_id in ({ids}) and status = 'open'"
    if kind < 6:
        rows = ", ".join(f"({rng.randrange(1000)}, 'item-{rng.randrange(1 << 16)}', {rng.random():.4f})"
                         for _ in range(rng.randrange(1, 20)))
        return f"INSERT INTO order_items (order_id, sku, price) VALUES {rows}"
    if kind < 8:
        return (f"/* app=billing env=prod request_id={n:x} */ UPDATE accounts SET balance = balance - {n % 500}, "
                f"updated_at = '2026-12-15 06:{n % 60:02d}:00' WHERE id = {n} AND version = {n % 7}")
    cols = ", ".join(f"t{i}.col_{i} AS c{i}" for i in range(rng.randrange(10, 40)))
    joins = " ".join(f"LEFT OUTER JOIN table_{i} t{i} ON t{i}.parent_id = t0.id" for i in range(1, rng.randrange(2, 8)))
    return (f"SELECT {cols} FROM table_0 t0 {joins} WHERE t0.tenant_id = {n % 1000} "
            f"AND t0.created_at > '2026-01-01' ORDER BY t0.id DESC LIMIT 50")

def redis_record(rng):
    n = rng.randrange(1, 1 << 30)
    return rng.choice([
        f"GET user:{n}",
        f"SET session:{n:x} {n} EX 3600",
        f"HMSET user:{n} name alice age {n % 90} city paris",
        f"ZADD leaderboard {n % 10000} player:{n}",
        f"DEL cache:{n} cache:{n + 1} cache:{n + 2}",
        f"EXPIRE session:{n:x} 600",
    ])

def main():
    count = int(sys.argv[1])
    kind = sys.argv[2] if len(sys.argv) > 2 else "sql"
    rng = random.Random(20261215)
    make = sql_record if kind == "sql" else redis_record
    out = sys.stdout.buffer
    for _ in range(count):
        out.write(make(rng).encode())
        out.write(b"\0")

main()
