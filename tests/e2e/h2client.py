"""A raw HTTP/2 client for the end-to-end tests: frames built byte by byte
(so a test can send what a well-behaved client never would), header blocks
from python-h2's HPACK coder, and a reader that hands back whole frames."""

import socket
import ssl
import struct
import time

from hpack import Decoder, Encoder

import conftest

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"

DATA, HEADERS, PRIORITY, RST_STREAM, SETTINGS, PUSH_PROMISE, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = range(10)
END_STREAM, ACK, END_HEADERS, PADDED, PRIORITY_FLAG = 0x1, 0x1, 0x4, 0x8, 0x20

NO_ERROR, PROTOCOL_ERROR, INTERNAL_ERROR, FLOW_CONTROL_ERROR = 0, 1, 2, 3
STREAM_CLOSED, FRAME_SIZE_ERROR, REFUSED_STREAM, CANCEL, COMPRESSION_ERROR, ENHANCE_YOUR_CALM = 5, 6, 7, 8, 9, 11

# What the server announces first: MAX_CONCURRENT_STREAMS (here 15, the share of a
# lone connection), INITIAL_WINDOW_SIZE 65535, ENABLE_PUSH 0, MAX_FRAME_SIZE 16385.
SERVER_SETTINGS = bytes.fromhex("000018040000000000" "00030000000f" "00040000ffff" "000200000000" "000500004001")


def frame(ftype, flags, sid, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([ftype, flags]) + struct.pack(">I", sid) + payload


def setting(ident, value):
    return struct.pack(">HI", ident, value)


class Closed(Exception):
    pass


def tls_context():
    """A client context offering only "h2" that takes the drive's own certificate."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    return context


class RawH2:
    def __init__(self, port, timeout=10, tls=False, rcvbuf=None):
        """tls: over TLS with ALPN "h2" (the protocol the server chose is checked), else
        prior knowledge on a plain connection; rcvbuf: a receive buffer that small."""
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        if tls:
            self.sock = tls_context().wrap_socket(self.sock)
            assert self.sock.selected_alpn_protocol() == "h2"
        self.buffer = b""
        self.encoder = Encoder()
        self.decoder = Decoder()
        # Every header block the server sends is decoded as it is read, so a
        # test that skips frames keeps the decoder in step; the fields wait
        # here by stream.
        self.fragments = b""
        self.decoded = {}

    def close(self):
        self.sock.close()

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, ftype, flags, sid, payload=b""):
        self.sock.sendall(frame(ftype, flags, sid, payload))

    def handshake(self, settings=b""):
        """Preface and the client's SETTINGS; answers the server's SETTINGS and waits for the ACK of ours."""
        self.send_raw(PREFACE)
        self.send(SETTINGS, 0, 0, settings)
        seen_settings = seen_ack = False
        while not (seen_settings and seen_ack):
            ftype, flags, _, _ = self.read_frame()
            if ftype == SETTINGS and flags & ACK:
                seen_ack = True
            elif ftype == SETTINGS:
                seen_settings = True
                self.send(SETTINGS, ACK, 0)
        return self

    def block(self, fields, huffman=True):
        return self.encoder.encode(fields, huffman=huffman)

    def request_fields(self, path="/", method="GET", extra=()):
        return [(":method", method), (":scheme", "http"), (":path", path), (":authority", "127.0.0.1")] + list(extra)

    def headers(self, sid, fields, end_stream=True, huffman=True):
        flags = END_HEADERS | (END_STREAM if end_stream else 0)
        self.send(HEADERS, flags, sid, self.block(fields, huffman))

    def _fill(self, n, deadline):
        while len(self.buffer) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no frame from the server")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except ssl.SSLEOFError:
                chunk = b""  # closed without close_notify
            if not chunk:
                raise Closed()
            self.buffer += chunk

    def read_frame(self, timeout=10):
        """(type, flags, stream, payload) of the next frame; Closed at the end of the connection."""
        deadline = time.monotonic() + timeout
        self._fill(9, deadline)
        length = int.from_bytes(self.buffer[:3], "big")
        self._fill(9 + length, deadline)
        head, self.buffer = self.buffer[:9 + length], self.buffer[9 + length:]
        sid = int.from_bytes(head[5:9], "big") & 0x7FFFFFFF
        if head[3] in (HEADERS, CONTINUATION):
            self.fragments += head[9:]
            if head[4] & END_HEADERS:
                fields = [(k.decode() if isinstance(k, bytes) else k, v.decode() if isinstance(v, bytes) else v)
                          for k, v in self.decoder.decode(self.fragments)]
                self.decoded.setdefault(sid, []).append(fields)
                self.fragments = b""
        return head[3], head[4], sid, head[9:]

    def wait_for(self, ftype, sid=None, timeout=10):
        """The next frame of the type (and stream), skipping others."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.read_frame(max(deadline - time.monotonic(), 0.01))
            if got[0] == ftype and (sid is None or got[2] == sid):
                return got

    def goaway_code(self, timeout=10):
        """The error code of the server's GOAWAY (None if the connection closed without one)."""
        try:
            _, _, _, payload = self.wait_for(GOAWAY, timeout=timeout)
        except Closed:
            return None
        return int.from_bytes(payload[4:8], "big")

    def closed(self, timeout=10):
        """True once the server closed the connection (frames before the end are skipped)."""
        try:
            while True:
                self.read_frame(timeout)
        except Closed:
            return True
        except (TimeoutError, socket.timeout):
            return False
        except ConnectionResetError:
            return True

    def response(self, sid, timeout=10):
        """(headers as a dict, body) of a stream, read to its END_STREAM; other frames are skipped."""
        deadline = time.monotonic() + timeout
        headers, body = {}, b""
        while True:
            ftype, flags, fsid, payload = self.read_frame(max(deadline - time.monotonic(), 0.01))
            if fsid != sid:
                continue
            if ftype in (HEADERS, CONTINUATION) and flags & END_HEADERS:
                headers.update(self.decoded[sid].pop(0))
            elif ftype == DATA:
                body += payload
                if payload:
                    self.send(WINDOW_UPDATE, 0, 0, struct.pack(">I", len(payload)))
                    self.send(WINDOW_UPDATE, 0, sid, struct.pack(">I", len(payload)))
            elif ftype == RST_STREAM:
                raise AssertionError(f"stream {sid} reset with {int.from_bytes(payload, 'big')}")
            if flags & END_STREAM and ftype in (HEADERS, DATA):
                return headers, body

    def ping(self, data=b"12345678", timeout=10):
        """Sends a PING; answers the payload of its ACK."""
        self.send(PING, 0, 0, data)
        while True:
            ftype, flags, _, payload = self.read_frame(timeout)
            if ftype == PING and flags & ACK:
                return payload


class Endpoint:
    """A server's HTTP/2 as a test reaches it: "h2c" is prior knowledge on its HTTP
    port, "tls" ALPN "h2" on its HTTPS port (the server runs both)."""

    def __init__(self, server, transport):
        self.server = server
        self.transport = transport
        self.tls = transport == "tls"
        self.port = server.https_port if self.tls else server.port

    def client(self, timeout=10, rcvbuf=None):
        return RawH2(self.port, timeout, self.tls, rcvbuf)

    def url(self, path):
        return self.server.https_url(path) if self.tls else self.server.url(path)

    def curl(self, *args):
        """conftest.curl over HTTP/2 on this transport."""
        return conftest.curl(*(["--http2", "-k"] if self.tls else ["--http2-prior-knowledge"]), *args)
