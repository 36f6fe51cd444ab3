"""HTTP/2 with prior knowledge on a plain connection and over TLS (ALPN "h2"),
each test on both: curl and nghttp fetch
files and upload bodies that the test application "/h2echo" reads through the
request block; a raw client checks the server's SETTINGS, PING, connection errors,
the pseudo-header check and the server-wide stream pool."""

import shutil
import ssl
import subprocess
import tempfile
import time

import pytest

import conftest
import h2client
from h2client import frame, setting

PAGE = b"<html>hello over h2</html>\n"
BIG = bytes(i * 7 % 253 for i in range(1048576))


def fnv(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return f"bytes={len(data)} fnv={value:08x}".encode()


@pytest.fixture(scope="module", params=["h2c", "tls"])
def server(request):
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = conftest.InprocServer(workdir, apps=True, https=True)
    srv.web("h2/page.html").write_bytes(PAGE)
    srv.web("h2/big.bin").write_bytes(BIG)
    srv.start()
    yield h2client.Endpoint(srv, request.param)
    assert srv.stop() == 0, srv.log()
    shutil.rmtree(workdir, ignore_errors=True)


def test_curl_gets_heads_and_posts(server, tmp_path):
    # curl falls back to HTTP/1.1 when TLS does not agree on "h2".
    version = subprocess.run(["curl", "-sk", "--http2", "-o", "/dev/null", "-w", "%{http_version}",
                              *(["--http2-prior-knowledge"] if not server.tls else []), server.url("/h2/page.html")],
                             capture_output=True, timeout=20, check=True).stdout
    assert version == b"2"
    status, headers, body = server.curl(server.url("/h2/page.html"))
    assert (status, body) == (200, PAGE)
    assert headers["content-type"].startswith("text/html")
    assert headers["x-frame-options"] == "SAMEORIGIN"
    assert "connection" not in headers and "transfer-encoding" not in headers

    status, _, body = server.curl("-I", server.url("/h2/page.html"))
    assert (status, body.strip()) == (200, b"")

    status, _, body = server.curl(server.url("/h2/big.bin"))
    assert status == 200 and body == BIG

    upload = tmp_path / "upload.bin"
    upload.write_bytes(BIG)
    status, _, body = server.curl("--data-binary", f"@{upload}", server.url("/h2echo"))
    assert (status, body) == (200, fnv(BIG))

    status, _, _ = server.curl(server.url("/h2/none.html"))
    assert status == 404


def test_nghttp_uploads_two_bodies_at_once(server, tmp_path):
    upload = tmp_path / "upload.bin"
    payload = bytes(i % 241 for i in range(200 * 1024))
    upload.write_bytes(payload)
    out = subprocess.run(["nghttp", "-d", str(upload), server.url("/h2echo?a"), server.url("/h2echo?b")],
                         capture_output=True, timeout=30, check=True).stdout
    assert out == fnv(payload) * 2


def test_nghttp_uploads_a_body_with_trailers(server, tmp_path):
    upload = tmp_path / "upload.bin"
    payload = bytes(i % 239 for i in range(100 * 1024))
    upload.write_bytes(payload)
    out = subprocess.run(["nghttp", "-d", str(upload), "--trailer", "x-checksum: 1", server.url("/h2echo")],
                         capture_output=True, timeout=30, check=True).stdout
    assert out == fnv(payload)


def test_http1_goes_on_beside(server):
    status, _, body = conftest.curl("--http1.1", "-k", server.url("/h2/page.html"))
    assert (status, body) == (200, PAGE)


def test_answers_of_one_connection_follow_their_heads(server):
    """The heads of one connection's answers, the same again and again, then
    another file's, a 404, and the file changed (a new length, then a new body of
    the same length): each reads as the file is now, alike to a new connection's."""
    page = server.server.web("h2/changes.html")
    page.write_bytes(b"<p>first</p>\n")
    notes = server.server.web("h2/notes.txt")
    notes.write_bytes(b"plain words\n")

    def fetch(client, sid, path):
        client.headers(sid, client.request_fields(path))
        headers, body = client.response(sid)
        # A page of constants is sent with its length once its output is kept, without on the run that keeps it.
        return {k: v for k, v in headers.items() if k not in ("date", "content-length")}, body, headers.get("content-length")

    client = client_of(server)
    sid = 1
    files = {"/h2/changes.html": page, "/h2/notes.txt": notes}
    steps = [("/h2/changes.html", None), ("/h2/changes.html", None), ("/h2/changes.html", None), ("/h2/notes.txt", None),
             ("/h2/notes.txt", None), ("/h2/none.html", None), ("/h2/changes.html", b"<p>second, longer</p>\n"),
             ("/h2/changes.html", b"<p>third, longer!</p>\n"), ("/h2/notes.txt", b"more plain words\n"),
             ("/h2/notes.txt", b"same plain words\n"), ("/h2/notes.txt", None), ("/h2/changes.html", None)]
    for path, content in steps:
        if content is not None:
            files[path].write_bytes(content)
        headers, body, length = fetch(client, sid, path)
        sid += 2
        fresh = client_of(server)
        fresh_headers, fresh_body, fresh_length = fetch(fresh, 1, path)
        assert (fresh_headers, fresh_body) == (headers, body), path
        assert {length, fresh_length} <= {None, str(len(body))}, path
        fresh.close()
        if path.endswith("none.html"):
            assert headers[":status"] == "404"
            continue
        expected = files[path].read_bytes()
        assert (headers[":status"], body) == ("200", expected)
        assert headers["content-type"].startswith("text/html" if path.endswith(".html") else "text/plain")
        assert headers["x-frame-options"] == "SAMEORIGIN"
    client.close()


def client_of(server):
    client = server.client()
    client.handshake()
    return client


def test_the_first_frame_after_the_preface_is_the_server_settings(server):
    client = server.client()
    client.send_raw(h2client.PREFACE)
    client._fill(len(h2client.SERVER_SETTINGS), time.monotonic() + 10)
    got = client.buffer[:len(h2client.SERVER_SETTINGS)]
    # MAX_CONCURRENT_STREAMS is the connection's share: it depends on the connections open.
    assert got[:11] + got[15:] == h2client.SERVER_SETTINGS[:11] + h2client.SERVER_SETTINGS[15:]
    assert 1 <= int.from_bytes(got[11:15], "big") <= 15
    client.close()


def test_ping_is_echoed(server):
    client = server.client().handshake()
    assert client.ping(b"12345678") == b"12345678"
    client.close()


def test_window_update_of_zero_ends_the_connection(server):
    client = server.client().handshake()
    client.send(h2client.WINDOW_UPDATE, 0, 0, (0).to_bytes(4, "big"))
    assert client.goaway_code() == h2client.PROTOCOL_ERROR
    assert client.closed()


def test_the_largest_max_frame_size_is_accepted(server):
    client = server.client().handshake(setting(5, 16777215))
    client.headers(1, client.request_fields("/h2/big.bin"))
    headers, body = client.response(1, timeout=30)
    assert headers[":status"] == "200" and body == BIG
    client.close()


@pytest.mark.parametrize("path", ["/a\r\nx: y", "/a b HTTP/1.1", "/a\n"])
def test_a_path_with_line_breaks_or_spaces_is_a_protocol_error(server, path):
    client = server.client().handshake()
    client.headers(1, client.request_fields(path), huffman=False)
    assert client.goaway_code() == h2client.PROTOCOL_ERROR
    assert client.closed()


def share_setting(client):
    """The MAX_CONCURRENT_STREAMS of the next SETTINGS the server sends (ACKed)."""
    while True:
        ftype, flags, _, payload = client.wait_for(h2client.SETTINGS)
        if not flags & h2client.ACK:
            client.send(h2client.SETTINGS, h2client.ACK, 0)
            values = {int.from_bytes(payload[i:i + 2], "big"): int.from_bytes(payload[i + 2:i + 6], "big")
                      for i in range(0, len(payload), 6)}
            if 3 in values:
                return values[3]


def open_uploads(client, count, first=1):
    """Uploads that have not ended hold their streams; answers the streams refused (REFUSED_STREAM)."""
    for sid in range(first, first + 2 * count, 2):
        client.headers(sid, client.request_fields("/h2echo", "POST"), end_stream=False)
    client.send(h2client.PING, 0, 0, b"12345678")  # answered once every stream was read
    refused = set()
    while True:
        ftype, flags, sid, payload = client.read_frame()
        if ftype == h2client.PING and flags & h2client.ACK:
            return refused
        if ftype == h2client.RST_STREAM:
            assert int.from_bytes(payload, "big") == h2client.REFUSED_STREAM
            refused.add(sid)


@pytest.mark.parametrize("transport", ["h2c", "tls"])
def test_streams_are_shared_among_connections(inproc, transport):
    """The server's 30 streams: a lone connection may open half of them, two 10 each; the share is
    announced as MAX_CONCURRENT_STREAMS when it changes, and a stream beyond it is refused alone."""
    srv = inproc(apps=True, https=True)
    srv.web("h2/page.html").write_bytes(PAGE)
    server = h2client.Endpoint(srv.start(), transport)
    first = server.client()
    first.send_raw(h2client.PREFACE)
    first.send(h2client.SETTINGS, 0, 0)
    assert share_setting(first) == 15
    assert open_uploads(first, 16) == {31}
    second = server.client()
    second.send_raw(h2client.PREFACE)
    second.send(h2client.SETTINGS, 0, 0)
    assert share_setting(second) == 10
    assert share_setting(first) == 10
    assert open_uploads(second, 11) == {21}
    # The first one keeps what it has, but opens no more while above its share.
    assert open_uploads(first, 1, first=33) == {33}
    # The held streams still end normally.
    first.send(h2client.DATA, h2client.END_STREAM, 1, b"abc")
    headers, body = first.response(1)
    assert headers[":status"] == "200" and body == fnv(b"abc")
    second.close()
    assert share_setting(first) == 15
    first.close()
    answered_promptly(server)


def hold_streams(server, streams=30, settings=b""):
    """A client that asks for a large file on every stream it may open and reads none of them."""
    client = server.client().handshake(settings)
    for sid in range(1, 2 * streams, 2):
        client.headers(sid, client.request_fields("/h2/big.bin"))
    client.ping()
    return client


@pytest.mark.parametrize("hold", ["big", "window-0"])
@pytest.mark.parametrize("transport", ["h2c", "tls"])
def test_clients_that_read_nothing_leave_streams_to_a_newcomer(inproc, transport, hold):
    """Three clients ask for 30 large files each and read none (or with stream windows of 0): together
    they hold the whole pool. A newcomer is still served at its first request, by a raw
    client and by curl: the idlest streams of clients above their share give way."""
    srv = inproc(apps=True, https=True)
    srv.web("h2/page.html").write_bytes(PAGE)
    srv.web("h2/big.bin").write_bytes(BIG)
    server = h2client.Endpoint(srv.start(), transport)
    settings = setting(4, 0) if hold == "window-0" else b""
    holders = [hold_streams(server, settings=settings) for _ in range(3)]
    time.sleep(1.2)  # their streams have not moved for a second
    for _ in range(2):
        newcomer = server.client().handshake()
        for sid in (1, 3):
            newcomer.headers(sid, newcomer.request_fields("/h2/page.html"))
        for sid in (1, 3):
            headers, body = newcomer.response(sid)
            assert (headers[":status"], body) == ("200", PAGE)
        newcomer.close()
        status, _, body = server.curl(server.url("/h2/page.html"))
        assert (status, body) == (200, PAGE)
    for holder in holders:
        holder.close()


def ended_while_pinging(client, seconds=30):
    """Pings every half second; True once the server ends the connection (GOAWAY or close)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            client.send(h2client.PING, 0, 0, b"12345678")
            until = time.monotonic() + 0.5
            while time.monotonic() < until:
                if client.read_frame(max(until - time.monotonic(), 0.01))[0] == h2client.GOAWAY:
                    return True
        except TimeoutError:
            continue
        except (h2client.Closed, ConnectionError, ssl.SSLError):
            return True
    return False


@pytest.mark.parametrize("transport", ["h2c", "tls"])
def test_streams_that_do_not_move_time_out_despite_pings(inproc, transport):
    """A client with stream windows of 0 asks for files, then only pings: its streams make no progress
    and PINGs are no work, so the connection time-out (1.5 s here) ends it."""
    srv = inproc(apps=True, https=True)
    srv.web("h2/big.bin").write_bytes(BIG)
    srv.configure(httpcore={"HTTP_CONN_TIMEOUT": "1500"})
    server = h2client.Endpoint(srv.start(), transport)
    holder = hold_streams(server, streams=4, settings=setting(4, 0))
    assert ended_while_pinging(holder)
    holder.close()


def answered_promptly(server):
    """Another client is answered within half a second once it is connected."""
    client = server.client(timeout=5).handshake()
    client.headers(1, client.request_fields("/h2/page.html"))
    headers, body = client.response(1, timeout=0.5)
    assert (headers[":status"], body) == ("200", PAGE)
    client.close()


def flood(client, units):
    """Sends the units of frames in batches until the server closes."""
    for at in range(0, len(units), 50):
        try:
            client.send_raw(b"".join(units[at:at + 50]))
        except (ConnectionError, ssl.SSLError):
            return


def test_streams_opened_and_reset_at_once_end_the_connection(server):
    client = server.client().handshake()
    # One block for every request: a fresh coder's first block refers to no
    # entry it adds, so it may be sent again as it is.
    block = client.block(client.request_fields("/h2/page.html"))
    flood(client, [frame(h2client.HEADERS, h2client.END_HEADERS | h2client.END_STREAM, sid, block) +
                   frame(h2client.RST_STREAM, 0, sid, (h2client.CANCEL).to_bytes(4, "big")) for sid in range(1, 4000, 2)])
    assert client.goaway_code() == h2client.ENHANCE_YOUR_CALM
    assert client.closed()
    answered_promptly(server)


def test_the_goaway_reaches_a_client_that_has_not_read_its_answers_and_keeps_sending(server):
    """The GOAWAY of a connection error waits behind answer bytes the client has
    not read yet, while more of its frames arrive: the close lets everything out
    and ends the connection in order (a reset would drop the GOAWAY)."""
    client = server.client(rcvbuf=4096).handshake()
    client.headers(1, client.request_fields("/h2/big.bin"))
    time.sleep(0.5)  # the answer fills the way to the client
    client.send(h2client.WINDOW_UPDATE, 0, 0, (0).to_bytes(4, "big"))
    client.send_raw(frame(h2client.PING, 0, 0, b"unread!!") * 200)
    time.sleep(0.5)
    assert client.goaway_code() == h2client.PROTOCOL_ERROR
    assert client.closed()
    answered_promptly(server)


@pytest.mark.parametrize("kind", ["continuation", "data"])
def test_floods_of_empty_frames_end_the_connection(server, kind):
    client = server.client().handshake()
    if kind == "continuation":
        client.send(h2client.HEADERS, h2client.END_STREAM, 1, client.block(client.request_fields("/h2/page.html")))
        empty = frame(h2client.CONTINUATION, 0, 1)
    else:
        client.headers(1, client.request_fields("/h2echo", "POST"), end_stream=False)
        empty = frame(h2client.DATA, 0, 1)
    flood(client, [empty] * 100000)
    assert client.goaway_code() == h2client.ENHANCE_YOUR_CALM
    assert client.closed()
    answered_promptly(server)



def u32(value):
    return value.to_bytes(4, "big")


def test_frames_on_a_stream_the_server_reset_are_ignored(server):
    """A body the server answered and then stopped (RST_STREAM NO_ERROR: longer than it takes in) may
    still arrive: what the client had in flight is dropped without an answer, up to the window the
    stream had; beyond it the client broke flow control."""
    client = server.client().handshake()
    # "/" refuses a POST at once, before its body.
    client.headers(1, client.request_fields("/", "POST", [("content-length", "1000000")]), end_stream=False)
    assert client.response(1)[0][":status"] == "405"
    assert client.wait_for(h2client.RST_STREAM, 1)[3] == u32(h2client.NO_ERROR)
    client.send_raw(frame(h2client.DATA, 0, 1, b"x") * 1000 + frame(h2client.PING, 0, 0, b"in-step!"))
    while True:
        ftype, flags, sid, payload = client.read_frame()
        assert ftype != h2client.RST_STREAM, (sid, payload)
        if ftype == h2client.PING:
            assert (flags, payload) == (h2client.ACK, b"in-step!")
            break
    client.headers(3, client.request_fields("/h2/page.html"))
    assert client.response(3)[1] == PAGE
    # 1000 + 4 * 16384 bytes: beyond the 65535 the stream had.
    flood(client, [frame(h2client.DATA, 0, 1, b"x" * 16384)] * 4)
    assert client.goaway_code() == h2client.FLOW_CONTROL_ERROR
    assert client.closed()
    answered_promptly(server)


def ask_unread(client, streams, then=b""):
    """One burst: the connection's window opened, requests for large answers on the streams, then
    the frames given. The client reads nothing yet: the answers fill the way to it and the server's
    queue of answer frames while the same burst is read."""
    burst = frame(h2client.WINDOW_UPDATE, 0, 0, u32(streams * 65535))
    for sid in range(1, 2 * streams, 2):
        burst += frame(h2client.HEADERS, h2client.END_HEADERS | h2client.END_STREAM, sid,
                       client.block(client.request_fields("/h2/big.bin")))
    client.send_raw(burst + then)
    time.sleep(0.5)


def test_frames_the_client_is_owed_wait_behind_answers_it_has_not_read(server):
    """PING and SETTINGS ACKs are never dropped because unread answers fill the server's queue: they
    reach the client once it reads."""
    client = server.client(rcvbuf=4096).handshake()
    pings = [b"owed-%03d" % i for i in range(3)]
    ask_unread(client, 12, b"".join(frame(h2client.PING, 0, 0, p) for p in pings) + frame(h2client.SETTINGS, 0, 0))
    acks, settings_acks = [], 0
    deadline = time.monotonic() + 20
    while len(acks) < len(pings) or not settings_acks:
        ftype, flags, _, payload = client.read_frame(max(deadline - time.monotonic(), 0.01))
        if ftype == h2client.PING and flags & h2client.ACK:
            acks.append(payload)
        settings_acks += ftype == h2client.SETTINGS and flags & h2client.ACK
    assert acks == pings
    client.close()
    answered_promptly(server)


CONTROL_FLOODS = {
    "settings": frame(h2client.SETTINGS, 0, 0, setting(4, 65535)),
    "ping": frame(h2client.PING, 0, 0, b"12345678"),
    "ping-ack": frame(h2client.PING, h2client.ACK, 0, b"12345678"),
    "settings-ack": frame(h2client.SETTINGS, h2client.ACK, 0),
    "window-update-connection": frame(h2client.WINDOW_UPDATE, 0, 0, u32(1)),
    "window-update-stream": frame(h2client.WINDOW_UPDATE, 0, 1, u32(1)),
    "priority": frame(h2client.PRIORITY, 0, 3, u32(0) + b"\x10"),
    "unknown-type": frame(0x63, 0, 0, b"x"),
}


@pytest.mark.parametrize("kind", list(CONTROL_FLOODS))
def test_floods_of_control_frames_end_the_connection(server, kind):
    client = server.client().handshake()
    client.headers(1, client.request_fields("/h2echo", "POST"), end_stream=False)
    flood(client, [CONTROL_FLOODS[kind]] * 100000)
    assert client.goaway_code() == h2client.ENHANCE_YOUR_CALM
    assert client.closed()
    answered_promptly(server)


def test_a_download_in_small_windows_stays_within_the_budgets(server):
    """h2load with 1 KiB stream windows sends a WINDOW_UPDATE for every frame of 1 MiB, on each stream."""
    out = subprocess.run(["h2load", "-n", "4", "-c", "1", "-m", "2", "-w", "10", server.url("/h2/big.bin")],
                         capture_output=True, timeout=60, text=True).stdout
    assert "4 succeeded, 0 failed, 0 errored" in out, out


@pytest.mark.parametrize("left", ["answered", "upload-open", "frames-unread"])
@pytest.mark.parametrize("transport", ["h2c", "tls"])
def test_peers_that_vanish_free_their_connections(inproc, transport, left):
    """More peers than the server has HTTP/2 connections close TCP without GOAWAY: after an answer, with an
    upload left open, with frames behind the answer the server has not read. Each connection must come free
    with its socket (a server of its own: one that keeps slots would spoil the others)."""
    srv = inproc(apps=True, https=True)
    srv.web("h2/page.html").write_bytes(PAGE)
    server = h2client.Endpoint(srv.start(), transport)
    for _ in range(40):
        client = server.client(timeout=2).handshake()
        client.headers(1, client.request_fields("/h2/page.html"))
        assert client.response(1)[1] == PAGE
        if left == "upload-open":
            client.headers(3, client.request_fields("/h2echo", "POST"), end_stream=False)
            client.send(h2client.DATA, 0, 3, b"partial")
        elif left == "frames-unread":
            client.send_raw(frame(h2client.PING, 0, 0, b"unread!!") * 20)
        client.sock.close()
    answered_promptly(server)
