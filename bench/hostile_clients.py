#!/usr/bin/env python3
"""Hostile clients against a running store server on 127.0.0.1:80 (run by hostile_clients.sh
inside a private network namespace). Each attack is bounded in connections, bytes and time.

    hostile_clients.py SERVER_PID [attack ...]
        attacks: frames boundary smuggle stalled endless_chunk declared_length connections header_fields
"""
import os
import re
import resource
import socket
import struct
import sys
import threading
import time

PORT = 80


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def connect():
    s = socket.create_connection(("127.0.0.1", PORT))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_head(s):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = s.recv(4096)
        if not piece:
            break
        data += piece
    return data


def read_all(s, timeout):
    s.settimeout(timeout)
    data = b""
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                return data, True
            data += piece
    except socket.timeout:
        return data, False


def home_wait(timeout=180):
    """Seconds that a GET / waits for its answer's head."""
    start = time.monotonic()
    s = connect()
    s.settimeout(timeout)
    s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
    s.recv(1)
    waited = time.monotonic() - start
    s.close()
    return waited


def settle(pid, seconds=1.0):
    time.sleep(seconds)
    return rss_mib(pid)


def frames(pid):
    before = settle(pid, 0.5)
    sockets = []
    declared = 10 * 1024 * 1024 - 1
    header = b"\x81\xff" + struct.pack(">Q", declared) + b"\x12\x34\x56\x78"
    for _ in range(100):
        s = connect()
        s.sendall(b"GET /item/tea01/chat HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                  b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  b"Sec-WebSocket-Version: 13\r\n\r\n")
        read_head(s)
        s.sendall(header)
        sockets.append(s)
    after = settle(pid, 2.0)
    print(f"frames: 100 connections x 14-byte header declaring {declared} bytes: "
          f"RSS {before:.1f} MiB -> {after:.1f} MiB")
    for s in sockets:
        s.close()


def boundary(pid, boundary_length, body_mib):
    bnd = b"-" * boundary_length
    body_size = body_mib * 1024 * 1024
    # Near misses of the delimiter, over and over: runs of dashes one short of it.
    run = b"\r\n" + b"-" * (boundary_length + 1) + b"x"
    head = (b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary="
            + bnd + b"\r\nContent-Length: " + str(body_size).encode() + b"\r\n\r\n")
    attacker = connect()
    attacker.sendall(head)
    block = (run * (1024 * 1024 // len(run) + 1))[: 1024 * 1024]
    for _ in range(body_mib):
        attacker.sendall(block)
    sent = time.monotonic()
    # Other visitors meanwhile: one GET / after another until the attacker has its answer.
    waits = []
    answer = {}

    def attacker_answer():
        answer["reply"], _ = read_all(attacker, 300)
        answer["after"] = time.monotonic() - sent

    reader = threading.Thread(target=attacker_answer)
    reader.start()
    while reader.is_alive():
        waits.append(home_wait())
        time.sleep(0.05)
    reader.join()
    attacker.close()
    status = answer["reply"].split(b"\r\n", 1)[0].decode(errors="replace")
    print(f"boundary of {boundary_length} dashes, {body_mib} MiB of near misses: answered '{status}' "
          f"{answer['after']:.2f} s after the last byte was sent; {len(waits)} GET / meanwhile, "
          f"the longest waited {max(waits):.2f} s")


def smuggle(pid):
    hidden = b"GET /skelvo/license.txt HTTP/1.1\r\nHost: localhost\r\n\r\n"
    for coding in (b"chunked, gzip", b"gzip", b"xchunked", b"identity"):
        s = connect()
        extra = b"Content-Length: %d\r\n" % len(hidden) if coding == b"identity" else b""
        s.sendall(b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: " + coding + b"\r\n"
                  + extra + b"\r\n" + hidden)
        reply, closed = read_all(s, 2)
        s.close()
        statuses = [m.decode() for m in re.findall(rb"HTTP/1\.1 \d\d\d [^\r]*", reply)]
        print(f"smuggle, Transfer-Encoding: {coding.decode()}{' + Content-Length' if extra else ''}: "
              f"answers {statuses}, connection {'closed' if closed else 'left open'}")


def stalled(pid, wait_seconds):
    before = settle(pid, 0.5)
    declared = 100 * 1024 * 1024
    sent_size = 90 * 1024 * 1024
    block = b"a" * (1024 * 1024)
    sockets, outcomes = [], []
    for _ in range(5):
        s = connect()
        s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: %d\r\n\r\n" % declared)
        try:
            for _ in range(sent_size // len(block)):
                s.sendall(block)
            outcomes.append("sent")
        except OSError:
            outcomes.append("cut off")
        sockets.append(s)
    held = settle(pid, 2.0)
    answers = []
    for s in sockets:
        reply, closed = read_all(s, 0.2)
        answers.append((reply.split(b"\r\n", 1)[0].decode() or "-") + (" closed" if closed else ""))
    print(f"stalled: 5 x 90 MiB of a declared 100 MiB body: RSS {before:.1f} MiB -> {held:.1f} MiB; "
          f"sending {outcomes}; answers {answers}")
    deadline = time.monotonic() + wait_seconds
    open_count = len(sockets)
    while time.monotonic() < deadline and open_count:
        open_count = 0
        for s in sockets:
            _, closed = read_all(s, 0.1)
            open_count += not closed
        time.sleep(1)
    print(f"stalled: after {wait_seconds} s more, {open_count} of them still open, RSS {rss_mib(pid):.1f} MiB")
    for s in sockets:
        s.close()


def memory_mib(pid):
    """Resident memory and address space of the server, in MiB."""
    figures = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmSize"):
                figures[key] = int(value.split()[0]) / 1024
    return figures.get("VmRSS", 0.0), figures.get("VmSize", 0.0)


def memory_text(pid):
    rss, size = memory_mib(pid)
    return f"RSS {rss:.0f} MiB, address space {size:.0f} MiB"


def connect_from(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.connect(("127.0.0.1", PORT))
    return s


def is_closed(s, timeout=0.05):
    _, closed = read_all(s, timeout)
    return closed


def endless_chunk(pid):
    """Endless bytes where a chunk extension, a chunk size or a trailer belongs."""
    for what, start, filler in ((b"chunk extension", b"1;a=", b"a"), (b"chunk size", b"1", b"0"),
                                (b"trailer", b"1\r\na\r\n0\r\nX-Trailer: ", b"a")):
        before = memory_text(pid)
        s = connect()
        s.sendall(b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" + start)
        block = filler * (1024 * 1024)
        sent, start_time = 0, time.monotonic()
        try:
            while time.monotonic() - start_time < 5 and sent < 2048 * len(block):
                s.sendall(block)
                sent += len(block)
        except OSError:
            pass
        during = memory_text(pid)
        reply, closed = read_all(s, 1)
        s.close()
        status = reply.split(b"\r\n", 1)[0].decode(errors="replace") or "-"
        print(f"endless {what.decode()}: {sent / 2**20:.0f} MiB sent before the server stopped taking them; "
              f"answer '{status}', connection {'closed' if closed else 'left open'}; {before} -> {during}")


def declared_length(pid):
    """Connections declaring a body of nearly 100 MiB and sending one byte of it."""
    before = memory_text(pid)
    sockets = []
    for _ in range(40):
        s = connect()
        s.sendall(b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nContent-Length: 104857599\r\n\r\na")
        sockets.append(s)
    time.sleep(1)
    print(f"declared length: 40 x 104,857,599 bytes declared, 1 sent: {before} -> {memory_text(pid)}")
    for s in sockets:
        s.close()


def connections(pid, wait_seconds):
    """Idle connections from one address, then unfinished heads and kept-alive connections left
    waiting: how many stay open, and whether a visitor from another address is answered."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    attempted = min(3000, hard - 200)
    before = memory_text(pid)
    idle = []
    for _ in range(attempted):
        try:
            idle.append(connect_from("127.0.0.1"))
        except OSError:
            break
    time.sleep(1)
    open_count = sum(not is_closed(s, 0.001) for s in idle)
    other = connect_from("127.0.0.2")
    other.settimeout(10)
    other.sendall(b"GET /bottom_text HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
    answer, _ = read_all(other, 10)
    other.close()
    status = answer.split(b"\r\n", 1)[0].decode(errors="replace") or "-"
    print(f"connections: {len(idle)} idle from one address, {open_count} kept open; another address answered "
          f"'{status}'; {before} -> {memory_text(pid)}")
    for s in idle:
        s.close()
    time.sleep(1)

    unfinished, kept_alive = [], []
    for _ in range(200):
        s = connect_from("127.0.0.3")
        s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Filler: " + b"a" * 60000)
        unfinished.append(s)
    for _ in range(200):
        s = connect_from("127.0.0.4")
        s.sendall(b"GET /bottom_text HTTP/1.1\r\nHost: localhost\r\n\r\n")
        read_head(s)
        kept_alive.append(s)
    held = memory_text(pid)
    start = time.monotonic()
    closed_at = {"unfinished heads": None, "kept-alive connections": None}
    while time.monotonic() - start < wait_seconds and None in closed_at.values():
        for name, group in (("unfinished heads", unfinished), ("kept-alive connections", kept_alive)):
            if closed_at[name] is None and all(is_closed(s, 0.001) for s in group):
                closed_at[name] = time.monotonic() - start
        time.sleep(1)
    times = ", ".join(f"{name} {'closed after %.0f s' % t if t is not None else 'open after %d s' % wait_seconds}"
                      for name, t in closed_at.items())
    print(f"connections: 200 unfinished heads of 60,000 bytes and 200 kept alive: {held}; {times}")
    for s in unfinished + kept_alive:
        s.close()


def header_fields(pid):
    """Heads of empty fields, then heads of as many fields as are allowed, each followed by a body
    of which one byte comes."""
    head = b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n" + b"a:\r\n" * 16000 + b"\r\n"
    heads_of_fields(pid, "16,000 empty fields", head)
    head = (b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n"
            + b"".join(b"f%d: %s\r\n" % (i, b"v" * 640) for i in range(97)) + b"\r\n")
    heads_of_fields(pid, "97 fields of 640 bytes", head)


def heads_of_fields(pid, what, head):
    before = memory_text(pid)
    sockets, answers = [], {}
    for i in range(500):
        s = connect_from("127.0.0.%d" % (5 + i // 400))
        s.sendall(head + b"a")
        sockets.append(s)
    time.sleep(1)
    during = memory_text(pid)
    for s in sockets:
        reply, _ = read_all(s, 0.01)
        status = reply.split(b"\r\n", 1)[0].decode(errors="replace") or "-"
        answers[status] = answers.get(status, 0) + 1
        s.close()
    print(f"header fields: 500 heads of {what} ({len(head) * 500 / 2**20:.0f} MiB sent): "
          f"{before} -> {during}; answers {answers}")


def main():
    pid = int(sys.argv[1])
    attacks = sys.argv[2:] or ["frames", "boundary", "smuggle", "stalled", "endless_chunk", "declared_length",
                               "header_fields", "connections"]
    print(f"server RSS at start {rss_mib(pid):.1f} MiB")
    for attack in attacks:
        if attack == "frames":
            frames(pid)
        elif attack == "boundary":
            boundary(pid, 60000, 99)
            boundary(pid, 70, 99)
        elif attack == "smuggle":
            smuggle(pid)
        elif attack == "stalled":
            stalled(pid, int(os.environ.get("STALL_WAIT", "70")))
        elif attack == "endless_chunk":
            endless_chunk(pid)
        elif attack == "declared_length":
            declared_length(pid)
        elif attack == "connections":
            connections(pid, int(os.environ.get("IDLE_WAIT", "70")))
        elif attack == "header_fields":
            header_fields(pid)


if __name__ == "__main__":
    main()
