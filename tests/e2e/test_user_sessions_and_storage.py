"""The user database against clients that take what they can and a drive
that takes no more bytes: anonymous logins leave the session records of real
users alone, a change that cannot be stored is answered as a server failure
and changes nothing (served or stored, before or after a restart), and
password hashes never reach the trace."""

import base64
import json
import re
import subprocess

import pytest

import conftest

URN = "urn:com:korvane:harlune:usereditor:"


def anonymous_login(host):
    """A form login without credentials; its status and session cookie."""
    base = host.url()
    status, headers, _ = conftest.curl("-H", "Content-Type: application/json", "-H", f"Origin: {base}",
                                       "--data-binary", '{"Login": "Anonymous", "Password": ""}', base + "/FormLogin")
    return status, headers.get("set-cookie", "")


def serves(host):
    status, _, _ = conftest.curl("--max-time", "1", host.url("http") + "/")
    return status in (200, 302, 404)


def test_anonymous_logins_leave_the_records_of_real_users(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    # More anonymous logins than there are session records.
    for _ in range(12):
        status, cookie = anonymous_login(host)
        assert status == 200 and "korvane_vx_session=" in cookie
    assert "No free session record" not in host.log()
    admin = conftest.login(host)
    assert admin.whoami()[0] == conftest.ADMIN[0]
    assert re.fullmatch(r"result 0 token \S+", host.command("kvtr login admin AdminPass1"))
    assert re.fullmatch(r"result 0 token \S+", host.command("kvtr login user UserPass1"))
    assert serves(host)
    assert host.stop() == 0


def call(host, method, path, body=None, session=None):
    """(status line, parsed body or None) of a /userapi request of the session."""
    args = ["curl", "-s", "-i", "--max-time", "20", "-X", method]
    if session is not None:
        args += ["-H", "Cookie: korvane_vx_session=" + session.cookies()["korvane_vx_session"],
                 "-H", "X-CSRF-Token: " + session.token]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    out = subprocess.run(args + [host.url() + path], capture_output=True, check=True).stdout
    head, _, text = out.partition(b"\r\n\r\n")
    return head.decode("latin-1").split("\r\n")[0].split(" ", 1)[1], json.loads(text) if text else None


def stored_state(host, admin):
    """What the editor and the runtime serve of the users the test changes."""
    status, group = call(host, "GET", "/userapi/groups/Operators", session=admin)
    assert status == "200 OK", group
    return {
        "privileges": sorted(p["NAME"] for p in group["PRIVILEGES"]),
        "user": call(host, "GET", "/userapi/users/user", session=admin)[0],
        "real name": (call(host, "GET", "/userapi/users/user", session=admin)[1] or {}).get("REAL_NAME"),
        "newbie": call(host, "GET", "/userapi/users/newbie", session=admin)[0],
        "runtime's user": host.command("kvtr groups kvtruser").split()[1],
    }


def test_on_a_full_drive_every_change_fails_and_nothing_changes(tmp_path):
    database = conftest.user_database(groups='<GROUP NAME="Operators"><PRIVILEGE NAME="start"/></GROUP>')
    host = conftest.drive_with_users(tmp_path, database)
    admin = conftest.login(host)
    before = stored_state(host, admin)
    assert before == {"privileges": ["start"], "user": "200 OK", "real name": None, "newbie": "404 not found",
                      "runtime's user": "-32761"}

    assert host.command("disk full 3") == "3 bytes left"
    storage_failed = {"type": URN + "storage_failed", "title": "Storage failed"}
    changes = [
        ("PUT", "/userapi/groups/Operators/privileges", ["start", "stop"]),
        ("DELETE", "/userapi/users/user", None),
        ("POST", "/userapi/users", {"NAME": "newbie", "PASSWORD": "NewbiePass1"}),
        ("PUT", "/userapi/users/user", {"REAL_NAME": "Someone"}),
    ]
    for method, path, body in changes:
        status, answer = call(host, method, path, body, admin)
        assert status == "500 internal server error", (method, path, status, answer)
        assert {key: answer[key] for key in storage_failed} == storage_failed, (method, path, answer)
        assert stored_state(host, admin) == before, (method, path)
    # The runtime's own table: the add is answered as failed and leaves no user.
    assert host.command("kvtr add-user system NAME=kvtruser PASSWORD=KvtrPass12 groups User").startswith("result -")
    assert stored_state(host, admin) == before
    assert serves(host)

    # The drive takes bytes again: what is stored is what was served, also
    # after the working copy is saved and the controller restarted.
    assert host.command("disk free") == "no limit"
    assert host.command("event save 2") == "result 0, answer 0 0"
    assert host.stop() == 0
    conftest.start_serving(host)
    admin = conftest.login(host)
    assert stored_state(host, admin) == before
    assert host.stop() == 0


def test_password_changes_leave_no_hash_in_the_trace(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    # Every record of the library, down to its most detailed.
    assert "harlune tracelevel set successfully" in host.command("websrv hr_tracelevel 12")
    passwords = ["UserPass1", "UserPass2", "UserPass3", "UserPass4"]
    for old, new in zip(passwords, passwords[1:]):
        assert host.command(f"kvtr change-password user {old} {new}") == "result 0"
    session = conftest.login(host, ("user", passwords[-1]))
    assert session.whoami()[0] == "user"
    folder = host.drive("A") / "USER/QUORVANT/RUVO"
    stored = next(p for p in folder.iterdir() if p.name.lower() == "userdatabase.xml").read_text()
    history = re.search(r'PW_HISTORY="([^"]*)"', stored).group(1).split()
    hashes = [base64.b64decode(entry)[1:].decode() for entry in history]
    assert len(hashes) >= 3 and all(h.startswith("$pbkdf2-sha256$") for h in hashes)
    trace = host.log()
    # The history's trace record is kept, with counts only.
    assert re.search(r"HRLN_XUDB_EvictOldPasswords: \d+ entries, \d+ kept", trace)
    for secret in hashes + history + [h.split("$")[-1] for h in hashes]:
        assert secret not in trace
    assert "$pbkdf2" not in trace
    # The passwords appear only in the console lines the test itself sent.
    for line in trace.splitlines():
        if "kvtr " not in line and "/FormLogin" not in line:
            assert not any(p in line for p in passwords), line
    assert host.stop() == 0


def alive(session):
    """Whether the session's cookies still name its user."""
    return session.whoami()[0] == session.user


def logout(session):
    status, _, _ = session.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={session.token}")
    assert status == 200


def test_no_account_takes_the_session_records_of_the_others(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    # The plain user logs in again and again over both schemes, through the
    # form and the runtime's table: he holds a share of the records, his
    # latest logins work and his oldest sessions have ended.
    plain = [conftest.login(host, conftest.PLAIN, scheme) for scheme in ("http", "https") * 3]
    assert [alive(s) for s in plain] == [False, False, True, True, True, True]
    tokens = [host.command(f"kvtr login {conftest.PLAIN[0]} {conftest.PLAIN[1]}").split()[-1] for _ in range(2)]
    assert [alive(s) for s in plain[2:]] == [False, False, True, True]
    assert [host.command(f"kvtr retrigger {token}") for token in tokens] == ["result 0"] * 2
    # The guest takes his share as well: the table is full. The
    # administrator, who holds none, still logs in: the user holding the
    # most gives up his least recently used session.
    guests = [conftest.login(host, conftest.GUEST) for _ in range(4)]
    admin = conftest.login(host, scheme="https")
    assert alive(admin)
    assert sum(alive(s) for s in plain[4:] + guests) + sum(
        host.command(f"kvtr retrigger {token}") == "result 0" for token in tokens) == 7
    assert re.fullmatch(r"result 0 token \S+", host.command(f"kvtr login {conftest.ADMIN[0]} {conftest.ADMIN[1]}"))
    assert serves(host)
    assert host.stop() == 0


def test_a_login_without_a_free_record_is_told_from_a_wrong_password(tmp_path):
    names = [f"member{i}" for i in range(9)]
    users = "".join(f'<USER NAME="{n}" PASSWORD="MemberPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/></USER>' for n in names)
    host = conftest.drive_with_users(tmp_path, conftest.user_database(users=users))
    admin = conftest.login(host)
    # Every record held by another user, one each: the next one is refused,
    # and his answer and the trace say why.
    members = []
    for name in names:
        session = conftest.form_login(host.url(), name, "MemberPass1", tmp_path / f"{name}.jar", host)
        if session.answer[0] != 200:
            break
        members.append(session)
    status, headers, _ = session.answer
    assert status == 503 and "set-cookie" not in headers, session.answer
    assert 6 <= len(members) <= 8
    assert "No free session record for user " + name in host.log()
    wrong = conftest.form_login(host.url(), names[0], "WrongPass1", tmp_path / "wrong.jar", host)
    assert wrong.answer[0] == 302 and "set-cookie" not in wrong.answer[1]
    assert all(alive(s) for s in [admin] + members)
    # One of them leaves: the next one gets his record.
    logout(members[0])
    assert alive(conftest.login(host, (name, "MemberPass1")))
    assert serves(host)
    assert host.stop() == 0


def test_a_password_change_ends_the_other_sessions_of_the_user(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    admin = conftest.login(host)
    name = conftest.PLAIN[0]

    def sessions(password):
        """A session over HTTP and one over HTTPS, and one of the runtime's table."""
        token = host.command(f"kvtr login {name} {password}").split()[-1]
        return [conftest.login(host, (name, password), scheme) for scheme in ("http", "https")], token

    def runtime_alive(token):
        return host.command(f"kvtr retrigger {token}") == "result 0"

    # The administrator resets the password: every session of the user ends.
    (web, token) = sessions("UserPass1")
    status, _ = call(host, "PUT", "/userapi/users/user", {"PASSWORD": "UserPass2"}, admin)
    assert status == "200 OK"
    assert [alive(s) for s in web] == [False, False] and not runtime_alive(token)
    # The user changes his own: the session that made the change stays.
    (web, token) = sessions("UserPass2")
    status, _ = call(host, "PUT", "/userapi/users/user", {"OLD_PASSWORD": "UserPass2", "PASSWORD": "UserPass3"}, web[0])
    assert status == "200 OK"
    assert [alive(s) for s in web] == [True, False] and not runtime_alive(token)
    # Through the runtime's table, and a hash set by the administrator.
    for change in ("kvtr change-password user UserPass3 UserPass4", "kvtr set-password system user UserPass5"):
        (web, token) = sessions("UserPass3" if "change" in change else "UserPass4")
        assert host.command(change) == "result 0"
        assert [alive(s) for s in web] == [False, False] and not runtime_alive(token), change
    assert alive(admin) and alive(conftest.login(host, (name, "UserPass5")))
    assert host.stop() == 0
