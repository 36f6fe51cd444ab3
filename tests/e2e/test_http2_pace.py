"""HTTP/2 streams held only at a working pace. Clients that trickle their
request bodies, or let their answers through a byte at a time, on every stream
they may open, or that keep renewing connections of downloads they never
read, take the whole pool of 30 streams; a newcomer over h2c and over TLS
(ALPN "h2") is still answered at once throughout (a connection above its
share gives its slowest stream back), and the trickling connections end
after the connection time-out (a trickle is no work)."""

import ssl
import threading
import time

import pytest

import h2client
from h2client import frame

PAGE = b"<html>newcomer</html>\n"
BIG = bytes(i * 7 % 253 for i in range(1 << 20))
CONN_TIMEOUT_MS = 3000
# The bound for a newcomer's answer: a refused one is refused at once,
# a served one answers in milliseconds; only a stream left waiting takes longer.
ANSWER_WITHIN = 1.0


@pytest.fixture
def server(inproc):
    srv = inproc(apps=True, https=True)
    srv.web("h2/page.html").write_bytes(PAGE)
    srv.web("h2/big.bin").write_bytes(BIG)
    srv.configure(httpcore={"HTTP_CONN_TIMEOUT": str(CONN_TIMEOUT_MS)})
    return srv.start()


def opened(client, sids):
    """Sends a PING behind the requests: once it is answered the server took (or refused) every one.
    Answers the streams refused."""
    client.send(h2client.PING, 0, 0, b"opened!!")
    refused = set()
    while True:
        ftype, flags, sid, _ = client.read_frame()
        if ftype == h2client.PING and flags & h2client.ACK:
            return set(sids) - refused
        if ftype == h2client.RST_STREAM:
            refused.add(sid)


class Trickler(threading.Thread):
    """One connection of `streams` streams that each move a byte every `every` seconds: uploads (POST, a
    body of 12000 bytes announced) that get one DATA byte, or downloads of a 1 MiB file whose client
    gives a window of 0 and then one byte more. What the server sends is read between. Notes when the
    server ended the connection."""

    def __init__(self, endpoint, streams, every, direction):
        super().__init__(daemon=True)
        upload = direction == "upload"
        self.client = endpoint.client().handshake(b"" if upload else h2client.setting(4, 0))
        sids = range(1, 2 * streams, 2)
        for sid in sids:
            if upload:
                fields = self.client.request_fields("/h2echo", "POST", [("content-type", "application/json"),
                                                                        ("content-length", "12000")])
                self.client.headers(sid, fields, end_stream=False)
            else:
                self.client.headers(sid, self.client.request_fields("/h2/big.bin"))
        self.open = opened(self.client, sids)
        self.byte = (lambda sid: frame(h2client.DATA, 0, sid, b"{")) if upload else \
            (lambda sid: frame(h2client.WINDOW_UPDATE, 0, sid, (1).to_bytes(4, "big")))
        self.every = every
        self.reset = 0
        self.ended_at = None
        self.stop = threading.Event()

    def run(self):
        next_byte = time.monotonic() + self.every
        try:
            while not self.stop.is_set():
                try:
                    ftype, _, sid, _ = self.client.read_frame(max(next_byte - time.monotonic(), 0.01))
                    if ftype == h2client.RST_STREAM and sid in self.open:
                        self.open.discard(sid)
                        self.reset += 1
                    elif ftype == h2client.GOAWAY:
                        break
                except TimeoutError:
                    pass
                if time.monotonic() >= next_byte:
                    self.client.send_raw(b"".join(self.byte(sid) for sid in sorted(self.open)))
                    next_byte += self.every
        except (h2client.Closed, ConnectionError, ssl.SSLError, OSError):
            pass
        self.ended_at = time.monotonic()
        self.client.close()


class Renewer(threading.Thread):
    """Connections that each ask for `streams` downloads of a 1 MiB file and read none, all closed and
    opened anew, one after the other, every `every` seconds: each arrives while the others are
    away for a moment and gets its share as it is then."""

    def __init__(self, endpoint, connections, streams, every):
        super().__init__(daemon=True)
        self.endpoint, self.connections, self.streams, self.every = endpoint, connections, streams, every
        self.held = []
        self.rounds = 0
        self.stop = threading.Event()
        self.renew()

    def renew(self):
        for client in self.held:
            client.close()
        self.held = []
        for _ in range(self.connections):
            client = self.endpoint.client().handshake()
            for sid in range(1, 2 * self.streams, 2):
                client.headers(sid, client.request_fields("/h2/big.bin"))
            client.ping()
            self.held.append(client)
        self.rounds += 1

    def run(self):
        while not self.stop.wait(self.every):
            try:
                self.renew()
            except (h2client.Closed, ConnectionError, ssl.SSLError, OSError, TimeoutError):
                pass
        for client in self.held:
            client.close()


def newcomers_served(server, seconds):
    """Newcomers over h2c and over TLS in turn for a while: each gets its page at once."""
    deadline = time.monotonic() + seconds
    served = 0
    while time.monotonic() < deadline:
        for transport in ("h2c", "tls"):
            client = h2client.Endpoint(server, transport).client().handshake()
            client.headers(1, client.request_fields("/h2/page.html"))
            start = time.monotonic()
            headers, body = client.response(1, timeout=ANSWER_WITHIN)
            assert (headers[":status"], body) == ("200", PAGE), transport
            assert time.monotonic() - start < ANSWER_WITHIN, transport
            client.close()
            served += 1
        time.sleep(0.1)
    return served


@pytest.mark.parametrize("every,transport,direction", [
    (0.5, "h2c", "upload"), (0.9, "tls", "upload"), (1.5, "h2c", "upload"), (1.9, "tls", "upload"),
    (0.9, "h2c", "download"), (1.9, "tls", "download"),
])
def test_streams_that_trickle_leave_streams_to_newcomers_and_end(server, every, transport, direction):
    """Three connections open 15, 10 and 5 streams (all 30) and move a byte on each stream every
    `every` seconds, sent or let through their window (a byte just before the old second without
    movement, or the 2 s grace, ran out). Newcomers are served at once throughout, and the
    tricklers' connections end after the connection time-out although their bytes keep coming."""
    endpoint = h2client.Endpoint(server, transport)
    tricklers = [Trickler(endpoint, streams, every, direction) for streams in (15, 10, 5)]
    assert [len(t.open) for t in tricklers] == [15, 10, 5]
    for trickler in tricklers:
        trickler.start()
    began = time.monotonic()
    assert newcomers_served(server, max(2.0, 2 * every + 0.5)) >= 4
    # Newcomers took streams of the connections above their share.
    assert sum(t.reset for t in tricklers) >= 1
    for trickler in tricklers:
        trickler.join(timeout=CONN_TIMEOUT_MS / 1000 + 10)
        assert trickler.ended_at is not None, "a trickling connection is still served"
        assert trickler.ended_at - began < CONN_TIMEOUT_MS / 1000 + 2 * every + 5


@pytest.mark.parametrize("transport", ["h2c", "tls"])
def test_connections_of_unread_downloads_renewed_leave_streams_to_newcomers(server, transport):
    """Four connections of 10 unread 1 MiB downloads, renewed every 0.8 s: each arrives while the
    others are away and gets a large share (15, 10, 7, 6: more than the 30 streams), its streams
    always younger than a second. Newcomers are served at once throughout."""
    endpoint = h2client.Endpoint(server, transport)
    renewer = Renewer(endpoint, connections=4, streams=10, every=0.8)
    renewer.start()
    try:
        assert newcomers_served(server, 3.0) >= 4
    finally:
        renewer.stop.set()
        renewer.join(timeout=20)
    assert renewer.rounds >= 3
