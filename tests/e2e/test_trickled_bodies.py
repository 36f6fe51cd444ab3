"""Request bodies trickled in, a byte just before each check, by more clients
than the table has slots, plain and TLS, some of them renewing their
connections: a body counts as work only at its pace, so every newcomer on every
port (HTTP/1.1, HTTPS, h2c, h2) is served throughout, and the server ends the
trickling requests."""

import ssl
import threading
import time

import pytest

from test_connection_table import NEWCOMERS, SERVED_WITHIN, start

# One byte each of these many seconds, in turn over the attackers: all of them
# inside the grace period, most inside half of it.
TRICKLES = (0.5, 0.9, 1.5, 1.9)
CONN_TIMEOUT_MS = 5000
# A body far behind its pace ends within the connection time-out; a body that
# still held its slot after this long was not ended.
ENDED_WITHIN = CONN_TIMEOUT_MS / 1000 + 5
# The login form reads its body whole: a request the server reads, not refuses.
HEAD = b"POST /FormLogin HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n"


class Trickler:
    """One attacker: a body byte every `every` seconds on its own connection,
    a new connection whenever the server ends one; with `renew` it also opens
    a new one every two bytes itself. Notes when the server first ended one."""

    def __init__(self, server, tls, every, renew):
        self.server, self.tls, self.every, self.renew = server, tls, every, renew
        self.started = time.monotonic()
        self.first_end = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            try:
                sock = self.server.connect(timeout=10, tls=self.tls)
            except (OSError, ssl.SSLError):
                self.stop.wait(0.1)
                continue
            with sock:
                if self._trickle(sock) and self.first_end is None:
                    self.first_end = time.monotonic()

    def _trickle(self, sock):
        """True when the server ended the connection, False when the attacker left it."""
        try:
            sock.sendall(HEAD)
            sent = 0
            while not self.stop.wait(self.every):
                if self.renew and sent == 2:
                    return False
                sock.sendall(b"x")
                sent += 1
        except (OSError, ssl.SSLError):
            return True
        return False

    def close(self):
        self.stop.set()
        self.thread.join()


@pytest.mark.parametrize("attackers", [30, 40])
def test_trickled_bodies_give_way_and_end(inproc, attackers):
    server = start(inproc, HTTP_CONN_TIMEOUT=str(CONN_TIMEOUT_MS))
    crowd = [Trickler(server, tls=i % 2 == 1, every=TRICKLES[i % len(TRICKLES)], renew=i % 3 == 2)
             for i in range(attackers)]
    try:
        time.sleep(1)  # every slot holds a trickled body
        deadline = time.monotonic() + ENDED_WITHIN
        while time.monotonic() < deadline:
            for kind, served in NEWCOMERS.items():
                begun = time.monotonic()
                assert served(server), f"{kind} newcomer refused"
                assert time.monotonic() - begun < SERVED_WITHIN, kind
        staying = [t for t in crowd if not t.renew]
        kept = [(t.every, t.tls) for t in staying if t.first_end is None]
        assert not kept, f"trickled bodies never ended: {kept}"
    finally:
        for trickler in crowd:
            trickler.close()
    for kind, served in NEWCOMERS.items():
        assert served(server), kind

