#!/usr/bin/env python3
"""Hostile clients against a running store server on 127.0.0.1:80 (run by hostile_clients.sh
inside a private network namespace). Each attack is bounded in connections, bytes and time.

    hostile_clients.py SERVER_PID [attack ...]   attacks: frames boundary smuggle stalled
"""
import os
import re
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


def main():
    pid = int(sys.argv[1])
    attacks = sys.argv[2:] or ["frames", "boundary", "smuggle", "stalled"]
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


if __name__ == "__main__":
    main()
