"""Slots held by clients that vanish, stay silent or trickle: a WebSocket peer
that closes TCP without a close frame frees its slot, a head that trickles in
is bounded as a whole and yields its slot to clients that send whole requests;
none of them
makes the server task spin. After each, the server answers within a second."""

import os
import select
import socket
import ssl
import subprocess
import threading
import time

import pytest

KEY = "dGhlIHNhbXBsZSBub25jZQ=="
UPGRADE = (f"GET /wsecho HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           f"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {KEY}\r\n\r\n").encode()
FIXED_503 = b"HTTP/1.1 503 Service Unavailable"


def cpu_seconds(proc):
    """User and system time the process has used so far."""
    with open(f"/proc/{proc.pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def assert_not_spinning(server, window=2.0):
    # An idle server waits in select; a spinning one takes what the machine
    # gives it, a good part of the window even on a loaded machine.
    before = cpu_seconds(server.proc)
    time.sleep(window)
    used = cpu_seconds(server.proc) - before
    assert used < 0.25 * window, f"{used:.2f} s of CPU in {window} s idle"


def status_line(port, tls=False):
    """The status line of a GET on a new connection, read within a second."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=1)
    if tls:
        sock = unverified().wrap_socket(sock)
    with sock:
        sock.sendall(b"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        with sock.makefile("rb") as answer:
            return answer.readline().rstrip(b"\r\n")


def assert_serves(port, tls=False):
    line = status_line(port, tls)
    assert line.startswith(b"HTTP/1.1 ") and not line.startswith(FIXED_503), line


def unverified():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def closed_by_server(sock, timeout):
    """Whether the server ends the connection within the time (bytes it sends are read away)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if select.select([sock], [], [], max(0.0, deadline - time.monotonic()))[0]:
            try:
                if not sock.recv(4096):
                    return True
            except ConnectionResetError:
                return True
    return False


@pytest.mark.parametrize("tls", [False, True], ids=["http", "https"])
def test_websocket_peers_that_vanish_free_their_slots(inproc, tls):
    server = inproc(apps=True, https=tls).start()
    port = server.https_port if tls else server.port
    # More than the table's 30 slots: each must come free when its peer goes.
    for _ in range(40):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        if tls:
            sock = unverified().wrap_socket(sock)
        sock.sendall(UPGRADE)
        assert sock.recv(4096).startswith(b"HTTP/1.1 101 "), "handshake"
        sock.close()  # no close frame
    assert_not_spinning(server)
    assert_serves(port, tls)


def test_a_head_that_trickles_in_is_bounded_as_a_whole(inproc):
    server = inproc()
    server.configure(httpcore={"HTTP_CONN_TIMEOUT": "1000"})
    server.start()
    head = b"GET / HTTP/1.1\r\nHost: " + b"a" * 200 + b"\r\n\r\n"
    with server.connect() as sock:
        start = time.monotonic()
        closed = False
        # A byte every 0.3 s keeps the connection from ever being idle.
        for byte in head:
            try:
                sock.sendall(bytes([byte]))
            except (BrokenPipeError, ConnectionResetError):
                closed = True
                break
            if closed_by_server(sock, 0.3):
                closed = True
                break
        waited = time.monotonic() - start
    assert closed and 0.9 < waited < 10, waited
    assert_serves(server.port)


def test_trickling_heads_leave_slots_to_whole_requests(inproc):
    server = inproc().start()
    stop = threading.Event()

    def trickle():
        # A byte every 3 s, a new connection whenever the server ends one.
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
                    for byte in b"GET / HTTP/1.1\r\nHost: " + b"a" * 60:
                        if stop.wait(3):
                            break
                        sock.sendall(bytes([byte]))
            except OSError:
                stop.wait(0.05)

    clients = [threading.Thread(target=trickle, daemon=True) for _ in range(40)]
    for client in clients:
        client.start()
    try:
        time.sleep(3)  # every slot holds a head older than the grace period
        for _ in range(10):
            assert_serves(server.port)
            time.sleep(0.2)
    finally:
        stop.set()
        for client in clients:
            client.join()
    assert_serves(server.port)


# Requests whose client leaves before the server read what it sent.
LEFT_BEHIND = {
    "bad chunk": b"POST /e2e/page.html HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
    "unread body": b"POST /e2e/page.html HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n" + b"x" * 1000,
    "half a head": b"GET /e2e/page.html HTTP/1.1\r\nHost: a\r\n",
}


@pytest.mark.parametrize("request_bytes", LEFT_BEHIND.values(), ids=LEFT_BEHIND.keys())
def test_a_peer_that_leaves_bytes_unread_costs_no_cpu(inproc, request_bytes):
    server = inproc()
    server.web("e2e/page.html").write_text("page")
    server.start()
    for _ in range(3):
        with server.connect() as sock:
            sock.sendall(request_bytes)
            closed_by_server(sock, 0.3)
    assert_not_spinning(server)
    assert_serves(server.port)
