"""Drives the program started by long_path.sh on 127.0.0.1:80: times a request of 30,000 path
parts while another client asks for a small file, then reads the server's memory before and
after 1,000 spellings of one file name with trailing dots.

    python3 long_path.py SERVER_PID
"""
import os
import socket
import statistics
import sys
import threading
import time

from hostile_clients import read_head

HOST, PORT = "127.0.0.1", 80


def process_tree(pid):
    """The pid and all its descendants (wine starts the program as a child process)."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def memory_kib(pid):
    """(resident, private) KiB of the tree's program process: the one with the most resident memory."""
    best = (0, 0)
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                fields = dict(line.split()[:2] for line in f if line.split()[0].endswith(":"))
        except OSError:
            continue
        rss = int(fields.get("Rss:", 0))
        private = int(fields.get("Private_Clean:", 0)) + int(fields.get("Private_Dirty:", 0))
        best = max(best, (rss, private))
    return best


def get(path, timeout=120.0):
    """Status of GET path and the seconds until the whole answer head arrived."""
    started = time.perf_counter()
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode("latin-1"))
        data = read_head(s)
        elapsed = time.perf_counter() - started
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    return status, elapsed


def long_path_round(long_path):
    other = {}

    def meanwhile():
        time.sleep(0.002)  # just after the long request is on its way
        other["answer"] = get("/static/store.js")

    t = threading.Thread(target=meanwhile)
    t.start()
    status, seconds = get(long_path)
    t.join()
    return status, seconds, other["answer"]


def main():
    server = int(sys.argv[1])
    parts = int(os.environ.get("PARTS", "30000"))
    long_path = "/static/" + "a/" * parts + "store.js"
    print(f"long path: {len(long_path)} bytes, {parts + 2} parts")
    get("/static/store.js")  # warm
    rounds = [long_path_round(long_path) for _ in range(5)]
    for status, seconds, (other_status, other_seconds) in rounds:
        print(f"  long path {status} in {seconds * 1000:.1f} ms; another client meanwhile {other_status} "
              f"in {other_seconds * 1000:.1f} ms")
    print(f"  median: long path {statistics.median(r[1] for r in rounds) * 1000:.1f} ms, another client "
          f"{statistics.median(r[2][1] for r in rounds) * 1000:.1f} ms")

    spellings = int(os.environ.get("SPELLINGS", "1000"))
    length = int(os.environ.get("SPELLING_LENGTH", "15000"))
    rss, private = memory_kib(server)
    print(f"memory before {spellings} trailing-dot spellings: resident {rss / 1024:.1f} MiB, private {private / 1024:.1f} MiB")
    statuses = {}
    for i in range(spellings):
        status, _ = get("/static/store.js" + "." * (length - 16 - (i % 1000)) + "%20" * (i // 1000))
        statuses[status] = statuses.get(status, 0) + 1
    rss, private = memory_kib(server)
    print(f"memory after: resident {rss / 1024:.1f} MiB, private {private / 1024:.1f} MiB; answers {statuses}")


if __name__ == "__main__":
    main()
