"""The user editor "/userapi" seen with curl: problem answers with their exact
status lines, what a request without login may not do, and (with a logged-in
administrator's cookie and security token) users, groups, privileges, global
attributes and group mappings."""

import json
import subprocess

import pytest

import conftest

URN = "urn:com:korvane:harlune:usereditor:"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    database = conftest.user_database(groups='<GROUP NAME="Operators"><PRIVILEGE NAME="start"/></GROUP>')
    host = conftest.drive_with_users(tmp_path_factory.mktemp("user-editor"), database)
    yield host
    assert host.stop() == 0, host.log()


@pytest.fixture(scope="module")
def unguarded():
    """The editor without the drive's route guard, which answers methods
    it does not know (PATCH, HEAD) before the editor sees them."""
    yield from conftest.inproc_with_pages({})


class Answer(tuple):
    """(status line, content type, body); status, headers and body by name too."""

    def __new__(cls, status, headers, body):
        answer = super().__new__(cls, (status, headers.get("content-type"), body))
        answer.status, answer.headers, answer.body = status, headers, body
        return answer


@pytest.fixture(scope="module")
def admin(server):
    """Headers of requests of the administrator logged in through the form:
    his session cookie and the session's multi-use security token."""
    session = conftest.login(server)
    return ["Cookie: korvane_vx_session=" + session.cookies()["korvane_vx_session"], "X-CSRF-Token: " + session.token]


def call(server, method, path, body=None, headers=()):
    """The answer: status line, headers (lower-case names) and the parsed body
    or None."""
    args = ["curl", "-s", "-i", "--max-time", "20"] + (["-I"] if method == "HEAD" else ["-X", method])
    for header in headers:
        args += ["-H", header]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    out = subprocess.run(args + [server.url() + path], capture_output=True, check=True).stdout
    head, _, text = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {name.strip().lower(): value.strip() for name, _, value in (line.partition(":") for line in lines[1:])}
    return Answer(lines[0].split(" ", 1)[1], headers, json.loads(text) if text else None)


def problem(code, title, detail=None, instance=None):
    return {"type": URN + code, "title": title, "detail": detail, "instance": instance}


@pytest.mark.parametrize("method, path", [
    ("GET", "/userapi/nothing"),
    ("GET", "/userapi/users/a/b/c"),
    ("PATCH", "/userapi/me"),
    ("POST", "/userapi/me"),
])
def test_request_no_endpoint_takes_is_the_not_found_problem(unguarded, method, path):
    assert call(unguarded, method, path) == ("404 not found", "application/problem+json", problem("not_found", "Not found"))


def test_head_without_endpoint_is_not_found(unguarded):
    status, _, _ = call(unguarded, "HEAD", "/userapi/me")
    assert status == "404 not found"


def test_anonymous_caller_changes_no_privileges(server):
    status, _, answer = call(server, "PUT", "/userapi/groups/Operators/privileges", ["stop", "start"])
    assert (status, answer) == ("403 forbidden", problem("forbidden", "No access", "Setting group privileges failed", "Operators"))


def test_anonymous_caller_reads_no_users_and_deletes_none(server):
    assert call(server, "GET", "/userapi/users")[2] == problem("no_read_access", "No READ access", "No access to users")
    status, _, answer = call(server, "DELETE", "/userapi/users/admin")
    assert (status, answer["type"]) == ("403 forbidden", URN + "no_delete_user_access")


def test_body_against_its_schema(server):
    status, _, answer = call(server, "PUT", "/userapi/attributes", [{"NAME": "X"}])
    assert (status, answer["type"], answer["detail"]) == ("400 bad request", URN + "bad_request", "Setting global attributes failed")
    # The schema's report of what failed is the instance.
    assert "required" in answer["instance"]


# ---- as a logged-in administrator -------------------------------------------------------

def names(groups):
    return [group["NAME"] for group in groups]


def test_create_user_again_and_with_unknown_group(server, admin):
    created = call(server, "POST", "/userapi/users", {"NAME": "carl", "PASSWORD": "CarlPass123", "REAL_NAME": "Carl C",
                                                      "GROUPS": ["User"]}, admin)
    assert (created.status, created.headers["location"]) == ("201 Created", "/userapi/users/carl")
    assert created.body["NAME"] == "carl" and created.body["REAL_NAME"] == "Carl C"
    assert names(created.body["GROUPS"]) == ["harlune", "User"]
    again = call(server, "POST", "/userapi/users", {"NAME": "carl", "PASSWORD": "CarlPass123"}, admin)
    assert (again.status, again.body) == ("409 conflict", problem("conflict", "Conflict"))
    unknown = call(server, "POST", "/userapi/users", {"NAME": "dora", "PASSWORD": "DoraPass123", "GROUPS": ["User", "Nope"]}, admin)
    # The refusal names what to mend.
    assert (unknown.status, unknown.body) == ("404 not found", problem("not_found", "Not found", "The group 'Nope' does not exist"))
    assert call(server, "GET", "/userapi/users/dora", headers=admin).body["type"] == URN + "user_not_found"
    for body, detail in [({"PASSWORD": "DoraPass123"}, "NAME is missing or empty"),
                         ({"NAME": "dora"}, "PASSWORD (or HASHED_PASSWORD) is missing or empty")]:
        refused = call(server, "POST", "/userapi/users", body, admin)
        assert refused.status.startswith("400") and refused.body["detail"] == detail, refused


def test_the_time_out_that_holds_is_shown_in_both_units(server, admin):
    """INACTIVITY_TIMEOUT (milliseconds) holds; "inactivity" shows it in
    seconds, whichever interface changed it."""
    changed = call(server, "PUT", "/userapi/users/admin", {"INACTIVITY_TIMEOUT": "600000"}, admin)
    assert changed.status == "200 OK", changed
    assert (changed.body["INACTIVITY_TIMEOUT"], changed.body["inactivity"]) == ("600000", "600"), changed.body
    listed = {u["name"]: u for u in call(server, "GET", "/ruvo/users", headers=admin).body}
    assert listed["admin"]["inactivity"] == 600
    changed = call(server, "PUT", "/ruvo/users/admin", {"inactivity": 45}, admin)
    assert changed.body["inactivity"] == 45, changed
    shown = call(server, "GET", "/userapi/users/admin", headers=admin).body
    assert (shown["INACTIVITY_TIMEOUT"], shown["inactivity"]) == ("45000", "45"), shown
    call(server, "PUT", "/userapi/users/admin", {"INACTIVITY_TIMEOUT": "600000"}, admin)


def test_unknown_user_is_user_not_found(server, admin):
    assert call(server, "GET", "/userapi/users/nobody", headers=admin) == (
        "404 not found", "application/problem+json", problem("user_not_found", "User not found", "User not found", "nobody"))


def test_credentials_are_never_shown(server, admin):
    me = call(server, "GET", "/userapi/me", headers=admin).body
    assert me["NAME"] == "admin" and me["LOGINS"] >= 1
    assert not {"PASSWORD", "HASHED_PASSWORD", "HASHED_A1", "PW_HISTORY", "Q5HASH"} & set(me)
    assert not [name for name in me if name.startswith("A1")]


def test_rename_with_a_refused_password_undoes_everything(server, admin):
    call(server, "POST", "/userapi/users", {"NAME": "erin", "PASSWORD": "ErinPass123", "REAL_NAME": "Erin E",
                                            "GROUPS": ["User"]}, admin)
    change = {"NAME": "erin2", "REAL_NAME": "changed", "GROUPS": ["harlune", "Operators"], "PASSWORD": "x"}
    status, _, answer = call(server, "PUT", "/userapi/users/erin", change, admin)
    assert (status, answer) == ("400 bad request", problem("policy_not_matched", "Password Policy not matched", "User modification failed"))
    erin = call(server, "GET", "/userapi/users/erin", headers=admin).body
    assert (erin["REAL_NAME"], names(erin["GROUPS"])) == ("Erin E", ["harlune", "User"])
    assert call(server, "GET", "/userapi/users/erin2", headers=admin).status == "404 not found"
    renamed = call(server, "PUT", "/userapi/users/erin", {"NAME": "erin2", "DESCRIPTION": "d"}, admin)
    assert (renamed.status, renamed.body["NAME"], renamed.body["DESCRIPTION"]) == ("200 OK", "erin2", "d")


def test_delete_refused_for_oneself_done_for_another(server, admin):
    status, _, answer = call(server, "DELETE", "/userapi/users/admin", headers=admin)
    assert (status, answer) == ("403 forbidden", problem("no_delete_user_access", "No DELETE access",
                                                         "User is not allowed to delete the requested user", "admin"))
    call(server, "POST", "/userapi/users", {"NAME": "gone", "PASSWORD": "GonePass123"}, admin)
    assert call(server, "DELETE", "/userapi/users/gone", headers=admin).status == "204 No Content"
    assert call(server, "GET", "/userapi/users/gone", headers=admin).status == "404 not found"


def test_groups_replaced_by_none_keep_harlune(server, admin):
    # A group the administrator is not in is refused, and so is the user:
    # an answered failure makes nobody.
    refused = call(server, "POST", "/userapi/users", {"NAME": "fred", "PASSWORD": "FredPass123", "GROUPS": ["User", "Operators"]},
                   admin)
    assert refused.status == "403 forbidden"
    assert call(server, "GET", "/userapi/users/fred", headers=admin).status == "404 not found"
    made = call(server, "POST", "/userapi/users", {"NAME": "fred", "PASSWORD": "FredPass123", "GROUPS": ["User"]}, admin)
    assert made.status == "201 Created"
    status, _, groups = call(server, "PUT", "/userapi/users/fred/groups", [], admin)
    assert (status, names(groups)) == ("201 Created", ["harlune"])


def test_privileges_take_the_first_20_and_only_from_an_administrator(server, admin):
    wanted = [f"p{i:02d}" for i in range(25)]
    status, _, group = call(server, "PUT", "/userapi/groups/Operators/privileges", wanted, admin)
    assert (status, group["NAME"], [p["NAME"] for p in group["PRIVILEGES"]]) == ("200 OK", "Operators", wanted[:20])
    assert call(server, "PUT", "/userapi/groups/Operators/privileges", ["stolen"]).status == "403 forbidden"
    group = call(server, "GET", "/userapi/groups/Operators", headers=admin).body
    assert [p["NAME"] for p in group["PRIVILEGES"]] == wanted[:20]


def test_global_attribute_of_digits_is_a_number(server, admin):
    status, _, _ = call(server, "PUT", "/userapi/attributes", [{"NAME": "SITE_NO", "VALUE": "123"},
                                                                 {"NAME": "SITE_ID", "VALUE": "12a"}], admin)
    assert status == "200 OK"
    assert call(server, "GET", "/userapi/attributes/SITE_NO", headers=admin).body == {"NAME": "SITE_NO", "VALUE": 123}
    assert call(server, "GET", "/userapi/attributes/SITE_ID", headers=admin).body == {"NAME": "SITE_ID", "VALUE": "12a"}


def test_eleven_group_mappings_are_refused(server, admin):
    maps = [{"REMOTE_NAME": f"ext{i}", "LOCAL_NAMES": ["Operators"]} for i in range(11)]
    status, _, answer = call(server, "POST", "/userapi/groupmappings", maps, admin)
    assert (status, answer["type"]) == ("400 bad request", URN + "bad_request")
    assert call(server, "GET", "/userapi/groupmappings", headers=admin).body == []
    created = call(server, "POST", "/userapi/groupmappings", maps[:2], admin)
    assert (created.status, created.body) == ("201 Created", maps[:2])
    assert call(server, "DELETE", "/userapi/groupmappings/ext0", headers=admin).body == maps[1:2]


@pytest.mark.parametrize("method, path, body", [
    ("POST", "/userapi/users", {"NAME": "sneak", "PASSWORD": "SneakPass123"}),
    ("PUT", "/userapi/users/admin", {"REAL_NAME": "sneaked"}),
    ("DELETE", "/userapi/users/carl", None),
])
def test_changes_of_a_session_need_its_token(server, admin, method, path, body):
    without_token = [header for header in admin if not header.startswith("X-CSRF-Token")]
    status, content_type, answer = call(server, method, path, body, without_token)
    assert (status, content_type, answer["type"]) == ("403 forbidden", "application/problem+json", URN + "forbidden")
    me = call(server, "GET", "/userapi/me", headers=admin).body
    assert me.get("REAL_NAME") != "sneaked"
    assert call(server, "GET", "/userapi/users/sneak", headers=admin).status == "404 not found"
    assert call(server, "GET", "/userapi/users/carl", headers=admin).status == "200 OK"


def test_a_full_user_table_is_said_so(tmp_path):
    # Most of the table written into the file before start.
    users = "".join(f'<USER NAME="filler{i}" PASSWORD="FillerPass1"><GROUP NAME="harlune"/></USER>' for i in range(59))
    host = conftest.drive_with_users(tmp_path, conftest.user_database(users=users))
    session = conftest.login(host)
    admin = ["Cookie: korvane_vx_session=" + session.cookies()["korvane_vx_session"], "X-CSRF-Token: " + session.token]
    made = []
    for i in range(8):
        answer = call(host, "POST", "/userapi/users", {"NAME": f"late{i}", "PASSWORD": "LatePass123"}, admin)
        if answer.status != "201 Created":
            break
        made.append(answer)
    assert 1 <= len(made) < 8
    assert (answer.status, answer.body) == ("409 conflict", problem("conflict", "Conflict", "The user table is full")), answer
    assert call(host, "GET", f"/userapi/users/late{len(made)}", headers=admin).status == "404 not found"
    # The runtime's table is refused as well (as its want of memory), and the table stays as it was.
    assert host.command("kvtr add-user system NAME=later PASSWORD=LaterPass1") == "result -32766"
    assert call(host, "GET", "/userapi/users/later", headers=admin).status == "404 not found"
    assert conftest.login(host).user == conftest.ADMIN[0]
    assert host.stop() == 0
