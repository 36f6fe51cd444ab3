"""What an open session may do follows its user: a change of his groups,
his suspension or his deletion (through "/ruvo", "/userapi" or the runtime's
user table) reaches the session's next request, an event stream of a session
that ends or loses the right ends, a user lifts none of his own limits, and a
request whose session has ended is told so instead of "no rights"."""

import json
import re
import subprocess

import pytest

import conftest
from conftest import GUEST, PLAIN

# A second administrator: the user whose session the changes are made on.
VICTIM = ("admin2", "Admin2Pass1")
USERS = f"""<USER NAME="{VICTIM[0]}" PASSWORD="{VICTIM[1]}"><GROUP NAME="harlune"/><GROUP NAME="User"/>""" \
        """<GROUP NAME="Drive Administrator"/></USER>"""
ENDED = "Your session has ended: log in again."
PROTOCOLS = {"http/1.1": "--http1.1", "h2": "--http2-prior-knowledge"}
PRIVATE = "private/page.txt"  # a file of the web root only logged-in users read


def protect(host):
    """A directory of the web root that only logged-in users ("User") read."""
    (host.drive("C") / conftest.WEB_ROOT / PRIVATE).parent.mkdir(parents=True)
    (host.drive("C") / conftest.WEB_ROOT / PRIVATE).write_text("for users\n")
    host.write_config()
    text = re.sub(r"(<BASE [^>]*>)", r'\1<DIRECTORY NAME="private" READ="User"/>', host.config_path().read_text(), count=1)
    host.config_path().write_text(text)


@pytest.fixture
def host(tmp_path):
    h = conftest.drive_with_users(tmp_path, conftest.user_database(USERS), prepare=protect)
    yield h
    assert h.stop() == 0, h.log()[-4000:]


def request(session, method, path, body=None, protocol="http/1.1"):
    """(status, headers, body text) of a request with the session's cookie and token."""
    args = ["-X", method, "-H", f"X-CSRF-Token: {session.token}", PROTOCOLS[protocol]]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    status, headers, raw = session.curl(path, *args)
    return status, headers, raw.decode("utf-8", "replace")


def privileges(session):
    status, _, body = request(session, "GET", "/STATUSAPP?type=LOGGEDINUSER")
    assert status == 200, body
    return json.loads(body)["privileges"]


# How an administrator's session (or the console) makes each change on VICTIM.
CHANGES = {
    ("ruvo", "demote"): ("PUT", f"/ruvo/users/{VICTIM[0]}", {"groups": ["Drive Guest"]}),
    ("ruvo", "suspend"): ("PUT", f"/ruvo/users/{VICTIM[0]}", {"suspended": "true"}),
    ("ruvo", "delete"): ("DELETE", f"/ruvo/users/{VICTIM[0]}", None),
    ("userapi", "demote"): ("PUT", f"/userapi/users/{VICTIM[0]}/groups", ["User"]),
    ("userapi", "suspend"): ("PUT", f"/userapi/users/{VICTIM[0]}", {"DEACTIVATED": "True"}),
    ("userapi", "delete"): ("DELETE", f"/userapi/users/{VICTIM[0]}", None),
    ("kvtr", "demote"): f"kvtr set-groups system {VICTIM[0]} harlune User",
    ("kvtr", "suspend"): f"kvtr set-attrs system {VICTIM[0]} DEACTIVATED=TRUE",
    ("kvtr", "delete"): f"kvtr delete-user system {VICTIM[0]}",
}


def change(host, admin, via, what):
    how = CHANGES[(via, what)]
    if via == "kvtr":
        assert host.command(how) == "result 0", how
        return
    method, path, body = how
    status, _, text = request(admin, method, path, body)
    assert status in (200, 201, 204), (via, what, status, text)


@pytest.mark.parametrize("via", ["ruvo", "userapi", "kvtr"])
def test_a_change_of_a_user_reaches_his_open_sessions(host, via):
    admin = conftest.login(host)
    for what in ("demote", "suspend", "delete"):
        if what != "demote":
            # The user as he was, in Drive Administrator.
            host.command(f"kvtr delete-user system {VICTIM[0]}")
            conftest.add_user(host, VICTIM[0], VICTIM[1], "User")
            # Console words are split at spaces: the role goes in through the administrator.
            status, _, text = request(admin, "PUT", f"/userapi/users/{VICTIM[0]}/groups", ["User", "Drive Administrator"])
            assert status == 201, text
        victims = {p: conftest.login(host, VICTIM) for p in PROTOCOLS}
        for protocol, victim in victims.items():
            assert request(victim, "GET", "/ruvo/users", protocol=protocol)[0] == 200
        assert 9 in privileges(victims["http/1.1"])
        change(host, admin, via, what)
        for protocol, victim in victims.items():
            status, _, body = request(victim, "GET", "/ruvo/users", protocol=protocol)
            assert status == 403, (via, what, protocol, body)
            # A demoted user keeps his session with what his groups give now;
            # a suspended or deleted one keeps none, and is told so.
            assert (ENDED in body) == (what != "demote"), (via, what, protocol, body)
            # The neighbours: he gives himself the role back, makes an administrator.
            back = request(victim, "PUT", f"/ruvo/users/{VICTIM[0]}", {"groups": ["Drive Administrator"]}, protocol)
            made = request(victim, "POST", "/ruvo/users", {"name": "mine", "password": "MinePass123",
                                                            "groups": ["Drive Administrator"]}, protocol)
            assert (back[0], made[0]) == (403, 403), (via, what, protocol, back, made)
        if what == "demote":
            assert 9 not in privileges(victims["http/1.1"])
            assert victims["h2"].whoami()[0] == VICTIM[0]
        else:
            assert victims["h2"].whoami()[0] == ""
    assert request(admin, "GET", "/ruvo/users")[0] == 200


def test_a_suspended_guest_reads_no_drive_data(host):
    admin = conftest.login(host)
    guest = conftest.login(host, GUEST)
    assert request(guest, "GET", "/RTCAPP")[0] == 200
    assert request(admin, "PUT", f"/ruvo/users/{GUEST[0]}", {"suspended": "true"})[0] == 200
    for protocol in PROTOCOLS:
        status, _, body = request(guest, "GET", "/RTCAPP", protocol=protocol)
        assert status == 403 and ENDED in body, (protocol, body)
    # Lifting the suspension gives no session back: he logs in again.
    assert request(admin, "PUT", f"/ruvo/users/{GUEST[0]}", {"suspended": "false"})[0] == 200
    assert request(guest, "GET", "/RTCAPP")[0] == 403
    assert request(conftest.login(host, GUEST), "GET", "/RTCAPP")[0] == 200


def test_a_user_lifts_none_of_his_own_limits(host):
    user = conftest.login(host, PLAIN)
    limits = {"INACTIVITY_TIMEOUT": "86400000", "GLOBAL_TIMEOUT": "86400000", "PW_MAX_AGE": "0",
              "MUST_CHANGE_PASSWORD": "false", "PW_MIN_LEN": "1"}
    for name, value in limits.items():
        status, _, body = request(user, "PUT", f"/userapi/users/{PLAIN[0]}", {name: value})
        assert status == 403, (name, body)
    # Through the runtime's table with his own session.
    token = host.command(f"kvtr login {PLAIN[0]} {PLAIN[1]}").split()[-1]
    for name, value in limits.items():
        assert host.command(f"kvtr set-attrs {token} {PLAIN[0]} {name}={value}") != "result 0", name
    assert "INACTIVITY_TIMEOUT" not in host.command(f"kvtr attrs system {PLAIN[0]}")
    # What limits nobody stays his own, and an administrator sets the limits.
    assert request(user, "PUT", f"/userapi/users/{PLAIN[0]}", {"COMMENT": "mine"})[0] == 200
    admin = conftest.login(host)
    assert request(admin, "PUT", f"/userapi/users/{PLAIN[0]}", {"INACTIVITY_TIMEOUT": "600000"})[0] == 200
    assert request(admin, "PUT", f"/userapi/users/{conftest.ADMIN[0]}", {"INACTIVITY_TIMEOUT": "600000"})[0] == 200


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
