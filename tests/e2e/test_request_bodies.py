"""Request bodies on kept-alive connections: a body the application never
reads is never parsed as the next request (it is read away when it has
arrived, otherwise the connection closes), and a chunked body the decoder
refuses is answered with the 400 at once and the connection closed."""

import socket
import time

import pytest

from conftest import assert_serves, inproc_with_pages

FIXED_400 = b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\nBad Request\r\n"
SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n"
BIG = "b" * 300000
CLOSING = b"OPTIONS / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"


@pytest.fixture(scope="module")
def server():
    yield from inproc_with_pages({"a.txt": "aaa\n", "page.html": "<p>page</p>\n", "big.txt": BIG}, apps=True)


def read_until_closed(sock, quiet=3.0):
    """Everything the server sends until it closes (or stays quiet this long)."""
    sock.settimeout(quiet)
    received = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            return received
        if not chunk:
            return received
        received += chunk


def status_lines(answer):
    """The status lines of the responses in the bytes, bodies skipped by their framing."""
    lines = []
    while answer.startswith(b"HTTP/1.1 ") and b"\r\n\r\n" in answer:
        head, _, answer = answer.partition(b"\r\n\r\n")
        fields = head.split(b"\r\n")
        lines.append(fields[0])
        headers = {name.strip().lower(): value.strip() for name, _, value in (f.partition(b":") for f in fields[1:])}
        if headers.get(b"transfer-encoding") == b"chunked":
            while True:
                size, _, answer = answer.partition(b"\r\n")
                if not size:
                    return lines
                answer = answer[int(size, 16) + 2:]
                if int(size, 16) == 0:
                    break
        else:
            answer = answer[int(headers.get(b"content-length", b"0")):]
    return lines


def chunked(data):
    return b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n"


def with_length(head, body):
    return head + b"Content-Length: %d\r\n\r\n" % len(body) + body


# Requests whose body (a complete request) nobody reads.
IGNORED_BODIES = [
    ("GET of a static file", with_length(b"GET /e2e/a.txt HTTP/1.1\r\nHost: a\r\n", SMUGGLED)),
    ("OPTIONS", with_length(b"OPTIONS /e2e/a.txt HTTP/1.1\r\nHost: a\r\n", SMUGGLED)),
    ("an application that ignores bodies", with_length(b"POST /e2e/echo HTTP/1.1\r\nHost: a\r\n", SMUGGLED)),
    ("a chunked body on a static file",
     b"GET /e2e/a.txt HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(SMUGGLED)),
]


@pytest.mark.parametrize("name,request_bytes", IGNORED_BODIES, ids=[c[0] for c in IGNORED_BODIES])
def test_a_body_nobody_reads_is_never_the_next_request(server, name, request_bytes):
    with server.connect() as s:
        s.sendall(request_bytes)
        time.sleep(0.2)
        try:
            # The next real request: answered when the body was read away, or the connection is closed.
            s.sendall(CLOSING)
        except OSError:
            pass
        answers = status_lines(read_until_closed(s))
    assert answers and answers[0].startswith(b"HTTP/1.1 200"), answers
    assert not any(b" 404 " in line for line in answers), answers
    assert len(answers) <= 2 and all(line.startswith(b"HTTP/1.1 200") for line in answers), answers
    assert_serves(server.port)


def test_a_chunked_body_read_away_leaves_the_pipelined_request(server):
    with server.connect() as s:
        s.sendall(b"GET /e2e/a.txt HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(b"5\r\nGET /")
                  + b"GET /e2e/nothing HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        answers = status_lines(read_until_closed(s))
    assert [line[:12] for line in answers] == [b"HTTP/1.1 200", b"HTTP/1.1 404"], answers


UNREAD_BODIES = [
    ("a body that has not arrived", b"GET /e2e/a.txt HTTP/1.1\r\nHost: a\r\nContent-Length: 37\r\n\r\n", b""),
    ("a body beyond what is read away",
     b"GET /e2e/a.txt HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n\r\n", b"x" * 200000),
    ("a chunked body cut short", b"GET /e2e/a.txt HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", b"40\r\nabc"),
]


@pytest.mark.parametrize("name,head,body", UNREAD_BODIES, ids=[c[0] for c in UNREAD_BODIES])
def test_a_body_left_unread_closes_the_connection(server, name, head, body):
    with server.connect() as s:
        s.sendall(head + body)
        s.settimeout(2)
        first = s.recv(65536)
        assert first.startswith(b"HTTP/1.1 200"), first
        start = time.monotonic()
        rest = read_until_closed(s, quiet=5)
        # Closed, not waiting for the idle time-out.
        assert time.monotonic() - start < 2, rest
        try:
            s.sendall(SMUGGLED)
            late = read_until_closed(s, quiet=1)
        except OSError:
            late = b""
    assert not status_lines(rest + late), rest + late
    assert_serves(server.port)


# Requests that ask for the close: (what is sent at once, what follows while the answer is on its way).
CLOSE_ASKED = [
    ("read whole", b"GET /e2e/big.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", b""),
    ("HTTP/1.0", b"GET /e2e/big.txt HTTP/1.0\r\n\r\n", b""),
    ("a request behind it", b"GET /e2e/big.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n" + SMUGGLED, b""),
    ("its body after the answer", b"GET /e2e/big.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: 37\r\n\r\n",
     SMUGGLED[:37]),
]


@pytest.mark.parametrize("name,first,late", CLOSE_ASKED, ids=[c[0] for c in CLOSE_ASKED])
def test_a_connection_the_request_ends_delivers_the_whole_answer_whatever_the_client_still_sends(server, name, first, late):
    # The server closes at once when nothing can come any more, and lingers
    # while the client may still send: bytes arriving after a plain close would
    # reset the connection and drop the part of the answer still on its way.
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)  # the whole answer waits in the kernels
        s.settimeout(5)
        s.connect(("127.0.0.1", server.port))
        s.sendall(first)
        time.sleep(0.5)  # the server has answered and closed
        s.sendall(late)
        received = b""
        while chunk := s.recv(65536):  # a reset fails the test
            received += chunk
    head, _, body = received.partition(b"\r\n\r\n")
    assert head.startswith((b"HTTP/1.1 200", b"HTTP/1.0 200")), head
    assert body == BIG.encode(), (len(body), head)
    assert_serves(server.port)

BAD_CHUNKS = [
    ("no hexadecimal size", b"zz\r\nabc\r\n0\r\n\r\n"),
    ("a size above 32 bits", b"100000000\r\nabc\r\n0\r\n\r\n"),
    ("chunk data without its CRLF", b"3\r\nabcXY0\r\n\r\n"),
    # A line ended by a lone LF or CR: a peer that ends lines there reads another body.
    ("a bare LF in an extension", b"3;a\nb\r\nabc\r\n0\r\n\r\n"),
    ("a bare CR in an extension", b"3;a\rb\r\nabc\r\n0\r\n\r\n"),
    ("a size line ended by LF", b"3\nabc\r\n0\r\n\r\n"),
    ("chunk data ended by LF", b"3\r\nabc\n0\r\n\r\n"),
    ("a trailer line ended by LF", b"3\r\nabc\r\n0\r\nX-T: 1\nY: 2\r\n\r\n"),
    ("a bare CR in a trailer", b"3\r\nabc\r\n0\r\nX-T: 1\rY: 2\r\n\r\n"),
    ("a trailer without a colon", b"3\r\nabc\r\n0\r\nX-T\r\n\r\n"),
    ("a folded trailer", b"3\r\nabc\r\n0\r\nX-T: 1\r\n 2\r\n\r\n"),
    ("trailers over 8192 bytes", b"3\r\nabc\r\n0\r\nX-T: " + b"t" * 8200 + b"\r\n\r\n"),
]
READERS = ["/e2e/page.html", "/e2e/rest/auto", "/e2e/upload"]


@pytest.mark.parametrize("name,body", BAD_CHUNKS, ids=[c[0] for c in BAD_CHUNKS])
@pytest.mark.parametrize("path", READERS)
def test_a_malformed_chunked_body_gets_the_400_at_once(server, path, name, body):
    with server.connect() as s:
        start = time.monotonic()
        s.sendall(b"POST " + path.encode() + b" HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n"
                  b"Transfer-Encoding: chunked\r\n\r\n" + body)
        answer = read_until_closed(s, quiet=5)
        took = time.monotonic() - start
    assert status_lines(answer) and status_lines(answer)[0].startswith(b"HTTP/1.1 400"), answer
    assert took < 1.5, took
    assert_serves(server.port)


def post_chunked(server, path, trailers):
    """The status lines of a chunked POST with the trailer lines and of the request behind it."""
    with server.connect() as s:
        s.sendall(b"POST " + path.encode() + b" HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n"
                  b"Transfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n0\r\n" + trailers + b"\r\n" + CLOSING)
        return status_lines(read_until_closed(s))


@pytest.mark.parametrize("trailers", [b"X-Checksum: abc\r\n", b"A: 1\r\nB:\r\nC:\xc3\xa9 \t\r\n"], ids=["one", "three"])
@pytest.mark.parametrize("path", READERS)
def test_trailers_are_read_and_dropped(server, path, trailers):
    """Fields behind the final chunk are no error (RFC 9112 7.1.2; nginx takes them too): the
    request is answered as without them, and the request behind it on the connection as well."""
    without = post_chunked(server, path, b"")
    assert len(without) == 2 and without[1].startswith(b"HTTP/1.1 200"), without
    assert post_chunked(server, path, trailers) == without
