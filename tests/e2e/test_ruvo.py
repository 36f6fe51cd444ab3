"""User management "/ruvo" through curl with form logins: a user's life from
creation to deletion with the security token and problem answers, the
refusals of a user without the administrator's privilege whatever the path
looks like, the password rules, and roles."""

import json
import subprocess

import pytest

from conftest import EVERY_INTERFACE, curl, drive_with_users, form_login, login

URN = "urn:com:korvane:ruvoapp:"
USERS = """<?xml version="1.0" encoding="UTF-8"?>
<USERDATABASE RUVO_FIRST_SETUP_DONE="TRUE">
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="admin" PASSWORD="AdminPass1"><GROUP NAME="harlune"/><GROUP NAME="Drive Administrator"/></USER>
  <USER NAME="guest" PASSWORD="GuestPass1"><GROUP NAME="harlune"/><GROUP NAME="Drive Guest"/></USER>
  <GROUPS/>
  <GROUPMAPPING/>
</USERDATABASE>
"""


class Drive:
    """A controller with the user database above."""

    def __init__(self, workdir):
        self.host = drive_with_users(workdir, USERS, extra_args=EVERY_INTERFACE)

    def login(self, user, password):
        return login(self.host, (user, password))


def call(session, method, path, body=None, token=True):
    """(status, headers, parsed body or raw bytes) of a request of the session."""
    args = ["-X", method]
    if token:
        args += ["-H", f"X-CSRF-Token: {session.token}"]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    status, headers, raw = session.curl(path, *args)
    try:
        return status, headers, json.loads(raw) if raw else None
    except ValueError:
        return status, headers, raw


def assert_problem(answer, status, code, errorcode):
    got_status, headers, body = answer
    assert got_status == status, answer
    assert headers["content-type"] == "application/problem+json"
    assert headers.get("connection", "").lower() == "close"
    assert body["type"] == URN + code and body["errorcode"] == errorcode, body


@pytest.fixture
def drive(tmp_path):
    d = Drive(tmp_path)
    yield d
    assert d.host.stop() == 0, d.host.log()[-4000:]


def test_a_user_from_creation_to_deletion(drive):
    admin = drive.login("admin", "AdminPass1")
    status, _, me = call(admin, "GET", "/ruvo/me")
    assert status == 200
    assert list(me)[:5] == ["name", "logins", "inactivity", "suspended", "token"]
    assert me["name"] == "admin" and me["token"] == admin.token and me["ruvoEnabled"] is True
    assert [g["name"] for g in me["groups"]] == ["Drive Administrator"]
    assert me["groups"][0]["privileges"] == [1, 2, 3, 4, 5, 6, 7, 8, 9]

    # Writes need the security token.
    assert_problem(call(admin, "POST", "/ruvo/users", {"name": "op", "password": "OpPass1234"}, token=False), 403, "forbidden", "10")
    status, headers, user = call(admin, "POST", "/ruvo/users",
                                 {"name": "op", "password": "OpPass1234", "groups": ["Drive Operator"], "inactivity": 300})
    assert status == 201, user
    assert headers["location"] == "/ruvo/users/op"
    assert user["name"] == "op" and user["inactivity"] == 300 and user["suspended"] is False
    assert "Drive Operator" in [g["name"] for g in user["groups"]]
    assert_problem(call(admin, "POST", "/ruvo/users", {"name": "op", "password": "OpPass1234"}), 409, "conflict", "1")

    # Refused creations leave no account behind.
    assert_problem(call(admin, "POST", "/ruvo/users", {"name": "x1", "password": "X1Pass1234", "groups": ["NoRole"]}),
                   404, "not_found", "11")
    assert_problem(call(admin, "POST", "/ruvo/users", {"name": "x2", "password": "X2Pass1234", "inactivity": 601}),
                   400, "bad_request", "5")
    assert_problem(call(admin, "POST", "/ruvo/users", {"name": "x3", "password": ""}), 400, "bad_request", "5")
    # Every missing member is named; the caller's own name is not taken for a new user's.
    for body, detail in [({}, "The members name (or the query parameter name) and password are missing or empty"),
                         ({"password": "X4Pass1234"}, "The member name (or the query parameter name) is missing or empty")]:
        answer = call(admin, "POST", "/ruvo/users", body)
        assert_problem(answer, 400, "bad_request", "5")
        assert answer[2]["detail"] == detail, answer
    names = [u["name"] for u in call(admin, "GET", "/ruvo/users")[2]]
    assert names == ["Anonymous", "admin", "guest", "op"]

    status, _, user = call(admin, "PUT", "/ruvo/users/op", {"INACTIVITY": 600, "suspended": "true"})
    assert status == 200 and user["inactivity"] == 600 and user["suspended"] is True
    assert call(admin, "GET", "/ruvo/users/op")[2]["suspended"] is True
    # The only administrator keeps his role; nothing of the change stays.
    assert_problem(call(admin, "PUT", "/ruvo/users/admin", {"inactivity": 100, "groups": ["harlune", "Drive Guest"]}),
                   400, "must_have_user_manager", "3")
    user = call(admin, "GET", "/ruvo/users/admin")[2]
    assert user["inactivity"] == 0 and [g["name"] for g in user["groups"]] == ["Drive Administrator"]
    # A password the policy refuses undoes the rename made before it.
    assert_problem(call(admin, "PUT", "/ruvo/users/op", {"name": "op2", "password": "short", "oldpass": "OpPass1234"}),
                   400, "policy_not_matched", "2")
    assert call(admin, "GET", "/ruvo/users/op")[0] == 200
    assert_problem(call(admin, "GET", "/ruvo/users/op2"), 404, "user_not_found", "9")

    assert_problem(call(admin, "DELETE", "/ruvo/users/op", token=False), 403, "forbidden", "10")
    assert_problem(call(admin, "DELETE", "/ruvo/users/Anonymous"), 400, "bad_request", "12")
    assert_problem(call(admin, "DELETE", "/ruvo/users/admin"), 400, "must_have_user_manager", "3")
    status, headers, body = call(admin, "DELETE", "/ruvo/users/op")
    assert status == 204 and body is None
    assert_problem(call(admin, "DELETE", "/ruvo/users/op"), 404, "user_not_found", "9")
    assert_problem(call(admin, "GET", "/ruvo/attributes"), 404, "not_found", "11")


def test_no_path_variant_passes_without_the_privilege(drive):
    guest = drive.login("guest", "GuestPass1")
    assert call(guest, "GET", "/ruvo/me")[2]["name"] == "guest"
    for path in ("/ruvo/users", "//ruvo//users", "/ruvo/users/", "/RUVO/USERS", "/ruvo/./users", "/ruvo/users/admin",
                 "/ruvo/users/%61dmin", "/ruvo/users/a%2Fb", "/ruvo/groups", "/ruvo/users/{name}"):
        status, _, body = call(guest, "GET", path)
        assert status in (403, 404), (path, status, body)
        assert "logins" not in str(body), (path, body)
    for method, path, body in (("POST", "/ruvo/users", {"name": "evil", "password": "EvilPass123"}),
                               ("PUT", "/ruvo//users//guest", {"groups": ["harlune", "Drive Administrator"]}),
                               ("DELETE", "/ruvo/users/admin/", None),
                               ("PUT", "/ruvo/pwrules", {"minLength": 8})):
        assert call(guest, method, path, body)[0] in (403, 404), (method, path)
    admin = drive.login("admin", "AdminPass1")
    names = [u["name"] for u in call(admin, "GET", "/ruvo/users")[2]]
    assert "evil" not in names
    assert [g["name"] for g in call(admin, "GET", "/ruvo/users/guest")[2]["groups"]] == ["Drive Guest"]


RULE_CASES = [
    ({"minLength": 8}, None),
    ({"minLength": 32}, None),
    ({"MINLENGTH": 12, "unknown": 1}, None),
    ({"minLength": 7}, "16"),
    ({"minLength": 33}, "16"),
    ({"minLength": "x"}, "16"),
    ({"minLength": -8}, "16"),
    ({"minNumbers": "two"}, "17"),
    ({"minSpecials": -1}, "19"),
    ({"minLength": 8, "minNumbers": 3, "minSpecials": 3, "upperAndLowerNeeded": True}, None),
    ({"minLength": 8, "minNumbers": 3, "minSpecials": 4, "upperAndLowerNeeded": True}, "15"),
    ({"maxAge": 365}, None),
    ({"maxAge": 366}, "21"),
    ({"maxAge": 0}, None),
    ({"preWarning": 30, "maxAge": 20}, "20"),
    ({"preWarning": 366}, "20"),
    ({"historyLen": 0}, "22"),
    ({"historyLen": 11}, "22"),
    ({"historyLen": 1}, None),
    ({"historyLen": 10}, None),
]


def test_password_rules(drive):
    admin = drive.login("admin", "AdminPass1")
    status, _, rules = call(admin, "GET", "/ruvo/pwrules")
    assert status == 200
    assert rules == {"minLength": 8, "minNumbers": 0, "upperAndLowerNeeded": False, "minSpecials": 0,
                     "preWarning": 0, "maxAge": 0, "historyLen": 5}
    assert list(rules) == ["minLength", "minNumbers", "upperAndLowerNeeded", "minSpecials", "preWarning", "maxAge", "historyLen"]
    for body, errorcode in RULE_CASES:
        before = call(admin, "GET", "/ruvo/pwrules")[2]
        answer = call(admin, "PUT", "/ruvo/pwrules", body)
        if errorcode is None:
            assert answer[0] == 200, (body, answer)
            assert answer[2] == call(admin, "GET", "/ruvo/pwrules")[2]
        else:
            assert_problem(answer, 400, "bad_request", errorcode)
            assert call(admin, "GET", "/ruvo/pwrules")[2] == before, body
    # A stored pre-warning longer than a new maximum age is refused.
    assert call(admin, "PUT", "/ruvo/pwrules", {"maxAge": 90, "preWarning": 30})[0] == 200
    assert_problem(call(admin, "PUT", "/ruvo/pwrules", {"maxAge": 20}), 400, "bad_request", "21")
    status, _, rules = call(admin, "GET", "/ruvo/pwrules")
    assert rules["maxAge"] == 90 and rules["preWarning"] == 30 and rules["historyLen"] == 10
    assert call(admin, "PUT", "/ruvo/pwrules", {"maxAge": 100})[0] == 200
    # Anyone logged in reads the rules; changing them needs the administrator.
    guest = drive.login("guest", "GuestPass1")
    assert call(guest, "GET", "/ruvo/pwrules")[0] == 200
    assert call(guest, "PUT", "/ruvo/pwrules", {"minLength": 10})[0] == 403


def test_guessing_the_old_password_blocks_the_client_like_failed_logins(drive, tmp_path):
    guest = drive.login("guest", "GuestPass1")
    # A few more guesses than the protection takes: each second takes some off again.
    for _ in range(25):
        assert_problem(call(guest, "PUT", "/ruvo/pwchange", {"oldpass": "wrong", "pass": "GuestPass2"}),
                       400, "policy_not_matched", "2")
    # Blocked now: the right old password changes nothing, a login from here is refused.
    assert_problem(call(guest, "PUT", "/ruvo/pwchange", {"oldpass": "GuestPass1", "pass": "GuestPass2"}),
                   400, "policy_not_matched", "2")
    assert form_login(drive.host.url(), "guest", "GuestPass1", tmp_path / "jar").answer[0] != 200
    # Another client logs in with the unchanged password.
    other = f"http://127.0.0.2:{drive.host.http_port}"
    status, _, _ = curl("--interface", "127.0.0.2", "-H", "Content-Type: application/json", "-H", f"Origin: {other}",
                        "--data-binary", '{"Login": "guest", "Password": "GuestPass1"}', other + "/FormLogin")
    assert status == 200


def test_roles(drive):
    admin = drive.login("admin", "AdminPass1")
    status, _, roles = call(admin, "GET", "/ruvo/groups")
    assert status == 200
    by_name = {r["name"]: r for r in roles}
    assert by_name["Drive Guest"]["privileges"] == [1]
    assert by_name["Drive Administrator"]["privileges"] == list(range(1, 10))
    status, _, roles = call(admin, "POST", "/ruvo/groups", {"name": "Operators"})
    assert status == 201 and isinstance(roles, list)
    # A role the database refuses is answered as a failure, not as made.
    for name in ("", "a,b", "x" * 200):
        assert_problem(call(admin, "POST", "/ruvo/groups", {"name": name}), 400, "bad_request", "5")
    assert call(admin, "DELETE", "/ruvo/groups/Operators")[0] == 200
    assert call(admin, "DELETE", "/ruvo/groups/Operators")[0] in (400, 403, 404)
