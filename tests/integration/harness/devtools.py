"""A DevTools client of the standard library only: a small WebSocket client is enough for DevTools'
text frames."""
import base64
import json
import os
import socket
import struct


class WebSocket:
    """Client side of RFC 6455, text frames only (what DevTools speaks)."""

    def __init__(self, url):
        assert url.startswith("ws://")
        host_port, _, path = url[len("ws://"):].partition("/")
        host, _, port = host_port.partition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("DevTools closed the connection during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(head.decode(errors="replace"))

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("DevTools connection closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            data = self._read(n)
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise ConnectionError("DevTools closed the connection")
            if opcode == 0x9:  # ping
                continue
            message += data
            if b0 & 0x80:
                return message.decode()

    def close(self):
        self.sock.close()


class Page:
    """One page target: evaluate expressions, with awaited promises and JSON values."""

    def __init__(self, target):
        self.target = target
        self.ws = WebSocket(target["webSocketDebuggerUrl"])
        self.next_id = 1

    def command(self, method, **params):
        call_id = self.next_id
        self.next_id += 1
        self.ws.send(json.dumps({"id": call_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("id") == call_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]

    def evaluate(self, expression):
        result = self.command("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"page threw: {result['exceptionDetails']}")
        return result["result"].get("value")

    def invoke(self, command, args=None):
        """{"ok": True, "value": ...} or {"ok": False, "error": <the rejection value>}."""
        return self.evaluate(
            f"window.__BRANSEL__.ready.then(() => window.__BRANSEL__.invoke({json.dumps(command)}, "
            f"{json.dumps(args if args is not None else {})}))"
            ".then(value => ({ok: true, value}), error => ({ok: false, error}))")

    def record_events(self, event):
        self.evaluate(f"window.__BRANSEL__.listen({json.dumps(event)}, p => "
                      f"((window.__seen = window.__seen || {{}})[{json.dumps(event)}] = "
                      f"(window.__seen[{json.dumps(event)}] || []).concat([p]))).then(() => true)")

    def seen(self, event):
        return self.evaluate(f"(window.__seen || {{}})[{json.dumps(event)}] || []")

    def close(self):
        self.ws.close()
