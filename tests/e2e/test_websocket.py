"""WebSockets through the test echo application "/wsecho": the handshake's
exact answer (RFC 6455 section 1.3 key), refused handshakes, echoed messages of
every length form, pings answered with their data, the session limit and the
frame-size cap, with a python3-websockets client and raw sockets."""

import asyncio
import os
import re
import socket
import struct
import threading
import urllib.parse
import time

import pytest
import websockets

from conftest import curl

SAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ=="
SAMPLE_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="
MAX_PAYLOAD = 128 * 1024


@pytest.fixture
def server(inproc):
    return inproc(apps=True).start()


def handshake(server, headers, key=SAMPLE_KEY, path="/wsecho"):
    """Sends an upgrade request; returns the socket and what came back up to the blank line."""
    sock = server.connect()
    lines = [f"GET {path} HTTP/1.1", "Host: 127.0.0.1"]
    if key is not None:
        lines.append(f"Sec-WebSocket-Key: {key}")
    lines += headers
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            break
        answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    length = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
    while length and len(body) < int(length.group(1)):
        chunk = sock.recv(4096)
        if not chunk:
            break
        body += chunk
        answer += chunk
    return sock, answer


UPGRADE = ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13"]


def until_closed(sock, timeout=10):
    """Everything the server sends until it closes the connection."""
    received = b""
    sock.settimeout(timeout)
    while True:
        chunk = sock.recv(4096)
        if not chunk:
            break
        received += chunk
    sock.close()
    return received


def test_answer_to_the_sample_key_is_exact(server):
    sock, answer = handshake(server, UPGRADE + ["Sec-WebSocket-Protocol: superchat, Chat"])
    sock.close()
    assert answer == (b"HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
                      b"Sec-WebSocket-Version-Server: 13\r\nSec-WebSocket-Accept: " + SAMPLE_ACCEPT.encode() +
                      b"\r\nSec-WebSocket-Protocol: chat\r\n\r\n")


@pytest.mark.parametrize("headers,key", [
    (["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 8"], SAMPLE_KEY),
    (["Upgrade: h2c", "Connection: Upgrade", "Sec-WebSocket-Version: 13"], SAMPLE_KEY),
    (["Upgrade: websocket", "Connection: keep-alive", "Sec-WebSocket-Version: 13"], SAMPLE_KEY),
    (UPGRADE, None),
    (UPGRADE, "A" * 600),                      # a key beyond the accept buffer
    (UPGRADE, "dGhlIHNhbXBsZSBub25jZQ"),       # not 16 bytes
])
def test_refused_handshake_sends_no_101(server, headers, key):
    sock, answer = handshake(server, headers, key)
    sock.close()
    assert answer.startswith(b"HTTP/1.1 400"), answer
    assert answer.endswith(b"refused D3C40120"), answer


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 60))


def test_messages_echoed_in_every_length_form(server):
    async def talk():
        async with websockets.connect(server.url("/wsecho").replace("http", "ws"), subprotocols=["chat"],
                                      max_size=None) as ws:
            assert ws.subprotocol == "chat"
            answers = []
            for message in ["Hello", "", "x" * 125, "y" * 126, "z" * 65535, os.urandom(70000), "ü" * 40000,
                            os.urandom(MAX_PAYLOAD)]:
                await ws.send(message)
                answers.append((message, await ws.recv()))
            return answers

    for sent, received in run(talk()):
        assert received == sent, len(sent)


def test_fragmented_message_echoed_frame_by_frame(server):
    async def talk():
        async with websockets.connect(server.url("/wsecho").replace("http", "ws"), max_size=None) as ws:
            await ws.send(["Hel", "", "lo"])
            return await ws.recv()

    assert run(talk()) == "Hello"


def test_echoes_wait_while_the_client_does_not_read(server):
    """A client that reads nothing for a while: the echoes go out in order
    once it reads again, each with its own opcode, and the ping behind them is
    answered in turn."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect(("127.0.0.1", server.port))
    sock.sendall(("GET /wsecho HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-WebSocket-Key: " + SAMPLE_KEY + "\r\n" +
                  "\r\n".join(UPGRADE) + "\r\n\r\n").encode())
    frames = []
    expected = b""
    for n in range(60):
        message = bytes([n]) * 100000
        opcode = 0x81 if n % 2 else 0x82
        frames.append(bytes([opcode, 0xFF]) + struct.pack(">Q", len(message)) + b"\x00\x00\x00\x00" + message)
        expected += bytes([opcode, 0x7F]) + struct.pack(">Q", len(message)) + message
    frames.append(bytes([0x89, 0x84, 0, 0, 0, 0]) + b"last" + bytes([0x88, 0x80, 0, 0, 0, 0]))
    expected += bytes([0x8A, 0x04]) + b"last" + bytes([0x88, 0x00])
    sender = threading.Thread(target=lambda: [sock.sendall(frame) for frame in frames])
    sender.start()
    time.sleep(2)  # nothing read meanwhile: the server's side fills up
    received = until_closed(sock, 60)
    sender.join()
    head, _, body = received.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 101")
    assert body == expected


def test_ping_answered_with_its_data(server):
    async def talk():
        async with websockets.connect(server.url("/wsecho").replace("http", "ws")) as ws:
            for data in [b"", b"probe", bytes(range(125))]:
                pong = await ws.ping(data)
                await asyncio.wait_for(pong, 5)  # websockets matches the pong's data to its ping
            await ws.send("still open")
            return await ws.recv()

    assert run(talk()) == "still open"


def masked(first, payload, key=b"\x37\xfa\x21\x3d"):
    """A client frame: first byte (FIN, opcode), then the payload (below 64 KiB) masked with the key."""
    length = bytes([0x80 | len(payload)]) if len(payload) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    return bytes([first]) + length + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def test_raw_frames(server):
    """A masked "Hello" in the bytes of RFC 6455 section 5.7, a text split
    inside a character, a ping answered with its data, and the close answered
    with a close frame."""
    sock, answer = handshake(server, UPGRADE)
    assert answer.startswith(b"HTTP/1.1 101")
    sock.sendall(bytes([0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58]))
    sock.sendall(masked(0x01, b"\xc3") + masked(0x80, b"\xbc"))
    sock.sendall(masked(0x89, b"hi"))
    sock.sendall(masked(0x88, b""))
    expected = (bytes([0x81, 0x05]) + b"Hello" + bytes([0x01, 0x01]) + b"\xc3" + bytes([0x80, 0x01]) + b"\xbc" +
                bytes([0x8A, 0x02]) + b"hi" + bytes([0x88, 0x00]))
    assert until_closed(sock) == expected


@pytest.mark.parametrize("frames,status", [
    (bytes([0x81, 0x05]) + b"Hello", 1002),
    (masked(0x80, b"lo"), 1002),
    (masked(0x01, b"Hel") + masked(0x81, b"lo"), 1002),
    (masked(0x89, b"x" * 126), 1002),
    (masked(0x09, b"x") + masked(0x80, b"y"), 1002),
    (masked(0x81, b"ab\xff"), 1007),
    (masked(0x81, b"\xed\xa0\x80"), 1007),
    (masked(0x01, b"a\xe2\x82") + masked(0x80, b""), 1007),
], ids=["unmasked", "continuation-of-nothing", "message-inside-a-message", "ping-of-126-bytes", "fragmented-ping",
        "invalid-byte", "surrogate", "message-ends-inside-a-character"])
def test_frames_against_the_protocol_close_the_session(server, frames, status):
    sock, answer = handshake(server, UPGRADE)
    assert answer.startswith(b"HTTP/1.1 101")
    sock.sendall(frames)
    # Fragments before the offending frame are echoed as they come; the close ends it.
    assert until_closed(sock).endswith(bytes([0x88, 0x02]) + struct.pack(">H", status))
    # The session's slot is free again: the next one is answered at once.
    sock, answer = handshake(server, UPGRADE)
    sock.settimeout(1)
    assert answer.startswith(b"HTTP/1.1 101")
    sock.sendall(masked(0x81, b"ok"))
    assert sock.recv(16) == bytes([0x81, 0x02]) + b"ok"
    sock.close()


def test_idle_session_pinged_every_20_seconds(server):
    """The keep-alive timer (10 s) keeps the connection's watchdog quiet and
    pings on every second tick, so an idle session outlives the connection
    time-out (10 s in the factory configuration), also across a time the
    server could not look at it."""
    sock, answer = handshake(server, UPGRADE)
    assert answer.startswith(b"HTTP/1.1 101")
    sock.settimeout(60)
    start = time.monotonic()
    assert sock.recv(16) == bytes([0x89, 0x00])
    # The timer runs from the server's start, so its first tick comes 0-10 s
    # after the handshake and the ping with the second one, 10-20 s after it
    # (later on a loaded machine), never with the first.
    assert 9 < time.monotonic() - start < 45
    # Just after that tick the server is held up for longer than the time-out
    # (as by a key generation): its connection check, due well before the next
    # tick, runs late in the same turn as that tick, and must not count the
    # wait against a session whose keep-alive was due in it.
    status, _, body = curl(server.url("/busy?10500"))
    assert (status, body) == (200, b"00000000")
    sock.sendall(bytes([0x8A, 0x80, 0, 0, 0, 0]))  # its pong
    sock.sendall(bytes([0x81, 0x82, 0, 0, 0, 0]) + b"ok")
    assert sock.recv(16) == bytes([0x81, 0x02]) + b"ok"
    sock.close()
    assert curl(server.url("/busy?0"))[0] == 200  # and another client is served at once


@pytest.mark.parametrize("length", [MAX_PAYLOAD + 1, 0xFFFFFFFF, 1 << 32])
def test_frame_above_the_cap_closes_with_1009(server, length):
    sock, answer = handshake(server, UPGRADE)
    assert answer.startswith(b"HTTP/1.1 101")
    # Only the head is sent: the length is refused before anything is allocated.
    sock.sendall(bytes([0x82, 0xFF]) + struct.pack(">Q", length) + b"\x00\x00\x00\x00")
    assert until_closed(sock) == bytes([0x88, 0x02]) + struct.pack(">H", 1009)


def test_ping_flood_delays_no_other_client(server):
    """A client that sends pings as fast as it can (and reads the pongs, so its
    session never waits on its output): another client's request is answered
    while the flood goes on."""
    flooder, answer = handshake(server, UPGRADE)
    assert answer.startswith(b"HTTP/1.1 101"), answer
    flooding = threading.Event()
    stop = threading.Event()
    burst = masked(0x89, b"") * 10000

    def flood():
        flooder.settimeout(None)
        deadline = time.monotonic() + 30
        while not stop.is_set() and time.monotonic() < deadline:
            flooder.sendall(burst)
            flooding.set()
        stop.set()

    def drain():
        while not stop.is_set() and flooder.recv(65536):
            pass

    threads = [threading.Thread(target=flood), threading.Thread(target=drain, daemon=True)]
    for thread in threads:
        thread.start()
    try:
        assert flooding.wait(10)
        status, _, body = curl(server.url("/nothing-here"))
        assert not stop.is_set(), "answered only once the flood ended"
        assert status == 404, body
    finally:
        stop.set()
        threads[0].join()
        flooder.close()


def peer_handshake(server, source):
    """A handshake from another address of the machine (a client of its own)."""
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=10, source_address=(source, 0))
    sock.sendall(("GET /wsecho HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-WebSocket-Key: " + SAMPLE_KEY + "\r\n" +
                  "\r\n".join(UPGRADE) + "\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer or (answer.startswith(b"HTTP/1.1 503") and not answer.endswith(b"0120")):
        chunk = sock.recv(4096)
        if not chunk:
            break
        answer += chunk
    return sock, answer


def made_way(sock):
    """The session ended to make way: a close frame with 1013 (try again later), then the close."""
    assert until_closed(sock) == bytes([0x88, 0x02]) + struct.pack(">H", 1013)


def test_sessions_shared_between_clients(server):
    """One client holding all 20 sessions gives up the one idle longest to a
    newcomer; a client holding one gives up its own to its own newcomer; when
    every client holds one, a newcomer is refused with 503 until one ends."""
    hoarder = []
    for _ in range(20):
        sock, answer = peer_handshake(server, "127.0.0.2")
        assert answer.startswith(b"HTTP/1.1 101"), answer
        hoarder.append(sock)
    hoarder[-1].sendall(masked(0x81, b"busy"))  # a message is work: this one stays
    assert hoarder[-1].recv(16) == b"\x81\x04busy"
    sock, answer = peer_handshake(server, "127.0.0.3")
    assert answer.startswith(b"HTTP/1.1 101"), answer
    made_way(hoarder.pop(0))
    others = [sock]
    for s in hoarder:
        s.sendall(bytes([0x88, 0x80, 1, 2, 3, 4]))
        assert until_closed(s) == bytes([0x88, 0x00])
    for n in range(19):
        sock, answer = peer_handshake(server, f"127.0.0.{10 + n}")
        assert answer.startswith(b"HTTP/1.1 101"), answer
        others.append(sock)
    sock, answer = peer_handshake(server, "127.0.0.40")
    sock.close()
    assert answer.startswith(b"HTTP/1.1 503") and b"\r\nretry-after: 1\r\n" in answer.lower(), answer
    assert answer.endswith(b"refused E7120120"), answer
    # A client's own newcomer takes the place of its older session.
    sock, answer = peer_handshake(server, "127.0.0.10")
    assert answer.startswith(b"HTTP/1.1 101"), answer
    made_way(others.pop(1))
    others.append(sock)
    first = others.pop(0)
    first.sendall(bytes([0x88, 0x80, 1, 2, 3, 4]))
    assert until_closed(first) == bytes([0x88, 0x00])
    sock, answer = peer_handshake(server, "127.0.0.40")
    assert answer.startswith(b"HTTP/1.1 101"), answer
    for s in others + [sock]:
        s.close()


USERS = """<?xml version="1.0" encoding="UTF-8"?>
<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="alice" PASSWORD="AlicePass1"><GROUP NAME="harlune"/><GROUP NAME="User"/></USER>
  <GROUPS/>
  <GROUPMAPPING/>
</USERDATABASE>
"""


def test_logged_in_user_needs_the_security_token(inproc):
    """Cross-site WebSocket hijacking: a logged-in user's handshake carries the
    session's token in front of the sub-protocols ("cswshs-<token>, chat")."""
    server = inproc(apps=True)
    (server.factory / "KORVANE/QUORVANT/RUVO/USERDATABASE.XML").write_text(USERS)
    server.start()
    status, _, body = curl(server.url("/wslogin?alice:AlicePass1"))
    assert status == 200, body
    handle, token = body.decode().split()
    path = f"/wsecho/as?{handle}"  # the session again, as its cookie would give it
    for protocols in ["chat", "cswshs-AAAAAAAAAAAAAAAAAAAAAAAAAAA%3D, chat", "cswshs-" + urllib.parse.quote(token, safe="")]:
        sock, answer = handshake(server, UPGRADE + ["Sec-WebSocket-Protocol: " + protocols], path=path)
        sock.close()
        assert answer.startswith(b"HTTP/1.1 400"), (protocols, answer)
        assert answer.endswith(b"refused D4580120"), answer
    sock, answer = handshake(server, UPGRADE + ["Sec-WebSocket-Protocol: cswshs-" + urllib.parse.quote(token, safe="") +
                                                ", chat"], path=path)
    sock.close()
    assert answer.startswith(b"HTTP/1.1 101"), answer
    assert b"\r\nSec-WebSocket-Protocol: chat\r\n" in answer

    async def talk():
        async with websockets.connect(server.url(path).replace("http", "ws"),
                                      subprotocols=["cswshs-" + urllib.parse.quote(token, safe=""), "chat"]) as ws:
            assert ws.subprotocol == "chat"
            await ws.send("as alice")
            return await ws.recv()

    assert run(talk()) == "as alice"
    # Without a login the same request needs no token.
    sock, answer = handshake(server, UPGRADE + ["Sec-WebSocket-Protocol: chat"])
    sock.close()
    assert answer.startswith(b"HTTP/1.1 101"), answer
