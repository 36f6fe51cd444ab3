"""Connections: kept alive for up to 101 requests, pipelined requests answered
in order, the 31st concurrent connection refused with the fixed 503 text, idle
connections closed after the configured time-out."""

import socket
import struct
import time

import pytest

import conftest
from conftest import Reader


OPTIONS = b"OPTIONS /anything HTTP/1.1\r\nHost: a\r\n\r\n"


def test_a_connection_serves_101_requests_and_the_last_says_close(inproc):
    server = inproc().start()
    with server.connect() as s:
        reader = Reader(s)
        for i in range(1, 102):
            s.sendall(OPTIONS)
            status, headers, body = reader.response()
            assert status == "HTTP/1.1 200 OK", (i, status)
            assert body == b""
            if i <= 100:
                assert headers.get("connection") != "close", (i, headers)
        assert headers.get("connection") == "close", headers
        assert reader.closed()


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_pipelined_requests_are_answered_in_order(inproc, tls):
    server = inproc(https=tls).start()
    with server.connect(tls=tls) as s:
        s.sendall(OPTIONS * 3 + b"DELETE /x HTTP/1.1\r\nHost: a\r\n\r\n")
        reader = Reader(s)
        for _ in range(3):
            assert reader.response()[0] == "HTTP/1.1 200 OK"
        status, headers, _ = reader.response()
        assert status.startswith("HTTP/1.1 405"), status
        assert reader.closed()


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_300_pipelined_requests_get_101_whole_answers_and_the_close_comes_after_the_last(inproc, tls):
    # The client knows which requests to send again: the ones after the answer that said close.
    # Over TLS the answers of one round are held and sent together, beyond the held block too,
    # and all of them come before the close_notify.
    server = inproc(https=tls).start()
    with server.connect(tls=tls) as s:
        s.sendall(b"".join(b"OPTIONS /r%d HTTP/1.1\r\nHost: a\r\n\r\n" % i for i in range(300)))
        reader = Reader(s)
        for i in range(1, 102):
            status, headers, body = reader.response()
            assert (status, body) == ("HTTP/1.1 200 OK", b""), i
            assert (headers.get("connection") == "close") == (i == 101), (i, headers)
        assert reader.buffer == b""
        assert reader.closed()
    conftest.assert_serves(server.port, timeout=0.5)


def test_http_1_0_is_never_kept_alive(inproc):
    server = inproc().start()
    with server.connect() as s:
        s.sendall(b"OPTIONS / HTTP/1.0\r\nHost: a\r\n\r\n")
        reader = Reader(s)
        status, headers, _ = reader.response()
        assert status == "HTTP/1.0 200 OK"
        assert headers.get("connection") == "close"
        assert reader.closed()


def test_idle_connections_close_after_the_time_out(inproc):
    server = inproc()
    server.configure(httpcore={"HTTP_CONN_TIMEOUT": "1000"})
    server.start()
    with server.connect() as quiet, server.connect() as served:
        served.sendall(OPTIONS)
        reader = Reader(served)
        assert reader.response()[0] == "HTTP/1.1 200 OK"
        start = time.monotonic()
        assert reader.closed(timeout=20)
        assert Reader(quiet).closed(timeout=20)
        waited = time.monotonic() - start
        assert waited > 0.7, waited


def test_answers_of_many_connections_at_once_arrive_whole_in_order_and_before_the_close(controller):
    """Twenty-five clients pipeline four requests each (the last says close) at
    the same moment, beside one that vanishes right after asking: every
    answer comes whole and in order, each connection ends only after its last
    byte, and the server still serves."""
    host = controller(start=False)
    body = bytes(range(256)) * 4
    path = host.drive("C") / conftest.WEB_ROOT / "round" / "f.bin"
    path.parent.mkdir(parents=True)
    path.write_bytes(body)
    conftest.start_serving(host)
    get = b"GET /round/f.bin HTTP/1.1\r\nHost: a\r\n\r\n"
    last = b"GET /round/f.bin HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
    clients = [socket.create_connection(("127.0.0.1", host.http_port), timeout=10) for _ in range(25)]
    gone = socket.create_connection(("127.0.0.1", host.http_port), timeout=10)
    try:
        for s in clients + [gone]:
            s.sendall(get * 3 + last)
        gone.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        gone.close()
        for i, s in enumerate(clients):
            reader = Reader(s)
            for n in range(4):
                status, headers, got = reader.response()
                assert (status, got) == ("HTTP/1.1 200 OK", body), (i, n, status, len(got))
            assert headers.get("connection") == "close", (i, headers)
            assert reader.buffer == b"" and reader.closed(), i
    finally:
        for s in clients:
            s.close()
    conftest.assert_serves(host.http_port)
