"""The visualiser on loopback, as a process of its own: the client's calls keep the interpreter lock
of the test process, so an answer cannot come from a thread there.

Run as `python vizant_frontend.py PORT`. It connects to the relay as a WebSocket client (the standard
library only), then prints one JSON line per event on standard output: {"connected": true} once,
{"received": message} for every object that arrives, and {"ack": n} for every line on standard input.
An input line {"answers": {key: reply}} sets the replies: an arriving object with one of these keys
is answered with its reply. End of input closes the connection.
"""

import base64
import json
import os
import socket
import struct
import sys
import threading

output_lock = threading.Lock()


def report(obj):
    with output_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


class Connection:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            f"GET /visualiser HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        response = b""
        while b"\r\n\r\n" not in response:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError(response)
            response += chunk
        head, self.pending = response.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(head)
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()

    def read(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.pending += chunk
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def send_frame(self, opcode, payload):
        mask = os.urandom(4)
        length = len(payload)
        if length < 126:
            head = struct.pack("!BB", 0x80 | opcode, 0x80 | length)
        elif length < 65536:
            head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, length)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, length)
        with self.send_lock:
            self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def frames(self):
        """(opcode, payload) of each whole message; the relay does not fragment them."""
        while True:
            first, second = self.read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self.read(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self.read(8))[0]
            yield first & 0x0F, self.read(length)


def serve(connection, replies):
    try:
        for opcode, payload in connection.frames():
            if opcode == 0x9:
                connection.send_frame(0xA, payload)
            elif opcode == 0x8:
                return
            elif opcode == 0x1:
                message = json.loads(payload)
                reply = replies["answers"].get(message.get("key"))
                if reply is not None:
                    connection.send_frame(0x1, json.dumps(reply).encode())
                report({"received": message})
    except (EOFError, OSError):
        pass


def main():
    connection = Connection(int(sys.argv[1]))
    replies = {"answers": {}}
    threading.Thread(target=serve, args=(connection, replies), daemon=True).start()
    report({"connected": True})
    for count, line in enumerate(sys.stdin, 1):
        replies["answers"] = json.loads(line).get("answers", {})
        report({"ack": count})
    try:
        connection.send_frame(0x8, b"")
    except OSError:
        pass
    connection.sock.close()


if __name__ == "__main__":
    main()
