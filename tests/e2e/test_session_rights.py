"""What an open session may do follows its user: a change of his groups,
his suspension or his deletion (through "/ruvo", "/userapi" or the runtime's
user table) reaches the session's next request. test_session_limits.py: a suspended
guest, a user's own limits; test_session_ended.py: what an ended session is
told, and its event streams."""

import json
import re

import pytest

import conftest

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
