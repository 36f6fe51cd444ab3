"""A request acts with the rights its session has when it acts, not those it
had when its head came: a body that arrives after its user was demoted,
suspended or deleted changes nothing, over HTTP/1.1 and HTTP/2, for both user
interfaces and a drive application. What runs on after its head (a template
page paused on a slow reader, an event stream, a WebSocket session) ends with
its session; an event stream's connection ends with its last chunk."""

import json
import socket
import subprocess
import time

import pytest

import conftest
import h2client
from test_session_rights import VICTIM, host, request  # noqa: F401 (host: the fixture)

COOKIE = "korvane_vx_session"
DEMOTE = {"groups": ["User"]}
PARAM = (1, 5308, 0)  # drive object, number, index of a parameter an administrator writes (-30 to 30)

# What the victim starts to send as a drive administrator: (path, body, whether it took effect).
ACTIONS = {
    "ruvo": ("/ruvo/users", {"name": "mine", "password": "MinePass123", "groups": ["Drive Administrator"]},
             lambda host, admin: request(admin, "GET", "/ruvo/users/mine")[0] != 404),
    "userapi": ("/userapi/users", {"NAME": "mine", "PASSWORD": "MinePass123", "GROUPS": ["Drive Administrator"]},
                lambda host, admin: request(admin, "GET", "/ruvo/users/mine")[0] != 404),
    "drive": ("/SETPARAMVALUE/", {"number": PARAM[1], "index": str(PARAM[2]), "bit": "null", "donum": str(PARAM[0]),
                                  "value": "17"},
              lambda host, admin: host.command(f"param get {PARAM[0]} {PARAM[1]} {PARAM[2]}") == "17"),
}


def promote(admin):
    """VICTIM back in Drive Administrator, and nothing left of an earlier case."""
    request(admin, "DELETE", "/ruvo/users/mine")
    status, _, body = request(admin, "PUT", f"/ruvo/users/{VICTIM[0]}", {"groups": ["Drive Administrator"]})
    assert status == 200, body


def head(method, path, victim, length):
    return (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {COOKIE}={victim.cookies()[COOKIE]}\r\n"
            f"X-CSRF-Token: {victim.token}\r\nContent-Type: application/json\r\nContent-Length: {length}\r\n\r\n").encode()


def h1_race(host, victim, path, body, change):
    """Head and the body's first byte, the change, then the rest: the answer's status."""
    with socket.create_connection(("127.0.0.1", host.http_port), timeout=15) as sock:
        sock.sendall(head("POST", path, victim, len(body)) + body[:1])
        time.sleep(0.3)
        change()
        sock.sendall(body[1:])
        return conftest.Reader(sock).response()[0].split()[1]


def h2_fields(client, method, path, victim, length):
    return client.request_fields(path, method, [("cookie", f"{COOKIE}={victim.cookies()[COOKIE]}"),
                                                ("x-csrf-token", victim.token), ("content-type", "application/json"),
                                                ("content-length", str(length))])


def h2_race(host, victim, path, body):
    """Stream 1 sends its head and a byte, stream 3 demotes the user himself, stream 1
    sends the rest, all on one connection: the status of stream 1."""
    client = h2client.RawH2(host.http_port).handshake()
    try:
        client.headers(1, h2_fields(client, "POST", path, victim, len(body)), end_stream=False)
        client.send(h2client.DATA, 0, 1, body[:1])
        demote = json.dumps(DEMOTE).encode()
        client.headers(3, h2_fields(client, "PUT", f"/ruvo/users/{VICTIM[0]}", victim, len(demote)), end_stream=False)
        client.send(h2client.DATA, h2client.END_STREAM, 3, demote)
        assert client.response(3)[0][":status"] == "200"
        client.send(h2client.DATA, h2client.END_STREAM, 1, body[1:])
        return client.response(1)[0][":status"]
    finally:
        client.close()


@pytest.mark.parametrize("protocol", ["http/1.1", "h2"])
@pytest.mark.parametrize("action", ACTIONS)
def test_a_body_that_comes_after_a_demotion_changes_nothing(host, action, protocol):
    admin = conftest.login(host)
    path, body, took_effect = ACTIONS[action]
    payload = json.dumps(body).encode()
    host.command(f"param set {PARAM[0]} {PARAM[1]} {PARAM[2]} 5")
    promote(admin)
    victim = conftest.login(host, VICTIM)
    if protocol == "h2":
        status = h2_race(host, victim, path, payload)
    else:
        status = h1_race(host, victim, path, payload,
                         lambda: request(admin, "PUT", f"/ruvo/users/{VICTIM[0]}", DEMOTE)[0] == 200 or pytest.fail("demote"))
    assert status in ("401", "403"), (action, protocol, status)
    assert not took_effect(host, admin), (action, protocol)
    # The same request as an administrator still acts: the refusal was the demotion's.
    promote(admin)
    victim = conftest.login(host, VICTIM)
    status = h1_race(host, victim, path, payload, lambda: None)
    assert status in ("200", "201"), (action, status)
    assert took_effect(host, admin), action


@pytest.mark.parametrize("ending", ["suspended", "deleted"])
def test_a_body_that_comes_after_its_session_ended_changes_nothing(host, ending):
    admin = conftest.login(host)
    promote(admin)
    victim = conftest.login(host, VICTIM)
    path, body, took_effect = ACTIONS["ruvo"]
    payload = json.dumps(body).encode()
    change = {"suspended": lambda: request(admin, "PUT", f"/ruvo/users/{VICTIM[0]}", {"suspended": "true"}),
              "deleted": lambda: host.command(f"kvtr delete-user system {VICTIM[0]}")}[ending]
    with socket.create_connection(("127.0.0.1", host.http_port), timeout=15) as sock:
        sock.sendall(head("POST", path, victim, len(payload)) + payload[:1])
        time.sleep(0.3)
        change()
        sock.sendall(payload[1:])
        status, _, answer = conftest.Reader(sock).response()
    assert status.split()[1] == "403" and b"Your session has ended" in answer, (status, answer)
    assert not took_effect(host, admin)


# 8 MiB in 64 KiB writes, then a mark: more than the sockets between hold.
SLOW_PAGE = ('<HRSL>\ns = "0123456789abcdef"\nfor (k = 0; k < 12; k++) {\n  s = s + s\n}\n'
             'for (i = 0; i < 128; i++) {\n  write(s)\n}\nwrite("END")\n</HRSL>')


def read_to_end(sock, timeout):
    """Everything the server sends until it closes (or the time is up)."""
    data, deadline = b"", time.monotonic() + timeout
    while time.monotonic() < deadline:
        sock.settimeout(max(deadline - time.monotonic(), 0.01))
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        data += chunk
    return data


def test_a_page_paused_on_a_slow_reader_ends_when_its_user_is_suspended(host):
    admin = conftest.login(host)
    promote(admin)
    (host.drive("C") / conftest.WEB_ROOT / "e2e/slow.html").write_text(SLOW_PAGE)
    for suspend in (False, True):
        victim = conftest.login(host, VICTIM)
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", host.http_port))
        with sock:
            sock.sendall(f"GET /e2e/slow.html HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {COOKIE}={victim.cookies()[COOKIE]}\r\n"
                         "Connection: close\r\n\r\n".encode())
            time.sleep(1)  # the page fills what the sockets hold and waits
            if suspend:
                assert request(admin, "PUT", f"/ruvo/users/{VICTIM[0]}", {"suspended": "true"})[0] == 200
            # Paused, the page may now be read fast: a 4 KiB window made the rest take a minute on a busy machine.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
            data = read_to_end(sock, 60)
        # Read on, the page runs to its end as that user; suspended, it ends where it stood.
        assert data.startswith(b"HTTP/1.1 200")
        assert (b"\r\nEND\r\n" in data[-40:]) != suspend, (suspend, len(data), data[-40:])
        if suspend:
            assert request(admin, "PUT", f"/ruvo/users/{VICTIM[0]}", {"suspended": "false"})[0] == 200


def test_an_event_stream_whose_session_ends_closes_with_its_last_chunk(host):
    admin = conftest.login(host)
    promote(admin)
    victim = conftest.login(host, VICTIM)
    with socket.create_connection(("127.0.0.1", host.http_port), timeout=15) as sock:
        sock.sendall(f"GET /STATUSAPP?type=GENERAL_SYSINFO_SSE HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     f"Cookie: {COOKIE}={victim.cookies()[COOKIE]}\r\n\r\n".encode())
        first = b""
        while b"\n\n" not in first:
            first += sock.recv(4096)
        assert first.startswith(b"HTTP/1.1 200") and b"chunked" in first.lower(), first[:300]
        assert request(admin, "PUT", f"/ruvo/users/{VICTIM[0]}", DEMOTE)[0] == 200
        ended = time.monotonic()
        rest = read_to_end(sock, 8)
        # Its last whole chunk, and the connection's end well before the idle time-out (10 s).
        assert rest.endswith(b"\r\n0\r\n\r\n"), rest[-100:]
        assert time.monotonic() - ended < 6
