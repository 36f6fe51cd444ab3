"""How the bytes of HTTP/1.1 requests reach the server, over plain and TLS
connections alike: a head, its body and the next request arriving together
(over TLS in one record), and clients that wait for "100 Continue" before they
send a body (RFC 9110 10.1.1): told to go on when the body is wanted, answered
at once when it is not; and clients that end their sending side once the
request is out (shutdown(SHUT_WR)), which still read every answer."""

import socket
import ssl
import subprocess

import pytest

import conftest
import h2client
from conftest import Reader, assert_serves

JSON = b'{"name": "one"}'
# Larger than the blocks an answer is written in and the socket takes at once.
BIG = bytes(range(256)) * 1024
# A template page: answered chunked.
PAGE = "<p>:=Username!HTTP!:</p>\n" * 200
JSON_ANSWER = b"json name=one"


@pytest.fixture(scope="module")
def server():
    import shutil
    import tempfile
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = conftest.InprocServer(workdir, apps=True, https=True)
    srv.web("e2e/a.txt").write_text("aaa\n")
    srv.web("e2e/big.bin").write_bytes(BIG)
    srv.web("e2e/page.html").write_text(PAGE)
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
        answers = Reader(s)
        for status, body in expected:
            got = answers.response()
            assert (got[0].split()[1], got[2]) == (status, body), got
    assert_serves(server.port, timeout=0.5)


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_a_websocket_frame_behind_the_upgrade_is_echoed(server, scheme):
    upgrade = (b"GET /wsecho HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    hello = bytes([0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58])  # RFC 6455 5.7
    with connect(server, scheme) as s:
        s.sendall(upgrade + hello)
        answers = Reader(s)
        status, _, _ = answers.response()
        assert status.startswith("HTTP/1.1 101"), status
        assert answers.take(7) == bytes([0x81, 0x05]) + b"Hello"


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_curl_over_http_1_1_posts_a_body(server, scheme):
    status, _, body = conftest.curl("--http1.1", "-k", "-H", "Content-Type: application/json", "--data-binary", JSON,
                                    base(server, scheme) + "/e2e/rest/auto")
    assert (status, body) == (200, JSON_ANSWER)


# ---- 100 Continue -------------------------------------------------------------------------------

CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"
EXPECT = b"Expect: 100-continue\r\n"


@pytest.mark.parametrize("scheme", ["http", "https"])
@pytest.mark.parametrize("expect", [EXPECT, b"Expect: 100-Continue\r\n", b"Expect: x, 100-continue\r\n"])
def test_a_client_waiting_to_send_its_body_is_told_to_go_on(server, scheme, expect):
    with connect(server, scheme) as s:
        head, _, body = post_json(extra=expect).partition(b"\r\n\r\n")
        s.sendall(head + b"\r\n\r\n")
        answers = Reader(s)
        assert answers.take(len(CONTINUE)) == CONTINUE
        s.sendall(body)
        status, _, got = answers.response()
        assert (status, got) == ("HTTP/1.1 200 OK", JSON_ANSWER)
        # The next request on the connection is told again.
        s.sendall(head + b"\r\n\r\n")
        assert answers.take(len(CONTINUE)) == CONTINUE
        s.sendall(body)
        assert answers.response()[2] == JSON_ANSWER


# A final answer the server gives without reading the body comes at once, and
# without a "100 Continue" in front of it.
REFUSED = [
    ("too large", post_json(extra=EXPECT, body=b"").replace(b"Content-Length: 0", b"Content-Length: 3145728"), "413"),
    ("a static file", b"GET /e2e/a.txt HTTP/1.1\r\nHost: a\r\n" + EXPECT + b"Content-Length: 10\r\n\r\n", "200"),
]


@pytest.mark.parametrize("scheme", ["http", "https"])
@pytest.mark.parametrize("name,head,status", REFUSED, ids=[c[0] for c in REFUSED])
def test_an_answer_without_the_body_comes_at_once(server, scheme, name, head, status):
    with connect(server, scheme) as s:
        s.sendall(head)
        got = Reader(s).response()
        assert got[0].split()[1] == status, got
    assert_serves(server.port, timeout=0.5)


def test_http_1_0_gets_no_continue(server):
    with connect(server, "http") as s:
        s.sendall(post_json(extra=EXPECT).replace(b"HTTP/1.1", b"HTTP/1.0"))
        status, _, body = Reader(s).response()
        assert (status, body) == ("HTTP/1.0 200 OK", JSON_ANSWER)


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_curl_hears_the_continue_on_an_upload(server, scheme, tmp_path):
    # curl asks for it on uploads (and large posts) and otherwise waits a second.
    path = tmp_path / "body.json"
    path.write_bytes(b'{"name": "one", "pad": "' + b"p" * 2048 + b'"}')
    out = subprocess.run(["curl", "-s", "-k", "--http1.1", "-D", "-", "-H", "Content-Type: application/json",
                          "-H", "Expect: 100-continue", "--data-binary", f"@{path}", base(server, scheme) + "/e2e/rest/auto"],
                         capture_output=True, check=True, timeout=20).stdout
    assert out.startswith(CONTINUE), out[:200]
    assert b"\r\n\r\njson name=one" in out, out[:400]


def test_http2_takes_the_expectation_as_a_plain_header(server):
    client = h2client.RawH2(server.https_port, tls=True).handshake()
    try:
        fields = client.request_fields("/e2e/rest/auto", "POST", [("content-type", "application/json"),
                                                                   ("expect", "100-continue")])
        client.headers(1, fields, end_stream=False)
        client.send(h2client.DATA, h2client.END_STREAM, 1, JSON)
        headers, body = client.response(1)
        assert (headers[":status"], body) == ("200", JSON_ANSWER)
    finally:
        client.close()


def half_close(sock):
    """Ends the client's sending side at the TCP level, as a client that has
    sent all its requests does (over TLS without close_notify)."""
    socket.socket.shutdown(sock, socket.SHUT_WR)


def echo(body):
    return b"bytes=%d fnv=%08x" % (len(body), fnv(body))


def fnv(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


HALF_CLOSED = [
    # An application answering from its send-buffer callback, fixed length.
    ("an application's text", post_json(), [("200", JSON_ANSWER)]),
    ("an application's file", b"GET /e2e/send/e2e/big.bin HTTP/1.1\r\nHost: a\r\n\r\n", [("200", BIG)]),
    ("an application's error", b"GET /e2e/rest/none HTTP/1.1\r\nHost: a\r\n\r\n", [("404", None)]),
    ("a body read through the request block",
     b"POST /h2echo HTTP/1.1\r\nHost: a\r\nContent-Length: %d\r\n\r\n" % len(BIG) + BIG, [("200", echo(BIG))]),
    ("a chunked template page", b"GET /e2e/page.html HTTP/1.1\r\nHost: a\r\n\r\n",
     [("200", PAGE.replace(":=Username!HTTP!:", "").encode())]),
    ("a static file", GET, [("200", b"aaa\n")]),
    ("pipelined requests", post_json() + GET + post_json(), [("200", JSON_ANSWER), ("200", b"aaa\n"), ("200", JSON_ANSWER)]),
]


@pytest.mark.parametrize("scheme", ["http", "https"])
@pytest.mark.parametrize("name,data,expected", HALF_CLOSED, ids=[c[0] for c in HALF_CLOSED])
def test_a_client_that_ended_its_side_gets_every_answer(server, scheme, name, data, expected):
    # RFC 9112 9.6: the server may close once it has answered, not before.
    with connect(server, scheme) as s:
        s.sendall(data)
        half_close(s)
        answers = Reader(s)
        for status, body in expected:
            got = answers.response()
            assert got[0].split()[1] == status, got[:2]
            assert body is None or got[2] == body, (len(got[2]), got[2][:100])
        assert answers.closed(), answers.buffer[:200]
    assert_serves(server.port, timeout=0.5)


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_a_client_gone_before_its_answer_costs_nothing(server, scheme):
    """The same requests from clients that close altogether: the server finds
    out when it writes, and serves everyone else meanwhile."""
    for _ in range(40):
        with connect(server, scheme) as s:
            s.sendall(b"GET /e2e/send/e2e/big.bin HTTP/1.1\r\nHost: a\r\n\r\n" + post_json())
    with connect(server, scheme) as s:
        s.sendall(post_json())
        assert Reader(s).response()[2] == JSON_ANSWER
    assert_serves(server.port, timeout=0.5)
