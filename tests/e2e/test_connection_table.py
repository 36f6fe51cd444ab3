"""The connection table (30 slots) shared by every port and protocol. Clients
that do no work hold a slot only until someone needs it: a silent connection,
a head never finished, an idle HTTP/2 connection that only pings (it ends with
GOAWAY). A request whose client has gone holds nothing. A newcomer is turned
away only while every slot does real work."""

import socket
import ssl
import threading
import time

import pytest

import h2client
from h2client import GOAWAY, NO_ERROR, PING, SETTINGS, frame

TABLE = 30
# More idle clients than slots: the table is full however many the test holds.
CROWD = TABLE + 4
# "Served" is a bound for a loaded machine, not a measure: the server gives the
# slot at once, a refused newcomer waits for the idle clients' time-outs.
SERVED_WITHIN = 5


def h1_status(server, tls):
    """The status line of a GET on a new connection (b"" when the server closed it unanswered)."""
    try:
        sock = server.connect(timeout=SERVED_WITHIN, tls=tls)
    except (ConnectionError, ssl.SSLError, OSError):
        return b""
    try:
        sock.sendall(b"GET /e2e/small.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        with sock.makefile("rb") as answer:
            return answer.readline().rstrip(b"\r\n")
    except (ConnectionError, ssl.SSLError, OSError):
        return b""
    finally:
        sock.close()


def h2_status(port, tls):
    """The :status of a GET over HTTP/2 on a new connection ("" when it was closed unanswered)."""
    try:
        client = h2client.RawH2(port, timeout=SERVED_WITHIN, tls=tls)
        try:
            client.handshake()
            client.headers(1, client.request_fields("/e2e/small.html"))
            headers, _ = client.response(1, timeout=SERVED_WITHIN)
            return headers.get(":status", "")
        finally:
            client.close()
    except (h2client.Closed, ConnectionError, ssl.SSLError, OSError, AssertionError):
        return ""


NEWCOMERS = {
    "http": lambda srv: h1_status(srv, False).startswith(b"HTTP/1.1 200"),
    "https": lambda srv: h1_status(srv, True).startswith(b"HTTP/1.1 200"),
    "h2c": lambda srv: h2_status(srv.port, False) == "200",
    "h2": lambda srv: h2_status(srv.https_port, True) == "200",
}


def assert_newcomers_served(server):
    for kind, served in NEWCOMERS.items():
        start = time.monotonic()
        assert served(server), f"{kind} newcomer refused"
        assert time.monotonic() - start < SERVED_WITHIN, kind


class IdleH2:
    """An HTTP/2 connection that opens no stream: preface, an empty SETTINGS,
    then a PING now and then. Its frames are read in the background (the
    server's own SETTINGS, the ACKs), so its socket never fills."""

    def __init__(self, server, tls, every=0.5):
        self.sock = socket.create_connection(("127.0.0.1", server.https_port if tls else server.port), timeout=10)
        if tls:
            self.sock = h2client.tls_context().wrap_socket(self.sock)
        self.sock.sendall(h2client.PREFACE + frame(SETTINGS, 0, 0))
        self.received = b""
        self.ended = threading.Event()
        self.stop = threading.Event()
        self.every = every
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.sock.settimeout(self.every)
        while not self.stop.is_set():
            try:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.received += chunk
            except (socket.timeout, ssl.SSLWantReadError):
                try:
                    self.sock.sendall(frame(PING, 0, 0, b"idle-pin"))
                except OSError:
                    break
            except (OSError, ssl.SSLError):
                break
        self.ended.set()

    def goaway_codes(self):
        codes, rest = [], self.received
        while len(rest) >= 9:
            length = int.from_bytes(rest[:3], "big")
            if rest[3] == GOAWAY and len(rest) >= 9 + length:
                codes.append(int.from_bytes(rest[13:17], "big"))
            rest = rest[9 + length:]
        return codes

    def close(self):
        self.stop.set()
        self.thread.join()
        self.sock.close()


def silent(server, tls):
    return socket.create_connection(("127.0.0.1", server.https_port if tls else server.port))


def half_head(server, tls):
    sock = server.connect(tls=tls)
    sock.sendall(b"GET / HTTP/1.1\r\nHost: a\r\n")
    return sock


def start(inproc, **httpcore):
    server = inproc(https=True)
    server.web("e2e/small.html").write_text("small")
    if httpcore:
        server.configure(httpcore=httpcore)
    return server.start()


@pytest.fixture
def server(inproc):
    return start(inproc)


def crowd(make, server):
    """CROWD connections of one kind, alternating between the two ports (one
    the server closed at once is not held)."""
    held = []
    for i in range(CROWD):
        tls = i % 2 == 1
        try:
            held.append(make(server, tls))
        except (ConnectionError, ssl.SSLError):
            pass
    return held


@pytest.mark.parametrize("make", [silent, half_head], ids=["silent", "half head"])
def test_connections_that_send_no_request_make_way(server, make):
    held = crowd(make, server)
    try:
        assert_newcomers_served(server)
    finally:
        for sock in held:
            sock.close()


def test_idle_http2_connections_make_way_with_goaway(server):
    held = crowd(IdleH2, server)
    try:
        time.sleep(1)  # a few pings each
        assert_newcomers_served(server)
        # The connections that made way were told: GOAWAY NO_ERROR, then the close.
        deadline = time.monotonic() + 10
        while sum(c.ended.is_set() for c in held) < len(NEWCOMERS) and time.monotonic() < deadline:
            time.sleep(0.1)
        gone = [c for c in held if c.ended.is_set()]
        assert len(gone) >= len(NEWCOMERS)
        assert all(c.goaway_codes() == [NO_ERROR] for c in gone), [c.goaway_codes() for c in gone]
    finally:
        for client in held:
            client.close()


@pytest.mark.parametrize("expect", [False, True], ids=["body announced", "100-continue"])
def test_requests_whose_client_left_hold_no_slot(server, expect):
    # The login form reads its body: its request waits for bytes that never come.
    head = b"POST /FormLogin HTTP/1.1\r\nHost: a\r\nContent-Length: 40\r\n" + (b"Expect: 100-continue\r\n" if expect else b"")
    for i in range(CROWD):
        tls = i % 2 == 1
        sock = server.connect(tls=tls)
        sock.sendall(head + b"\r\n")
        sock.close()
    assert_newcomers_served(server)


def test_pings_do_not_keep_an_http2_connection_alive(inproc):
    server = start(inproc, HTTP_CONN_TIMEOUT="1000")
    clients = [IdleH2(server, False, every=0.2), IdleH2(server, True, every=0.2)]
    try:
        for client in clients:
            assert client.ended.wait(10), "pinging connection kept"
            assert client.goaway_codes() == [NO_ERROR]
    finally:
        for client in clients:
            client.close()


def test_a_newcomer_is_refused_only_while_every_slot_does_real_work(inproc):
    # A grace period longer than the test: a request under way keeps its slot
    # while its body keeps the pace (its bytes so far buy it a second or two).
    server = start(inproc, HTTP_CONN_GRACE_PERIOD="60000")
    head = b"POST /FormLogin HTTP/1.1\r\nHost: a\r\nContent-Length: 1024\r\n\r\n"
    working = []
    try:
        for _ in range(TABLE):
            sock = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            sock.sendall(head + b"x" * 994)  # the body is on its way
            working.append(sock)
        time.sleep(0.5)
        # Plain: the fixed 503, then the close.
        with socket.create_connection(("127.0.0.1", server.port), timeout=10) as surplus:
            received = b""
            while chunk := surplus.recv(4096):
                received += chunk
        assert received.startswith(b"HTTP/1.1 503 Service Unavailable"), received
        # TLS: no session to carry an answer in: closed, nothing written.
        with socket.create_connection(("127.0.0.1", server.https_port), timeout=10) as surplus:
            assert surplus.recv(4096) == b""
        # The thirty go on: the rest of a body brings its answer.
        working[0].sendall(b"y" * 30)
        assert working[0].recv(4096).startswith(b"HTTP/1.1 ")
    finally:
        for sock in working:
            sock.close()
    assert_newcomers_served(server)

