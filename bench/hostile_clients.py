#!/usr/bin/env python3
"""Hostile clients against a running store server on 127.0.0.1:80 (run by hostile_clients.sh
inside a private network namespace). Each attack is bounded in connections, bytes and time.

    hostile_clients.py SERVER_PID [attack ...]
        attacks: frames boundary smuggle stalled endless_chunk declared_length connections header_fields
                 guesses ws_unfinished ws_trickle log_flood body_share slow_bodies descriptors
                 ws_budget paced_messages unread_visitor
"""
import json
import os
import re
import resource
import socket
import struct
import sys
import threading
import time

PORT = 80
AGENT_PASSWORD = "bench"  # written into the copied store by hostile_clients.sh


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


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_bytes():
    folder = os.path.join(os.environ.get("WORK", "."), "商店配置", "logs")
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)) if os.path.isdir(folder) else 0


def ws_open(path, address=None):
    s = connect_from(address) if address else connect()
    s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              b"Sec-WebSocket-Version: 13\r\n\r\n")
    read_head(s)
    return s


def ws_head(length, opcode=1):
    """A masked frame head with the zero mask, so the payload goes as it is."""
    if length < 126:
        return bytes([0x80 | opcode, 0x80 | length]) + b"\0" * 4
    return bytes([0x80 | opcode, 0xFF]) + struct.pack(">Q", length) + b"\0" * 4


def ws_text(payload):
    return ws_head(len(payload)) + payload


# Measured on the development machine (before the WebSocket, login and log bounds -> after):
#   guesses        405 answers in 40 s -> 10
#   ws_unfinished  RSS 10 -> 511 MiB, none closed -> RSS 7 -> 139 MiB, 36 of 50 closed with 1013;
#                  with an address's share of 12 MiB: RSS 18 -> 25 MiB, 49 of 50 closed
#   ws_trickle     6,449 ns CPU per byte (bulk 4.8 ns) -> 1,348 ns (bulk 1.0 ns); CPU 24% -> 8%;
#                  pausing only once a payload trickles: 113 -> 162 ns per byte, CPU 7% both
#   log_flood      page views of 60,000-byte ids: log +222 MiB in 10 s -> +0 MiB (404, no record);
#                  1 MiB chat messages to an agent: +5 MiB in 10 s after (10 MiB a minute per address)
def guesses(pid, sockets_count=200, seconds=40):
    urllib_get = connect()
    urllib_get.sendall(b"GET /support/0_template HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
    read_all(urllib_get, 2)
    urllib_get.close()
    guess = ws_text(b'{"type": "first_connect", "password": "guess"}')
    sockets = [ws_open("/support/0_template/qa") for _ in range(sockets_count)]
    answers = [0]
    deadline = time.monotonic() + seconds

    def guesser(s):
        s.settimeout(1)
        s.sendall(guess)
        while time.monotonic() < deadline:
            try:
                data = s.recv(4096)
            except socket.timeout:
                continue
            if not data:
                return
            answers[0] += data.count(b"password_status")
            s.sendall(guess)

    threads = [threading.Thread(target=guesser, args=(s,)) for s in sockets]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"guesses: {sockets_count} agent sockets of one address guessing for {seconds} s: {answers[0]} answers")
    for s in sockets:
        s.close()


def ws_unfinished(pid, count=50):
    before = settle(pid, 0.5)
    declared = 10 * 1024 * 1024 - 1
    block = b"a" * (1024 * 1024)
    sockets, closed = [], 0
    for _ in range(count):
        s = ws_open("/item/tea01/chat")
        try:
            s.sendall(ws_head(declared))
            for _ in range(9):
                s.sendall(block)
        except OSError:
            pass
        sockets.append(s)
    held = settle(pid, 2.0)
    for s in sockets:
        reply, gone = read_all(s, 0.05)
        closed += gone or b"\x88" in reply
    print(f"ws_unfinished: {count} x 9 MiB of a 10 MiB frame: RSS {before:.1f} MiB -> {held:.1f} MiB; "
          f"{closed} connections closed")
    for s in sockets:
        s.close()


def ws_trickle(pid, seconds=10):
    payload_size = 10 * 1024 * 1024 - 1
    bulk = ws_open("/item/tea01/chat")
    start_cpu = cpu_seconds(pid)
    bulk.sendall(ws_head(payload_size) + b"a" * payload_size)
    bulk_cpu = cpu_seconds(pid) - start_cpu
    bulk.close()
    tricklers = [ws_open("/item/tea01/chat") for _ in range(8)]
    for s in tricklers:
        s.sendall(ws_head(payload_size))
    sent = [0]
    deadline = time.monotonic() + seconds

    def trickle(s):
        while time.monotonic() < deadline:
            s.send(b"a")
            sent[0] += 1

    start_cpu = cpu_seconds(pid)
    threads = [threading.Thread(target=trickle, args=(s,)) for s in tricklers]
    for t in threads:
        t.start()
    waits = []
    while any(t.is_alive() for t in threads):
        waits.append(home_wait())
        time.sleep(0.05)
    trickle_cpu = cpu_seconds(pid) - start_cpu
    waits.sort()
    print(f"ws_trickle: bulk 10 MiB frame {bulk_cpu * 1e9 / payload_size:.1f} ns CPU per byte; 8 connections "
          f"sending 1-byte segments: {sent[0]} bytes, {trickle_cpu * 1e9 / max(sent[0], 1):.0f} ns CPU per byte, "
          f"CPU {100 * trickle_cpu / seconds:.0f}%, GET / p99 {1000 * waits[int(len(waits) * 0.99)]:.1f} ms")
    for s in tricklers:
        s.close()


def log_flood(pid, seconds=10):
    before = log_bytes()
    request = b"GET /item/" + b"a" * 60000 + b"/desc HTTP/1.1\r\nHost: localhost\r\n\r\n"
    deadline = time.monotonic() + seconds

    def viewer():
        s = connect()
        s.settimeout(1)
        while time.monotonic() < deadline:
            try:
                s.sendall(request * 8)
                s.recv(1 << 20)
            except OSError:
                s.close()
                s = connect()
                s.settimeout(1)
        s.close()

    threads = [threading.Thread(target=viewer) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    views = log_bytes() - before
    # An agent takes the dialog (the sample agent's password), so every message is recorded.
    page = connect()
    page.sendall(b"GET /support/0_template HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
    read_all(page, 2)
    agent = ws_open("/support/0_template/qa")
    agent.sendall(ws_text(json.dumps({"type": "first_connect", "password": AGENT_PASSWORD}).encode()))
    drained = [True]

    def drain():
        agent.settimeout(0.5)
        while drained[0]:
            try:
                if not agent.recv(1 << 20):
                    return
            except socket.timeout:
                pass

    drainer = threading.Thread(target=drain)
    drainer.start()
    time.sleep(0.5)
    before = log_bytes()
    visitor = ws_open("/item/tea01/chat")
    visitor.sendall(ws_text(b'{"type": "first_connect"}'))
    message = b'{"type": "chat", "keyword": null, "msg": "' + b"x" * (1024 * 1024) + b'"}'
    deadline = time.monotonic() + seconds
    visitor.settimeout(0.2)
    while time.monotonic() < deadline:
        try:
            visitor.sendall(ws_text(message))
            visitor.recv(1 << 16)
        except OSError:
            pass
    print(f"log_flood: {seconds} s of 60,000-byte item ids on 4 connections: log +{views / 2**20:.1f} MiB; "
          f"{seconds} s of 1 MiB chat messages from one visitor: log +{(log_bytes() - before) / 2**20:.1f} MiB")
    visitor.close()
    drained[0] = False
    drainer.join()
    agent.close()


def ask(address, request):
    """The status of the answer to `request` sent from `address` on a new connection, and the wait."""
    start = time.monotonic()
    try:
        s = connect_from(address)
        s.settimeout(10)
        s.sendall(request)
        head = read_head(s)
        s.close()
        status = head.split(b" ", 2)[1].decode() if head.startswith(b"HTTP/1.1 ") else "closed"
    except OSError:
        status = "no connection" if time.monotonic() - start < 10 else "timed out"
    return status, time.monotonic() - start


class Polite(threading.Thread):
    """A visitor on an address of its own, during an attack: every half second a GET /, a POST of
    a 2 KiB body and a chat handshake, each on a new connection. Tallies the answers' statuses and
    the slowest wait of each."""

    REQUESTS = (
        ("GET /", b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"),
        ("POST 2 KiB", b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                       b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2048\r\n\r\n"
                       + b"a" * 2048),
        ("chat handshake", b"GET /item/tea01/chat HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                           b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           b"Sec-WebSocket-Version: 13\r\n\r\n"),
    )

    def __init__(self, address="127.0.0.250"):
        super().__init__(daemon=True)
        self.address = address
        self.running = True
        self.statuses = {name: {} for name, _ in self.REQUESTS}
        self.slowest = {name: 0.0 for name, _ in self.REQUESTS}

    def run(self):
        while self.running:
            for name, request in self.REQUESTS:
                status, waited = ask(self.address, request)
                self.statuses[name][status] = self.statuses[name].get(status, 0) + 1
                self.slowest[name] = max(self.slowest[name], waited)
            time.sleep(0.5)

    def finish(self):
        self.running = False
        self.join()
        return "; ".join(f"{name}: " + ", ".join(f"{status} x {count}" for status, count in sorted(tally.items()))
                         + f" (slowest {self.slowest[name] * 1000:.0f} ms)" for name, tally in self.statuses.items())


def chunked_body_start(size):
    return (b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
            + b"%x\r\n" % size + b"a" * size + b"\r\n")


def body_share(pid, seconds=60):
    """Chunked bodies of 5 MiB (then 100 of 60 KiB and 300 of 200 bytes) from one address, then
    from sixteen: how many the server holds and what a visitor on another address sees meanwhile.
    The held bodies are kept going with one chunk-extension byte per connection every 5 s."""
    for addresses in (1, 16):
        before = memory_text(pid)
        polite = Polite()
        polite.start()
        held, refused = [], 0
        for i in range(addresses):
            # 54 bodies of 5 MiB, then 100 of 60 KiB and 300 of 200 bytes to take what room is left.
            for size in [5 * 2**20] * 54 + [60 * 1024] * 100 + [200] * 300:
                s = connect_from(f"127.0.1.{i + 1}")
                try:
                    s.sendall(chunked_body_start(size) + b"1;")
                except OSError:
                    pass
                held.append(s)
        time.sleep(2)
        for s in held:
            if is_closed(s, 0.001):
                refused += 1
        during = memory_text(pid)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for s in held:
                try:
                    s.send(b"e")
                except OSError:
                    pass
            time.sleep(5)
        still = sum(not is_closed(s, 0.001) for s in held)
        print(f"body_share: {addresses} address(es) x (54 chunked bodies of 5 MiB + 100 of 60 KiB + 300 of 200 bytes): {refused} refused at once, "
              f"{still} held after {seconds} s; {before} -> {during}; the other address: {polite.finish()}")
        for s in held:
            s.close()
        time.sleep(1)


def slow_bodies(pid, seconds=30):
    """500 bodies from one address declaring 10 MiB and trickling one byte per connection every
    2 s (each byte well within the 60 s a body may stand still): when they are closed, and what a
    visitor on another address sees meanwhile."""
    polite = Polite()
    polite.start()
    sockets = []
    for _ in range(500):
        s = connect_from("127.0.0.1")
        s.sendall(b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10485760\r\n\r\n"
                  + b"a" * 4096)
        sockets.append(s)
    start = time.monotonic()
    all_closed = None
    while time.monotonic() - start < seconds:
        for s in sockets:
            try:
                s.send(b"a")
            except OSError:
                pass
        if all_closed is None and all(is_closed(s, 0.001) for s in sockets):
            all_closed = time.monotonic() - start
        time.sleep(2)
    closed_text = f"all closed after {all_closed:.0f} s" if all_closed is not None else f"open after {seconds} s"
    print(f"slow_bodies: 500 bodies at 0.5 byte/s: {closed_text}; the other address: {polite.finish()}")
    for s in sockets:
        s.close()


def closed_now(s):
    """Whether the server has closed a non-blocking socket (what it sent is dropped)."""
    try:
        while True:
            if not s.recv(65536):
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def descriptors(pid, seconds=60):
    """40 addresses x 512 connections (fewer when this process may not open as many), each a POST
    body declaring 1,000,000 bytes of which one comes, reopened at once when the server closes
    them: how many descriptors the server holds, and what a visitor on another address sees
    meanwhile (run the server with a descriptor limit below that, e.g. SERVER_NOFILE=16000)."""
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (65536, 65536))  # root may go past the hard limit
    except (OSError, ValueError):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    head = b"POST /bottom_text HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\na"
    # 512 per address, or as many as this process may open.
    per_address = min(512, (resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 300) // 40)
    slots = [(f"127.0.2.{i + 1}", None) for i in range(40) for _ in range(per_address)]
    polite = Polite()
    polite.start()
    start = time.monotonic()
    reopened = 0
    server_fds = []
    while time.monotonic() - start < seconds:
        for index, (address, s) in enumerate(slots):
            if s is not None and not closed_now(s):
                continue
            if s is not None:
                s.close()
                reopened += 1
            try:
                s = connect_from(address)
                s.setblocking(False)
                s.send(head)
            except OSError:
                s = None
            slots[index] = (address, s)
        server_fds.append(len(os.listdir(f"/proc/{pid}/fd")))
        time.sleep(1)
    print(f"descriptors: 40 x {per_address} trickled bodies for {seconds} s, {reopened} reopened after the server closed "
          f"them; server descriptors {min(server_fds)}..{max(server_fds)}; the other address: {polite.finish()}")
    for _, s in slots:
        if s is not None:
            s.close()


class Closed(Exception):
    """The server closed a chat connection; `code` is its close code (None: no close frame)."""

    def __init__(self, code=None):
        super().__init__(f"closed {code}")
        self.code = code


class ChatSocket:
    """A page's chat connection from `address`: masked text frames out, the server's frames in
    (its pings answered)."""

    def __init__(self, path, address, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.bind((address, 0))
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", PORT))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          b"Sec-WebSocket-Version: 13\r\n\r\n")
        self.buffer = bytearray()
        deadline = time.monotonic() + 10
        while b"\r\n\r\n" not in self.buffer:
            self._read(deadline)
        head, _, rest = bytes(self.buffer).partition(b"\r\n\r\n")
        self.buffer = bytearray(rest)
        if not head.startswith(b"HTTP/1.1 101"):
            self.sock.close()
            raise Closed(head.split(b"\r\n", 1)[0].decode(errors="replace"))

    def _read(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise socket.timeout()
        self.sock.settimeout(remaining)
        piece = self.sock.recv(1 << 20)
        if not piece:
            raise Closed()
        self.buffer += piece

    def _fill(self, size, deadline):
        while len(self.buffer) < size:
            self._read(deadline)

    def send(self, payload, opcode=1):
        self.sock.settimeout(30)
        self.sock.sendall(ws_head(len(payload), opcode) + payload)

    def send_json(self, value):
        self.send(json.dumps(value, ensure_ascii=False).encode())

    def receive(self, timeout):
        """The next text message; raises socket.timeout, or Closed at the server's close."""
        deadline = time.monotonic() + timeout
        message = b""
        while True:
            self._fill(2, deadline)
            length, start = self.buffer[1] & 0x7F, 2
            if length >= 126:
                start = 4 if length == 126 else 10
                self._fill(start, deadline)
                length = int.from_bytes(self.buffer[2:start], "big")
            self._fill(start + length, deadline)
            opcode, final = self.buffer[0] & 0x0F, self.buffer[0] & 0x80
            payload = bytes(self.buffer[start:start + length])
            del self.buffer[:start + length]
            if opcode == 8:
                raise Closed(struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None)
            if opcode == 9:
                self.send(payload, 10)
            elif opcode in (0, 1, 2):
                message += payload
                if final:
                    return message.decode(errors="replace")

    def close(self):
        self.sock.close()


class EchoAgent(threading.Thread):
    """The agent page of the sample store's agent `0_template`, logged in from an address of its
    own: it greets each new dialog 300 ms after it is given, as the page does, and answers each
    visitor message at once with the message's first 12 characters. When the server closes it, it
    takes its login up again on a new connection. `closes` tallies the close codes."""

    def __init__(self, address="127.0.0.3"):
        super().__init__(daemon=True)
        self.address = address
        ask(address, b"GET /support/0_template HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        self.socket = ChatSocket("/support/0_template/qa", address)
        self.socket.send_json({"type": "first_connect", "password": AGENT_PASSWORD})
        reply = json.loads(self.socket.receive(40))
        if not reply.get("password_status"):
            raise RuntimeError(f"the agent's login was refused: {reply}")
        self.login = {"support_index": reply["support_index"], "client_token": reply["client_token"]}
        self.closes = {}
        self.running = True
        self.greetings = []  # (when, dialog)
        self.start()

    def run(self):
        while self.running:
            try:
                self.handle(self.socket.receive(0.05))
            except socket.timeout:
                pass
            except (Closed, OSError) as closed:
                code = getattr(closed, "code", None)
                self.closes[code] = self.closes.get(code, 0) + 1
                self.take_up()
            due = [dialog for when, dialog in self.greetings if when <= time.monotonic()]
            self.greetings = [(when, dialog) for when, dialog in self.greetings if dialog not in due]
            for dialog in due:
                self.reply(dialog, "您好，欢迎光临！")

    def handle(self, text):
        try:
            message = json.loads(text)
        except ValueError:
            return  # the server's probe
        if message.get("type") == "creat_chat":
            self.greetings.append((time.monotonic() + 0.3, message["dialog_index"]))
        elif message.get("type") == "chat":
            self.reply(message["dialog_index"], str(message["msg"])[:12])

    def reply(self, dialog, text):
        try:
            self.socket.send_json({"type": "chat", "dialog_index": dialog, "msg": text})
        except OSError:
            pass

    def take_up(self):
        self.socket.close()
        try:
            self.socket = ChatSocket("/support/0_template/qa", self.address)
            self.socket.send_json({"type": "reconnect", **self.login})
        except (Closed, OSError):
            time.sleep(0.5)

    def stop(self):
        self.running = False
        self.join()
        self.socket.close()


class PoliteVisitor:
    """A shopper's chat page on an address of its own, in a dialog that `EchoAgent` serves."""

    def __init__(self, address="127.0.0.1"):
        self.address = address
        self.socket = ChatSocket("/item/tea01/chat", address)
        self.socket.send_json({"type": "first_connect"})
        first = json.loads(self.socket.receive(10))
        self.dialog = {"dialog_index": first["dialog_index"], "client_token": first["client_token"]}
        self.rounds = 0
        self.reconnects = 0

    def round_trip(self, padding=0, timeout=5.0):
        """Sends a chat message (`padding` bytes more than its 12-character tag) and waits for the
        agent's answer. Returns the outcome ("answered", "closed <code>", "no answer") and the wait;
        a closed page opens its dialog again on a new connection, as the page does."""
        self.rounds += 1
        tag = f"round {self.rounds:06d}"
        start = time.monotonic()
        try:
            self.socket.send_json({"type": "chat", "keyword": None, "msg": tag + "x" * padding})
            while self.socket.receive(start + timeout - time.monotonic()) != tag:
                pass
            return "answered", time.monotonic() - start
        except socket.timeout:
            return "no answer", time.monotonic() - start
        except (Closed, OSError) as closed:
            outcome = f"closed {getattr(closed, 'code', None)}"
        waited = time.monotonic() - start
        self.reopen()
        return outcome, waited

    def reopen(self):
        self.reconnects += 1
        self.socket.close()
        try:
            self.socket = ChatSocket("/item/tea01/chat", self.address)
            self.socket.send_json({"type": "reconnect", **self.dialog})
        except (Closed, OSError):
            pass


HOME = b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"


def spread(waits):
    if not waits:
        return "none"
    waits = sorted(waits)
    return f"median {waits[len(waits) // 2] * 1000:.1f} ms, slowest {waits[-1] * 1000:.0f} ms"


def polite_rounds(visitor, seconds, timeout=5.0):
    """Every half second, for `seconds`, a chat round trip of `visitor` and a GET / from its
    address: what a real page sees. Returns the tallies as text."""
    outcomes, waits, statuses, home_waits = {}, [], {}, []
    reconnects = visitor.reconnects
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        outcome, waited = visitor.round_trip(timeout=timeout)
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        if outcome == "answered":
            waits.append(waited)
        status, waited = ask(visitor.address, HOME)
        statuses[status] = statuses.get(status, 0) + 1
        home_waits.append(waited)
        time.sleep(0.5)
    tally = lambda counts: ", ".join(f"{key} x {n}" for key, n in sorted(counts.items()))
    return (f"chat {tally(outcomes)} ({spread(waits)}), {visitor.reconnects - reconnects} reopened; "
            f"GET / {tally(statuses)} ({spread(home_waits)})")


def refused(s):
    """Whether the server has closed, or sent its close on, a raw chat socket."""
    try:
        reply, gone = read_all(s, 0.05)
        return gone or b"\x88" in reply
    except OSError:
        return True


def ws_budget(pid, seconds=60, trickle_every=25):
    """The budget of unfinished chat messages, from one address: 16 sockets each send 8 MiB of a
    10 MiB message, less the bytes they will trickle, then one more byte each every
    `trickle_every` s (well within the 60 s a message may stand still). 16 x 8 MiB is all of the
    budget that the build before the per-address shares had. What a chat on another address sees
    meanwhile."""
    agent, visitor = EchoAgent(), PoliteVisitor()
    print(f"ws_budget: before, {polite_rounds(visitor, 3)}")
    unfinished = 8 * 2**20 - seconds // trickle_every
    sockets = []
    for _ in range(16):
        s = ws_open("/item/tea01/chat", "127.0.0.2")
        s.settimeout(5)
        try:
            s.sendall(ws_head(10 * 2**20 - 1) + b"a" * unfinished)
        except OSError:
            pass
        sockets.append(s)
    held = [s for s in sockets if not refused(s)]
    print(f"ws_budget: 16 x 8 MiB from one address, {len(held)} held; {memory_text(pid)}")

    def trickle():
        for _ in range(seconds // trickle_every):
            time.sleep(trickle_every)
            for s in held:
                try:
                    s.send(b"a")
                except OSError:
                    pass

    trickler = threading.Thread(target=trickle)
    trickler.start()
    cpu = cpu_seconds(pid)
    print(f"ws_budget: during {seconds} s, {polite_rounds(visitor, seconds)}; "
          f"agent closed {agent.closes or 'never'}; {sum(not refused(s) for s in held)} still held; "
          f"server CPU {cpu_seconds(pid) - cpu:.1f} s")
    trickler.join()
    for s in sockets:
        s.close()
    agent.stop()
    visitor.socket.close()


def paced_messages(pid, count=100):
    """Whole 10 MiB chat messages from `count` sockets of one address, each waiting for the
    address's share of the log: the server's memory before, meanwhile and after the sockets close;
    what a chat on another address sees, with a short message and a 2 MiB one."""
    agent, visitor = EchoAgent(), PoliteVisitor()
    print(f"paced_messages: before, {memory_text(pid)}; {polite_rounds(visitor, 3)}; "
          f"2 MiB message {large_round_trip(visitor)}")
    message = ws_text(json.dumps({"type": "chat", "keyword": None, "msg": "m" * (10 * 2**20 - 1024)}).encode())
    sockets = []
    start = time.monotonic()
    for _ in range(count):
        s = ws_open("/item/tea01/chat", "127.0.0.2")
        s.settimeout(5)
        try:
            s.sendall(message)
        except OSError:
            pass
        sockets.append(s)
    sent = time.monotonic() - start
    time.sleep(2)
    print(f"paced_messages: {count} x 10 MiB sent in {sent:.1f} s, {sum(not refused(s) for s in sockets)} "
          f"connections open: {memory_text(pid)}; {polite_rounds(visitor, 5)}; "
          f"2 MiB message {large_round_trip(visitor)}")
    for s in sockets:
        s.close()
    time.sleep(3)
    print(f"paced_messages: 3 s after the client closed them, {memory_text(pid)}; {polite_rounds(visitor, 3)}; "
          f"2 MiB message {large_round_trip(visitor)}")
    agent.stop()
    visitor.socket.close()


def large_round_trip(visitor):
    outcome, waited = visitor.round_trip(2 * 2**20, 30)
    return f"{outcome} after {waited * 1000:.0f} ms"


def unread_visitor(pid, seconds=75):
    """A visitor whose page has a 4 KiB receive buffer floods pings and never reads the pongs,
    in a dialog of the same agent as a polite visitor: how long the agent's replies to the polite
    dialog take meanwhile."""
    agent, visitor = EchoAgent(), PoliteVisitor()
    print(f"unread_visitor: before, {polite_rounds(visitor, 3)}")
    attacker = ChatSocket("/item/tea01/chat", "127.0.0.2", receive_buffer=4096)
    attacker.send_json({"type": "first_connect"})
    attacker.receive(10)  # its first reply; nothing is read after it
    pings = (ws_head(125, 9) + b"p" * 125) * 512
    flooding, cut_off = [True], []
    start = time.monotonic()

    def flood():
        attacker.sock.settimeout(1)
        while flooding[0]:
            try:
                attacker.sock.sendall(pings)
            except socket.timeout:
                pass
            except OSError:
                cut_off.append(time.monotonic() - start)
                return

    flooder = threading.Thread(target=flood)
    flooder.start()
    during = polite_rounds(visitor, seconds, timeout=seconds)
    flooding[0] = False
    flooder.join()
    cut = f"cut off after {cut_off[0]:.0f} s" if cut_off else "never cut off"
    print(f"unread_visitor: during {seconds} s, the pinging visitor {cut}; {during}")
    attacker.close()
    agent.stop()
    visitor.socket.close()


def main():
    pid = int(sys.argv[1])
    attacks = {
        "frames": lambda: frames(pid),
        "boundary": lambda: (boundary(pid, 60000, 99), boundary(pid, 70, 99)),
        "smuggle": lambda: smuggle(pid),
        "stalled": lambda: stalled(pid, int(os.environ.get("STALL_WAIT", "70"))),
        "endless_chunk": lambda: endless_chunk(pid),
        "declared_length": lambda: declared_length(pid),
        "header_fields": lambda: header_fields(pid),
        "connections": lambda: connections(pid, int(os.environ.get("IDLE_WAIT", "70"))),
        "guesses": lambda: guesses(pid),
        "ws_unfinished": lambda: ws_unfinished(pid),
        "ws_trickle": lambda: ws_trickle(pid),
        "log_flood": lambda: log_flood(pid),
        "body_share": lambda: body_share(pid),
        "slow_bodies": lambda: slow_bodies(pid),
        "descriptors": lambda: descriptors(pid),
        "ws_budget": lambda: ws_budget(pid),
        "paced_messages": lambda: paced_messages(pid),
        "unread_visitor": lambda: unread_visitor(pid),
    }
    print(f"server RSS at start {rss_mib(pid):.1f} MiB")
    for attack in sys.argv[2:] or attacks:
        attacks[attack]()


main()
