"""Request heads the server refuses: each gets its 400 answer and the
connection closes. A method of the wrong shape gets the fixed 60-byte text, a
head above 8192 bytes or 80 fields the fixed 431 text; every other malformed head the
configured document."""

import socket

import pytest
from hpack import Encoder

import h2client

from conftest import assert_serves

FIXED_400 = b"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\nBad Request\r\n"
FIXED_431 = (b"HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n\r\n"
             b"Request Header Fields Too Large\r\n")


def exchange(server, data):
    """Sends the bytes; returns everything the server sent before it closed."""
    with server.connect() as s:
        s.sendall(data)
        received = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            received += chunk
        return received


@pytest.fixture(scope="module")
def server():
    import conftest
    import tempfile
    import shutil
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = conftest.InprocServer(workdir)
    srv.web("index.html").write_text("<html>root</html>\n")
    srv.start()
    yield srv
    assert srv.stop() == 0, srv.log()
    shutil.rmtree(workdir, ignore_errors=True)


DOCUMENT_CASES = [
    ("two host headers", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"),
    ("host with a comma", b"GET / HTTP/1.1\r\nHost: a,b\r\n\r\n"),
    ("no host header", b"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n"),
    ("content-length and transfer-encoding",
     b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"),
    ("a coding before chunked", b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"),
    ("chunked asked for in TE", b"GET / HTTP/1.1\r\nHost: a\r\nTE: chunked\r\n\r\n"),
    ("HTTP/1.2", b"GET / HTTP/1.2\r\nHost: a\r\n\r\n"),
    ("HTTP/2 on plain HTTP/1", b"GET / HTTP/2\r\nHost: a\r\n\r\n"),
    ("HTTP/1.1 without headers", b"GET / HTTP/1.1\r\n\r\n"),
    ("a folded header line", b"GET / HTTP/1.1\r\nHost: a\r\nX-A: 1\r\n  2\r\n\r\n"),
    ("a space before the colon", b"GET / HTTP/1.1\r\nHost : a\r\n\r\n"),
    ("a blank inside a header name", b"GET / HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n"),
    ("a blank behind a header name", b"GET / HTTP/1.1\r\nHost: a\r\nName : x\r\n\r\n"),
    ("a tab inside a header name", b"GET / HTTP/1.1\r\nHost: a\r\nBad\tName: x\r\n\r\n"),
    ("a header name that is no token", b"GET / HTTP/1.1\r\nHost: a\r\nX(a): v\r\n\r\n"),
    ("a header name with a byte above ASCII", b"GET / HTTP/1.1\r\nHost: a\r\nX\xe4: v\r\n\r\n"),
    ("a target that is no path", b"GET index.html HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("an asterisk target for GET", b"GET * HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("an authority target for GET", b"GET a:80 HTTP/1.1\r\nHost: a\r\n\r\n"),
    # No URI holds a backslash (RFC 3986); a peer that reads it as "/" names another resource.
    ("a target beginning with a backslash", b"GET \\index.html HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("a backslash inside the target", b"GET /a\\..\\index.html HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("a backslash in the query", b"GET /index.html?a=\\ HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("a NUL in a header value", b"GET / HTTP/1.1\r\nHost: a\r\nX-Value: a\x00b\r\n\r\n"),
    ("a bare CR in a header value", b"GET / HTTP/1.1\r\nHost: a\r\nX-Value: a\rb\r\n\r\n"),
    # A field value holds no control but the tab (RFC 9110 5.5), as over HTTP/2.
    ("a control character in a header value", b"GET / HTTP/1.1\r\nHost: a\r\nX-Value: a\x01b\r\n\r\n"),
    ("an escape in a header value", b"GET / HTTP/1.1\r\nHost: a\r\nX-Value: \x1b[2J\r\n\r\n"),
    ("a DEL in a header value", b"GET / HTTP/1.1\r\nHost: a\r\nX-Value: a\x7f\r\n\r\n"),
    ("three repeats of a field that is no list", b"GET / HTTP/1.1\r\nHost: a\r\n" + b"X-A: 1\r\n" * 3 + b"\r\n"),
    ("a NUL in the target", b"GET /index.html\x00.txt HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("ten letters, not a method", b"ABCDEFGHIJ / HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("a URL of 512 bytes", b"GET /" + b"a" * 511 + b" HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("an empty content-length", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\r\n"),
    ("a negative content-length", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n"),
    ("a content-length with letters", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n"),
    ("a content-length with trailing characters", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5x\r\n\r\n"),
    ("a content-length in hexadecimal", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0x5\r\n\r\n"),
    ("a content-length above 32 bits", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4294967296\r\n\r\n"),
    ("a repeated content-length", b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nxx"),
]


@pytest.mark.parametrize("name,head", DOCUMENT_CASES, ids=[c[0] for c in DOCUMENT_CASES])
def test_malformed_head_gets_the_400_document_and_closes(server, name, head):
    answer = exchange(server, head)
    status, _, rest = answer.partition(b"\r\n")
    assert status == b"HTTP/1.1 400 Bad Request", answer
    headers, _, body = rest.partition(b"\r\n\r\n")
    assert b"connection: close" in headers.lower(), answer
    assert b"<h1>Bad Request</h1>" in body, answer
    assert_serves(server.port)


FIXED_CASES = [
    ("a lower-case method", b"get / HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("a method of eleven letters", b"ABCDEFGHIJK / HTTP/1.1\r\nHost: a\r\n\r\n"),
    ("an empty line for a head", b"\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n"),
]


@pytest.mark.parametrize("name,head", FIXED_CASES, ids=[c[0] for c in FIXED_CASES])
def test_bad_method_gets_the_fixed_400(server, name, head):
    assert exchange(server, head) == FIXED_400
    assert_serves(server.port)


TOO_LARGE_CASES = [
    ("one field over 8192 bytes", b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"b" * 8200 + b"\r\n\r\n"),
    ("100 repeated fields", b"GET / HTTP/1.1\r\nHost: a\r\n"
     + b"".join(b"Accept: text/plain;q=0.%02d, application/x-%s\r\n" % (i, b"y" * 60) for i in range(100)) + b"\r\n"),
    # Small heads of more fields than HTTP/2 takes as well: the count is the cause, before any repeat rule.
    ("100 repeats of a field that is no list", b"GET / HTTP/1.1\r\nHost: a\r\n" + b"X-A: 1\r\n" * 100 + b"\r\n"),
    ("81 distinct fields", b"GET / HTTP/1.1\r\nHost: a\r\n" + b"".join(b"X-%d: v\r\n" % i for i in range(80)) + b"\r\n"),
]


@pytest.mark.parametrize("name,head", TOO_LARGE_CASES, ids=[c[0] for c in TOO_LARGE_CASES])
def test_oversize_head_gets_the_fixed_431(server, name, head):
    """Too large, not wrong: 431 names the cause (RFC 6585; HTTP/2 answers it as well)."""
    assert exchange(server, head) == FIXED_431
    assert_serves(server.port)


def test_head_of_80_fields_is_served(server):
    head = (b"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
            + b"".join(b"X-%d: \tv\tw\r\n" % i for i in range(78)) + b"\r\n")
    answer = exchange(server, head)
    assert answer.startswith(b"HTTP/1.1 200"), answer[:200]


def test_head_of_exactly_8192_bytes_is_served_and_one_more_is_refused(server):
    start = b"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX-Fill: "
    filler = 8192 - len(start) - 4
    answer = exchange(server, start + b"f" * filler + b"\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 200"), answer[:200]
    assert exchange(server, start + b"f" * (filler + 1) + b"\r\n\r\n") == FIXED_431


def test_head_arriving_in_pieces_is_parsed_once_complete(server):
    with server.connect() as s:
        for piece in (b"GE", b"T /index", b".html HTTP/1.1\r\nHo", b"st: a\r\nConnection: close\r\n", b"\r\n"):
            s.sendall(piece)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 200"), answer
    # A page of text alone is answered whole, framed by its length.
    assert b"\r\ncontent-length: 18\r\n" in answer and answer.endswith(b"\r\n\r\n<html>root</html>\n"), answer


@pytest.mark.parametrize("pipelined", [False, True])
@pytest.mark.parametrize("before", [1, 3])
def test_the_http2_preface_after_http1_requests_is_a_refused_http1_request(server, before, pipelined):
    """The HTTP/2 preface counts only as the first bytes of a connection: after HTTP/1.1 requests,
    "PRI * HTTP/2.0" is one more HTTP/1 request, refused with the close, and the HTTP/2 request behind
    it is never served (an HTTP/1 filter in front would never have seen it)."""
    request = b"GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n"
    fields = [(":method", "GET"), (":scheme", "http"), (":path", "/index.html"), (":authority", "a")]
    inner = (h2client.PREFACE + h2client.frame(h2client.SETTINGS, 0, 0) +
             h2client.frame(h2client.HEADERS, h2client.END_HEADERS | h2client.END_STREAM, 1, Encoder().encode(fields)))
    with server.connect() as s:
        received = b""
        if pipelined:
            s.sendall(request * before + inner)
        else:
            for sent in range(1, before + 1):
                s.sendall(request)
                while received.count(b"<html>root</html>") < sent:
                    received += s.recv(65536)
            s.sendall(inner)
        while chunk := s.recv(65536):
            received += chunk
    answers = received.split(b"HTTP/1.1 ")[1:]
    assert len(answers) == before + 1, received
    assert all(answer.startswith(b"200 OK") for answer in answers[:-1]), received
    assert answers[-1].startswith(b"400 Bad Request") and b"connection: close" in answers[-1].lower(), received
    assert h2client.SERVER_SETTINGS[:9] not in received
    assert_serves(server.port)


@pytest.mark.parametrize("head,status", [
    (b"GET /index.html HTTP/1.0\r\n\r\n", b"200"),
    (b"GET /index.html HTTP/1.0\r\nConnection: close\r\n\r\n", b"200"),
    (b"GET /index.html HTTP/1.0\r\nUser-Agent: probe\r\n\r\n", b"200"),
    (b"GET /index.html HTTP/1.0\r\nHost: a,b\r\n\r\n", b"400"),  # a Host given is checked
    (b"GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n", b"400"),
], ids=["1.0 without headers", "1.0 with Connection", "1.0 with another header", "1.0 with a bad Host",
        "1.1 without Host"])
def test_host_is_asked_of_http_1_1_only(server, head, status):
    answer = exchange(server, head)
    assert answer.split(b" ")[1] == status, answer[:200]
