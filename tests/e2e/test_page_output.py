"""A template page that writes faster than its client reads: once the output
waiting for the socket is full the run waits (at any write, in an inserted
page, in the copy of an inserted file) and goes on as the client takes it.
Every byte arrives, over HTTP/1.1 plain and TLS and over HTTP/2, to fast and
slow readers; a client that reads nothing holds only its own request, which
the send time-out ends, while everyone else is served at once."""

import socket
import ssl
import struct
import time

import pytest

import conftest
import h2client
from conftest import Reader

PIECE = b"0123456789abcdef" * 8192  # 128 KiB
PIECES = b"".join(b"%d" % i + PIECE for i in range(8))  # 1 MiB in 128 KiB writes
BIG = bytes(65 + (i * 7) % 26 for i in range(1 << 16)) * 128 + b"end"  # 8 MiB and a bit

PAGES = {
    "pieces.html": ('<HRSL>\ns = "0123456789abcdef"\nfor (k = 0; k < 13; k++) {\n  s = s + s\n}\n'
                    'for (i = 0; i < 8; i++) {\n  write(i, s)\n}\n</HRSL>'),
    "insert.html": '<HRSL>InsertFile("/e2e/big.bin")</HRSL>tail',
    # The inserted page waits, then the page around it goes on.
    "nested.html": 'head<HRSL>InsertFile("/e2e/pieces.html")</HRSL>end',
    # An XML template's sections write to the client: the walk waits, then the page goes on.
    "template.html": ('<HRSL>\nWriteXMLData("<ROOT>%s</ROOT>", "/e2e/rows.tmpl")\nwrite("after")\n</HRSL>'
                      % "".join(f"<ROW>{i}</ROW>" for i in range(150))),
}
ROW = "r" * 8000
TEMPLATE = ('<TEMPLATES><TEMPLATE NAME="ROOT"><TEMPLATE NAME="ROW"><POSITION NAME="LINE"><![CDATA[<p>:=CONTENT!XML!:'
            + ROW + '</p>]]></POSITION></TEMPLATE></TEMPLATE></TEMPLATES>')
WANT = {"pieces.html": PIECES, "insert.html": BIG + b"tail", "nested.html": b"head" + PIECES + b"end",
        "template.html": "".join(f"<p>{i}{ROW}</p>" for i in range(150)).encode() + b"after"}
TRANSPORTS = ["h1", "h1-tls", "h2c", "h2-tls"]
CONN_TIMEOUT_MS = 3000


def put_files(srv):
    srv.web("e2e/big.bin").write_bytes(BIG)
    srv.web("e2e/rows.tmpl").write_text(TEMPLATE)


@pytest.fixture(scope="module")
def server():
    def prepare(srv):
        put_files(srv)
        srv.https_port = conftest.free_port()
        srv.configure(httpcore={"HTTP_CONN_TIMEOUT": str(CONN_TIMEOUT_MS)})

    yield from conftest.inproc_with_pages(PAGES, prepare)


class Slow:
    """A socket read in small bites with a pause now and then."""

    def __init__(self, sock, every):
        self.sock, self.every, self.reads = sock, every, 0

    def __getattr__(self, name):
        return getattr(self.sock, name)

    def recv(self, size):
        self.reads += 1
        if self.reads % self.every == 0:
            time.sleep(0.2)
        return self.sock.recv(min(size, 4096))


def small_buffer_socket(port):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(30)
    sock.connect(("127.0.0.1", port))
    return sock


def h1_connection(server, tls, small):
    port = server.https_port if tls else server.port
    sock = small_buffer_socket(port) if small else socket.create_connection(("127.0.0.1", port), timeout=30)
    if not tls:
        return sock
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["http/1.1"])
    return context.wrap_socket(sock)


def h2_connection(server, transport, small):
    client = h2client.RawH2(server.https_port if transport == "h2-tls" else server.port, timeout=30,
                            tls=transport == "h2-tls", rcvbuf=4096 if small else None)
    return client.handshake()


def stall_then_check_others(server, seconds):
    """While the client reads nothing, new clients are served at once, plain and TLS."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        conftest.assert_serves(server.port, timeout=1)
        with h1_connection(server, True, False) as s:
            s.sendall(b"GET /e2e/nested.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
            assert Reader(s).response()[2] == WANT["nested.html"]
        time.sleep(0.2)


def fetch(server, transport, page, slow):
    """(status, body) of the page; a slow client first reads nothing for a while."""
    if transport.startswith("h1"):
        with h1_connection(server, transport == "h1-tls", slow) as s:
            s.sendall(f"GET /e2e/{page} HTTP/1.1\r\nHost: a\r\n\r\n".encode())
            if slow:
                stall_then_check_others(server, 1.5)
            status, _, body = Reader(Slow(s, 256) if slow else s).response()
            return status.split()[1], body
    client = h2_connection(server, transport, slow)
    try:
        client.headers(1, client.request_fields(f"/e2e/{page}"))
        if slow:
            stall_then_check_others(server, 1.5)
            client.sock = Slow(client.sock, 64)
        headers, body = client.response(1, timeout=60)
        return headers[":status"], body
    finally:
        client.close()


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("page", PAGES)
def test_a_page_arrives_whole_however_fast_it_writes(server, page, transport):
    status, body = fetch(server, transport, page, slow=False)
    assert (status, len(body), body == WANT[page]) == ("200", len(WANT[page]), True)


@pytest.mark.parametrize("transport", TRANSPORTS)
@pytest.mark.parametrize("page", ["insert.html", "nested.html", "template.html"])
def test_a_slow_reader_gets_every_byte_while_others_are_served(server, page, transport):
    status, body = fetch(server, transport, page, slow=True)
    assert (status, len(body), body == WANT[page]) == ("200", len(WANT[page]), True)
    conftest.assert_serves(server.port, timeout=1)


def ended_h1(sock):
    """Reads what the server sent until it ends the connection; None if it does not."""
    got = b""
    try:
        while chunk := sock.recv(65536):
            got += chunk
    except (socket.timeout, TimeoutError):
        return None
    except OSError:
        pass
    return got


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_client_that_reads_nothing_is_ended_by_the_send_time_out(server, transport):
    if transport.startswith("h1"):
        conn = h1_connection(server, transport == "h1-tls", True)
        conn.sendall(b"GET /e2e/insert.html HTTP/1.1\r\nHost: a\r\n\r\n")
    else:
        # Reads every frame but gives the stream no window: its DATA cannot move.
        conn = h2_connection(server, transport, False)
        conn.send(h2client.SETTINGS, 0, 0, h2client.setting(4, 0))
        conn.headers(1, conn.request_fields("/e2e/insert.html"))
    try:
        stall_then_check_others(server, CONN_TIMEOUT_MS / 1000 + 2)
        if transport.startswith("h1"):
            conn.settimeout(10)
            got = ended_h1(conn)
            assert got is not None and got.startswith(b"HTTP/1.1 200") and len(got) < len(BIG), transport
        else:
            frames = []
            try:
                while True:
                    frames.append(conn.read_frame(10))
            except (h2client.Closed, ConnectionResetError, ssl.SSLError):
                pass
            assert not any(f[0] == h2client.DATA and f[1] & h2client.END_STREAM for f in frames), frames
    finally:
        conn.close()
    stall_then_check_others(server, 0.1)


@pytest.mark.parametrize("how", ["close", "reset"])
@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_client_that_vanishes_mid_page_leaves_nothing_behind(server, transport, how):
    # What a paused page holds goes when the server meets the end (the
    # sanitizers' leak check at the server's stop tells).
    for page in ("insert.html", "nested.html"):
        if transport.startswith("h1"):
            conn = h1_connection(server, transport == "h1-tls", True)
            conn.sendall(f"GET /e2e/{page} HTTP/1.1\r\nHost: a\r\n\r\n".encode())
            assert conn.recv(4096).startswith(b"HTTP/1.1 200")
            sock = conn
        else:
            conn = h2_connection(server, transport, True)
            conn.headers(1, conn.request_fields(f"/e2e/{page}"))
            conn.wait_for(h2client.DATA, 1)
            sock = conn.sock
        time.sleep(0.3)
        if how == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        stall_then_check_others(server, 0.1)


def test_the_server_stops_cleanly_while_pages_wait_for_their_clients(inproc):
    srv = inproc(https=True)
    for name, text in PAGES.items():
        srv.web("e2e/" + name).write_text(text)
    put_files(srv)
    srv.start()
    waiting = []
    for page in PAGES:
        for tls in (False, True):
            conn = h1_connection(srv, tls, True)
            conn.sendall(f"GET /e2e/{page} HTTP/1.1\r\nHost: a\r\n\r\n".encode())
            assert conn.recv(100).startswith(b"HTTP/1.1 200")
            waiting.append(conn)
    time.sleep(0.5)
    # A paused page's context, file and buffered output are given back (the
    # sanitizers' leak check at the exit tells).
    assert srv.stop() == 0, srv.log()[-3000:]
    for conn in waiting:
        conn.close()
