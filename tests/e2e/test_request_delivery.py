"""How the bytes of HTTP/1.1 requests reach the server, over plain and TLS
connections alike: a head, its body and the next request arriving together
(over TLS in one record)."""

import socket
import ssl
import subprocess

import pytest

import conftest
from conftest import assert_serves

JSON = b'{"name": "one"}'
JSON_ANSWER = b"json name=one"


@pytest.fixture(scope="module")
def server():
    import shutil
    import tempfile
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = conftest.InprocServer(workdir, apps=True, https=True)
    srv.web("e2e/a.txt").write_text("aaa\n")
    srv.start()
    yield srv
    assert srv.stop() == 0, srv.log()
    shutil.rmtree(workdir, ignore_errors=True)


def connect(server, scheme, timeout=10):
    if scheme == "http":
        return server.connect(timeout)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(socket.create_connection(("127.0.0.1", server.https_port), timeout=timeout))


def base(server, scheme):
    return server.url("") if scheme == "http" else server.https_url("")


class Answers:
    """Whole responses off one socket: (status line, headers, body), bodies
    framed by content-length or chunks."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        try:
            chunk = self.sock.recv(65536)
        except ssl.SSLEOFError:
            chunk = b""
        if not chunk:
            raise EOFError(f"closed; unread: {self.buffer[:200]!r}")
        self.buffer += chunk

    def _line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def next(self):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if headers.get("transfer-encoding") == "chunked":
            body = b""
            while size := int(self._line().split(b";")[0], 16):
                body += self._take(size)
                self._take(2)
            self._line()
            return lines[0], headers, body
        return lines[0], headers, self._take(int(headers.get("content-length", "0")))


def post_json(path=b"/e2e/rest/auto", body=JSON, extra=b""):
    return (b"POST " + path + b" HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n" + extra +
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


GET = b"GET /e2e/a.txt HTTP/1.1\r\nHost: a\r\n\r\n"

# Requests sent with one write: over TLS one record holds all of them.
TOGETHER = [
    ("head and body", post_json(), [("200", JSON_ANSWER)]),
    ("two heads", GET + GET, [("200", b"aaa\n"), ("200", b"aaa\n")]),
    ("a body and the next head", post_json() + GET, [("200", JSON_ANSWER), ("200", b"aaa\n")]),
    ("a chunked body and the next head",
     b"POST /e2e/rest/auto HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
     b"%x\r\n" % len(JSON) + JSON + b"\r\n0\r\n\r\n" + GET, [("200", JSON_ANSWER), ("200", b"aaa\n")]),
    ("ten heads", GET * 10, [("200", b"aaa\n")] * 10),
]


@pytest.mark.parametrize("scheme", ["http", "https"])
@pytest.mark.parametrize("name,data,expected", TOGETHER, ids=[c[0] for c in TOGETHER])
def test_requests_arriving_together_are_all_answered(server, scheme, name, data, expected):
    with connect(server, scheme) as s:
        s.sendall(data)
        answers = Answers(s)
        for status, body in expected:
            got = answers.next()
            assert (got[0].split()[1], got[2]) == (status, body), got
    assert_serves(server.port, timeout=0.5)


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_a_websocket_frame_behind_the_upgrade_is_echoed(server, scheme):
    upgrade = (b"GET /wsecho HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    hello = bytes([0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58])  # RFC 6455 5.7
    with connect(server, scheme) as s:
        s.sendall(upgrade + hello)
        answers = Answers(s)
        status, _, _ = answers.next()
        assert status.startswith("HTTP/1.1 101"), status
        assert answers._take(7) == bytes([0x81, 0x05]) + b"Hello"


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_curl_over_http_1_1_posts_a_body(server, scheme):
    status, _, body = conftest.curl("--http1.1", "-k", "-H", "Content-Type: application/json", "--data-binary", JSON,
                                    base(server, scheme) + "/e2e/rest/auto")
    assert (status, body) == (200, JSON_ANSWER)
