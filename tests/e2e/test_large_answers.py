"""Answers whose body takes several writes (a static file, a template page, an
application's whole answer) end on the server with the write that hands over
their last byte: pipelined requests behind them are answered at once, a
client that reconnects the moment it has its answer finds the slot free, and
exactly the announced length goes out, whatever happens to the file. Files
above one block go from their descriptor on plain HTTP/1 connections: the
same bytes, in order with the answers around them, for slow and vanishing
clients too."""

import os
import socket
import ssl
import struct
import threading
import time

import pytest

import conftest
import h2client
from conftest import Reader

# Around the writers' blocks (16 KiB for pages and applications, 64 KiB for
# static files): whole blocks and a bit over.
SIZES = (16384, 49152, 70000, 131072)
# One block of the static writer (read and written), just above it and well
# above it (sent from the file's descriptor over plain HTTP/1).
FILE_SIZES = (65536, 65537, (1 << 20) + 3)
# More than the socket buffers of both ends hold.
HUGE = (8 << 20) + 3
PATTERN = bytes(65 + (i * 7) % 26 for i in range(26))


def body(size):
    return (PATTERN * (size // len(PATTERN) + 1))[:size]


def paths(size):
    """The same bytes as a static file, as a .html page (a template without
    code: chunked, written by the page application) and through an
    application's whole answer of a file."""
    return (f"/big/{size}.txt", f"/big/{size}.html", f"/e2e/send/big/{size}.txt")


def reluctant_client(server, receive_buffer=4096, tls=False):
    """A connection whose receive buffer holds little: the server's answer
    stays with it while the client does not read."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(10)
    s.connect(("127.0.0.1", server.https_port if tls else server.port))
    if not tls:
        return s
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context.wrap_socket(s)


@pytest.fixture(scope="module")
def server():
    def prepare(srv):
        for size in SIZES:
            srv.web(f"big/{size}.txt").write_bytes(body(size))
            srv.web(f"big/{size}.html").write_bytes(body(size))
        for size in FILE_SIZES + (HUGE,):
            srv.web(f"big/{size}.bin").write_bytes(body(size))
        srv.web("big/1024.bin").write_bytes(body(1024))
        srv.https_port = conftest.free_port()  # an HTTPS server beside the HTTP one

    yield from conftest.inproc_with_pages({}, prepare, apps=True)


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_pipelined_answers_of_several_writes_each_end_with_their_last_byte(server, tls):
    # Before, a page of whole 16 KiB blocks was answered but never ended: the
    # requests behind it waited for the connection's 10 s time-out.
    for size in SIZES:
        for path in paths(size):
            with server.connect(timeout=5, tls=tls) as s:
                get = f"GET {path} HTTP/1.1\r\nHost: a\r\n\r\n".encode()
                s.sendall(get * 2 + get.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
                reader = Reader(s)
                for n in range(3):
                    status, _, got = reader.response()
                    assert (status, got) == ("HTTP/1.1 200 OK", body(size)), (path, n, status, len(got))
                assert reader.buffer == b"" and reader.closed(timeout=3), path
    conftest.assert_serves(server.port, timeout=0.5)


@pytest.mark.parametrize("transport", ["h2c", "tls"])
def test_large_answers_of_every_kind_share_one_http2_connection(server, transport):
    client = h2client.Endpoint(server, transport).client(timeout=5).handshake()
    try:
        streams = {}
        for size in SIZES:
            for path in paths(size):
                sid = 1 + 2 * len(streams)
                client.headers(sid, client.request_fields(path))
                streams[sid] = (path, size)
        bodies = {sid: b"" for sid in streams}
        statuses, ended = {}, set()
        deadline = time.monotonic() + 10
        while len(ended) < len(streams):
            ftype, flags, sid, payload = client.read_frame(max(deadline - time.monotonic(), 0.01))
            if ftype == h2client.DATA and payload:
                bodies[sid] += payload
                # The connection's window is shared: every stream's bytes are given back.
                client.send(h2client.WINDOW_UPDATE, 0, 0, struct.pack(">I", len(payload)))
                if not flags & h2client.END_STREAM:
                    client.send(h2client.WINDOW_UPDATE, 0, sid, struct.pack(">I", len(payload)))
            elif ftype == h2client.HEADERS and flags & h2client.END_HEADERS:
                statuses[sid] = dict(client.decoded[sid].pop(0))[":status"]
            assert ftype != h2client.RST_STREAM, (streams[sid], payload)
            if flags & h2client.END_STREAM and ftype in (h2client.HEADERS, h2client.DATA):
                ended.add(sid)
        for sid, (path, size) in streams.items():
            assert (statuses[sid], bodies[sid]) == ("200", body(size)), (path, statuses[sid], len(bodies[sid]))
    finally:
        client.close()
    conftest.assert_serves(server.port, timeout=0.5)


@pytest.mark.parametrize("path", ["/big/changing.bin", "/e2e/send/big/changing.bin"], ids=["static", "application"])
def test_a_file_changed_while_it_is_sent_never_spills_into_the_next_answer(server, path):
    # Large enough that the server is still reading it (its socket takes a few
    # MiB at most) when the client, which reads nothing yet, has it changed: grown, the bytes beyond the
    # announced length went out as the start of the next answer; cut short,
    # the next answer was taken for the rest of the body.
    size = 8 << 20
    file = server.written("big/changing.bin")
    file.parent.mkdir(parents=True, exist_ok=True)
    for change in ("grow", "cut"):
        file.write_bytes(b"a" * size)
        with reluctant_client(server, 8192) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: a\r\n\r\nOPTIONS / HTTP/1.1\r\nHost: a\r\n\r\n".encode())
            reader = Reader(s)
            while b"\r\n\r\n" not in reader.buffer:
                reader.buffer += s.recv(4096)
            with open(file, "r+b") as f:
                if change == "grow":
                    f.seek(0, 2)
                    f.write(b"EXTRA" * 2000)
                else:
                    f.truncate(size * 3 // 4)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
            if change == "grow":
                status, headers, body = reader.response()
                assert (status, headers["content-length"], body == b"a" * size) == ("HTTP/1.1 200 OK", str(size), True), path
                assert reader.response()[0] == "HTTP/1.1 200 OK", path
            else:
                # What there was, then the close: the client knows the answer is short.
                with pytest.raises(EOFError):
                    reader.response()
                assert reader.buffer == b"a" * (size * 3 // 4), (path, len(reader.buffer))
    conftest.assert_serves(server.port, timeout=0.5)


def test_thirty_clients_that_reconnect_at_once_all_get_the_large_file_whole(server):
    # As a browser or a benchmark does after "Connection: close": before, the
    # slot stayed taken until the next write event found the end of the file,
    # and the new connection got the fixed 503 or took an idle client's slot.
    size, rounds = 49152, 15
    request = f"GET /big/{size}.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n".encode()
    failures = []

    def client(k):
        for n in range(rounds):
            try:
                with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                    s.sendall(request)
                    status, _, got = Reader(s).response()
            except (OSError, EOFError) as error:
                failures.append((k, n, repr(error)))
                return
            if (status, got) != ("HTTP/1.1 200 OK", body(size)):
                failures.append((k, n, status, len(got)))

    threads = [threading.Thread(target=client, args=(k,)) for k in range(30)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert failures == [], failures[:5]
    conftest.assert_serves(server.port, timeout=0.5)


def file_paths(size):
    """A file as the static writer and as an application's whole answer send it."""
    return (f"/big/{size}.bin", f"/e2e/send/big/{size}.bin")


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_large_files_pipelined_between_small_answers_arrive_whole_and_in_order(server, tls):
    # The head of a file sent from its descriptor is held to the end of the
    # round: it must still reach the client before the file's bytes, and the
    # answers around it in their order.
    small = "/big/16384.txt"
    for size in FILE_SIZES:
        for path in file_paths(size):
            asked = [("GET", small), ("GET", path), ("HEAD", path), ("GET", small), ("GET", path)]
            with server.connect(timeout=10, tls=tls) as s:
                s.sendall(b"".join(f"{method} {target} HTTP/1.1\r\nHost: a\r\n\r\n".encode() for method, target in asked))
                reader = Reader(s)
                for n, (method, target) in enumerate(asked):
                    status, headers, got = reader.response()
                    want = b"" if method == "HEAD" else body(16384 if target == small else size)
                    assert (status, got) == ("HTTP/1.1 200 OK", want), (path, n, status, len(got))
                    if method == "GET":
                        assert headers["content-length"] == str(len(want)), (path, n)
                assert reader.buffer == b"", path
    conftest.assert_serves(server.port, timeout=0.5)


class SlowBites:
    """A client's socket read in small bites, with a pause every few of them."""

    def __init__(self, sock, bite=2048, every=24, pause=0.1):
        self.sock, self.bite, self.every, self.pause, self.bites = sock, bite, every, pause, 0

    def recv(self, n):
        self.bites += 1
        if self.bites % self.every == 0:
            time.sleep(self.pause)
        return self.sock.recv(min(n, self.bite))


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
def test_pipelined_files_reach_a_slow_reader_whole_and_in_order(server, tls):
    # A small file (head and body in one send), one block (head and body in
    # one gather send), one from its descriptor (the head, then the file) and
    # a HEAD, asked all at once by a client that reads little at a time: each
    # answer waits behind the one before it, whichever of them it is.
    large = (1 << 20) + 3
    asked = [("GET", 1024), ("GET", 65536), ("GET", large), ("HEAD", large), ("GET", 1024), ("GET", large),
             ("GET", 65536)]
    with reluctant_client(server, tls=tls) as s:
        s.settimeout(10)
        s.sendall(b"".join(f"{method} /big/{size}.bin HTTP/1.1\r\nHost: a\r\n\r\n".encode() for method, size in asked))
        time.sleep(1)  # the socket fills: what follows waits in the server
        reader = Reader(SlowBites(s))
        for n, (method, size) in enumerate(asked):
            status, headers, got = reader.response()
            want = b"" if method == "HEAD" else body(size)
            assert (status, len(got), got == want) == ("HTTP/1.1 200 OK", len(want), True), (n, method, size)
        assert reader.buffer == b""
    conftest.assert_serves(server.port, timeout=0.5)


@pytest.mark.parametrize("tls", [False, True], ids=["plain", "tls"])
@pytest.mark.parametrize("path", file_paths(HUGE), ids=["static", "application"])
def test_a_slow_reader_gets_every_byte_of_a_large_file_while_others_are_served(server, path, tls):
    # Over TLS the records the socket does not take wait with the connection alone.
    with reluctant_client(server, tls=tls) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: a\r\n\r\nGET /big/16384.txt HTTP/1.1\r\nHost: a\r\n\r\n".encode())
        reader = Reader(s)
        while b"\r\n\r\n" not in reader.buffer:
            reader.buffer += s.recv(4096)
        # It stops reading for a while, then reads in small bites with pauses.
        for pause in (1.5, 0.5, 0.5):
            time.sleep(pause)
            conftest.assert_serves(server.port, timeout=0.5)
            for _ in range(64):
                reader.buffer += s.recv(4096)
        status, headers, got = reader.response()
        assert (status, headers["content-length"], len(got), got == body(HUGE)) == \
            ("HTTP/1.1 200 OK", str(HUGE), HUGE, True), path
        assert reader.response()[2] == body(16384), path
    conftest.assert_serves(server.port, timeout=0.5)


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


@pytest.mark.parametrize("path", file_paths(HUGE), ids=["static", "application"])
def test_a_client_that_vanishes_mid_file_costs_nothing(server, path):
    # Once whole first: what the server keeps of the file's folder is kept from here on.
    with server.connect(timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n".encode())
        assert Reader(s).response()[2] == body(HUGE)
    before = open_descriptors(server.proc.pid)
    for how in ("reset", "close", "reset"):
        s = reluctant_client(server)
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: a\r\n\r\n".encode())
        assert s.recv(4096).startswith(b"HTTP/1.1 200 OK"), path
        if how == "reset":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        conftest.assert_serves(server.port, timeout=0.5)
    # The connections and the files' descriptors go as soon as the server meets the ends.
    deadline = time.monotonic() + 5
    while open_descriptors(server.proc.pid) > before and time.monotonic() < deadline:
        time.sleep(0.1)
    assert open_descriptors(server.proc.pid) <= before, path
