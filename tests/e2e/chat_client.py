#!/usr/bin/env python3
"""A whole chat against a running store server on 127.0.0.1:80, for the end-to-end scripts.

Usage: chat_client.py AGENT PASSWORD ITEM KEYWORD
The agent logs in, a visitor of ITEM opens a dialog and asks with KEYWORD, the agent answers.
Prints every text message received as "<who> <text>", one per line; exits non-zero when a step
gets no answer within ten seconds.
"""
import base64
import json
import os
import socket
import struct
import sys


class Socket:
    def __init__(self, path):
        self.sock = socket.create_connection(("127.0.0.1", 80), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET {path} HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            piece = self.sock.recv(1)
            if not piece:
                raise RuntimeError(f"{path}: closed during the handshake")
            head += piece
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"{path}: {head.decode(errors='replace')}")

    def exact(self, n):
        data = b""
        while len(data) < n:
            piece = self.sock.recv(n - len(data))
            if not piece:
                raise RuntimeError("connection closed")
            data += piece
        return data

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack("!H", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        while True:
            first, second = self.exact(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack("!H", self.exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self.exact(8))[0]
            payload = self.exact(n)
            if first & 0x0F == 0x1:
                return payload.decode()
            if first & 0x0F == 0x8:
                raise RuntimeError("closed by the server")


def main():
    agent_id, password, item, keyword = sys.argv[1:5]
    agent = Socket(f"/support/{agent_id}/qa")
    agent.send(json.dumps({"type": "first_connect", "password": password}, ensure_ascii=False))
    print("agent", agent.receive())

    visitor = Socket(f"/item/{item}/chat")
    visitor.send(json.dumps({"type": "first_connect"}))
    dialog = json.loads(visitor.receive())
    print("visitor", json.dumps(dialog, ensure_ascii=False))
    print("agent", agent.receive())  # the probe
    print("agent", agent.receive())  # the offer

    visitor.send(json.dumps({"type": "chat", "keyword": keyword, "msg": "hi"}, ensure_ascii=False))
    print("agent", agent.receive())  # the question with its automatic answer
    agent.send(json.dumps({"type": "chat", "dialog_index": dialog["dialog_index"], "msg": "here"}))
    print("visitor", visitor.receive())
    sys.stdout.flush()


if __name__ == "__main__":
    main()
