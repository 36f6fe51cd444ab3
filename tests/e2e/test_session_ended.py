"""A session that ended (logged out, timed out, its user suspended, demoted
or deleted): its next request is told so over every interface where a client
without a session is told of missing rights, and its event streams end whole
while another session's go on."""

import subprocess

import pytest

import conftest
from test_session_rights import ENDED, PRIVATE, PROTOCOLS, VICTIM, host, request  # noqa: F401 (host: the fixture)


# Requests of an administrator over each interface: (path, method, status an ended session gets).
REFUSALS = [
    ("/RTCAPP", "GET", 403),  # a drive application
    ("/ruvo/users", "GET", 403),
    ("/userapi/users", "GET", 403),
    ("/certapi/stores", "GET", 403),
]


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_a_request_of_an_ended_session_is_told_so(host, protocol, tmp_path):
    admin = conftest.login(host)
    old = conftest.login(host, VICTIM)
    for path, method, _ in REFUSALS + [("/" + PRIVATE, "GET", None)]:
        assert request(old, method, path, protocol=protocol)[0] == 200, path
    status, _, _ = old.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={old.token}")
    assert status == 200
    stranger = conftest.FormSession(host.url(), tmp_path / "none")  # no cookie at all
    stranger.token = ""
    for path, method, refused in REFUSALS:
        status, headers, body = request(old, method, path, protocol=protocol)
        assert status == refused and ENDED in body, (path, status, body)
        # Without a session the answer stays the one of missing rights.
        status, _, body = request(stranger, method, path, protocol=protocol)
        assert status in (401, 403) and ENDED not in body, (path, status, body)
    # A protected file sends an ended session to the login, as a client without one.
    ended_answer = request(old, "GET", "/" + PRIVATE, protocol=protocol)
    stranger_answer = request(stranger, "GET", "/" + PRIVATE, protocol=protocol)
    assert ended_answer[0] == stranger_answer[0] == 302, (ended_answer, stranger_answer)
    assert ended_answer[1]["location"] == stranger_answer[1]["location"]
    assert old.whoami()[0] == ""
    assert request(admin, "GET", "/ruvo/users", protocol=protocol)[0] == 200


def sse(session, protocol):
    """curl reading the status stream of the session; its stdout a pipe."""
    return subprocess.Popen(["curl", "-s", "-N", "--max-time", "60", PROTOCOLS[protocol], "-b", str(session.jar),
                             session.base + "/STATUSAPP?type=GENERAL_SYSINFO_SSE"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def next_event(stream):
    """Reads up to the next event or comment of the stream."""
    line = b"\n"
    while line == b"\n":
        line = stream.stdout.readline()
    assert line.startswith(b"data:") or line.startswith(b":"), line


def ended(stream, timeout=30):
    """curl's exit status once the stream ended by itself (0: the stream's last chunk came)."""
    try:
        stream.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        stream.kill()
        stream.communicate()
        return None
    return stream.returncode


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_an_event_stream_ends_with_its_session(host, protocol):
    admin = conftest.login(host)
    endings = {
        "logout": lambda s: s.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={s.token}"),
        "suspended": lambda s: request(admin, "PUT", f"/ruvo/users/{VICTIM[0]}", {"suspended": "true"}),
        "no role left": lambda s: request(admin, "PUT", f"/userapi/users/{VICTIM[0]}/groups", ["User"]),
        "deleted": lambda s: host.command(f"kvtr delete-user system {VICTIM[0]}"),
    }
    bystander = sse(admin, protocol)
    next_event(bystander)
    for why, end in endings.items():
        if why != "logout":
            host.command(f"kvtr delete-user system {VICTIM[0]}")
            conftest.add_user(host, VICTIM[0], VICTIM[1], "User")
            assert request(admin, "PUT", f"/userapi/users/{VICTIM[0]}/groups", ["User", "Drive Administrator"])[0] == 201
        victim = conftest.login(host, VICTIM)
        stream = sse(victim, protocol)
        next_event(stream)
        end(victim)
        assert ended(stream) == 0, why
    # The administrator's own stream goes on.
    assert bystander.poll() is None
    next_event(bystander)
    bystander.kill()
    bystander.communicate()


def test_an_event_stream_ends_when_its_session_times_out(host):
    admin = conftest.login(host)
    assert request(admin, "PUT", f"/userapi/users/{VICTIM[0]}", {"INACTIVITY_TIMEOUT": "3000"})[0] == 200
    victim = conftest.login(host, VICTIM)
    streams = [sse(victim, protocol) for protocol in PROTOCOLS]
    for stream in streams:
        next_event(stream)
    # The stream is no activity of the session: it times out, the streams end whole.
    assert [ended(stream, 60) for stream in streams] == [0, 0]
    status, _, body = request(victim, "GET", "/ruvo/users")
    assert status == 403 and ENDED in body
