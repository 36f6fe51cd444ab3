"""Clients that send without reading what they asked for, over HTTP/1, HTTP/2
and WebSocket, plain and TLS: while one fills its connection the server answers
everyone else at once, and it ends the stuck connection after its time-out."""

import shutil
import socket
import ssl
import struct
import tempfile
import threading
import time

import pytest

import conftest
import h2client
from h2client import frame

BIG = bytes(i * 13 % 251 for i in range(65536))
# Above one block: sent from the file's descriptor over plain HTTP/1.
LARGE = BIG * 16 + b"end"
PAGE = b"<html>small</html>\n"
CONN_TIMEOUT_MS = 5000
# A stalled server answers nobody for the whole time-out; a served probe takes
# a fraction of a second even on a loaded machine.
PROBE_LIMIT = 2.5
ATTACK_SECONDS = 3


@pytest.fixture(scope="module")
def server():
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = conftest.InprocServer(workdir, apps=True, https=True)
    srv.web("e2e/big.bin").write_bytes(BIG)
    srv.web("e2e/large.bin").write_bytes(LARGE)
    srv.web("e2e/small.html").write_bytes(PAGE)
    srv.configure(httpcore={"HTTP_CONN_TIMEOUT": str(CONN_TIMEOUT_MS)})
    srv.start()
    yield srv
    assert srv.stop() == 0, srv.log()
    shutil.rmtree(workdir, ignore_errors=True)


def tls_context(alpn=None):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if alpn:
        context.set_alpn_protocols(alpn)
    return context


def reluctant_reader(port, tls, alpn=None):
    """A connection whose receive buffer is as small as the system allows."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    sock.settimeout(10)
    sock.connect(("127.0.0.1", port))
    return tls_context(alpn).wrap_socket(sock) if tls else sock


def h2_pings(conn):
    conn.sendall(h2client.PREFACE + frame(h2client.SETTINGS, 0, 0))
    ping = frame(h2client.PING, 0, 0, b"stalling")
    return lambda: ping * 64


def h2_requests(conn):
    conn.sendall(h2client.PREFACE + frame(h2client.SETTINGS, 0, 0))
    # A fresh coder's first block refers to no entry it adds: it may be sent again as it is.
    block = h2client.Encoder().encode([(":method", "GET"), (":scheme", "http"), (":path", "/e2e/big.bin"),
                                       (":authority", "127.0.0.1")])
    sid = iter(range(1, 1 << 30, 2))
    return lambda: frame(h2client.HEADERS, h2client.END_HEADERS | h2client.END_STREAM, next(sid), block)


def h1_pipelined(conn):
    return lambda: b"GET /e2e/big.bin HTTP/1.1\r\nHost: a\r\n\r\n" * 4


def h1_large_file(conn):
    return lambda: b"GET /e2e/large.bin HTTP/1.1\r\nHost: a\r\n\r\n" * 4


def ws_echo(conn):
    conn.sendall(b"GET /wsecho HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    payload = bytes(60000)
    masked = bytes([0x82, 0xFE]) + struct.pack(">H", len(payload)) + b"\0\0\0\0" + payload
    return lambda: masked


ATTACKS = {
    "h2-pings": (h2_pings, ["h2"]),
    "h2-requests": (h2_requests, ["h2"]),
    "h1-pipelined": (h1_pipelined, ["http/1.1"]),
    "h1-large-file": (h1_large_file, ["http/1.1"]),
    "websocket-echo": (ws_echo, None),
}


def fetch(url_port, tls):
    """One request for the small page on a new connection; its answer's time."""
    start = time.monotonic()
    sock = socket.create_connection(("127.0.0.1", url_port), timeout=PROBE_LIMIT)
    if tls:
        sock = tls_context(["http/1.1"]).wrap_socket(sock)
    with sock:
        sock.sendall(b"GET /e2e/small.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        answer = b""
        while PAGE not in answer:
            chunk = sock.recv(4096)
            assert chunk, answer
            answer += chunk
    assert answer.startswith(b"HTTP/1.1 200"), answer
    return time.monotonic() - start


def attack(conn, next_batch, seconds):
    """Sends batches for the time, reading nothing, as long as the server takes them."""
    conn.settimeout(0.5)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            conn.sendall(next_batch())
        except socket.timeout:
            if isinstance(conn, ssl.SSLSocket):
                return  # a TLS write cut short cannot be taken up again
        except (ssl.SSLError, OSError):
            return


def ended(conn, timeout):
    """True once the server ends the connection: nothing is read before its
    time-out is over (reading would let it go on), then what it sent is read away."""
    time.sleep(CONN_TIMEOUT_MS / 1000 + 2.5)
    conn.settimeout(timeout)
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if not conn.recv(65536):
                return True
    except (ConnectionError, ssl.SSLError):
        return True
    except (socket.timeout, TimeoutError):
        return False
    return False


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
@pytest.mark.parametrize("kind", ATTACKS)
def test_a_client_that_reads_nothing_stalls_nobody(server, kind, tls):
    start, alpn = ATTACKS[kind]
    if alpn is None and tls:
        pytest.skip("the echo application is reached over plain HTTP")
    fetch(server.https_port, True)  # the TLS service's first client pays for its start
    conn = reluctant_reader(server.https_port if tls else server.port, tls, alpn)
    next_batch = start(conn)
    attacker = threading.Thread(target=attack, args=(conn, next_batch, ATTACK_SECONDS))
    attacker.start()
    times = []
    deadline = time.monotonic() + ATTACK_SECONDS + 1
    try:
        while time.monotonic() < deadline:
            times += [fetch(server.port, False), fetch(server.https_port, True)]
            time.sleep(0.2)
    finally:
        attacker.join()
    assert max(times) < PROBE_LIMIT, times
    # The stuck connection ends after the time-out; everyone else is served at once.
    assert ended(conn, 10), kind
    conn.close()
    for port, over_tls in ((server.port, False), (server.https_port, True)):
        assert fetch(port, over_tls) < PROBE_LIMIT
