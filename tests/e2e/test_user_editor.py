"""The user editor "/userapi" seen with curl: problem answers with their exact
status lines, what a request without login may not do, and (with a logged-in
administrator's cookie and security token) users, groups, privileges, global
attributes and group mappings."""

import json
import subprocess

import pytest

import conftest

USERS = """<?xml version="1.0" encoding="UTF-8"?>
<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="admin" PASSWORD="AdminPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Drive Administrator"/></USER>
  <GROUPS><GROUP NAME="Operators"><PRIVILEGE NAME="start"/></GROUP></GROUPS>
  <GROUPMAPPING/>
</USERDATABASE>
"""

URN = "urn:com:korvane:harlune:usereditor:"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    srv = conftest.InprocServer(tmp_path_factory.mktemp("user-editor"))
    (srv.factory / "KORVANE/QUORVANT/RUVO/USERDATABASE.XML").write_text(USERS)
    srv.start()
    yield srv
    assert srv.stop() == 0, srv.log()


def call(server, method, path, body=None, headers=()):
    """(status line, content type, parsed body or None)."""
    args = ["curl", "-s", "-i", "--max-time", "20"] + (["-I"] if method == "HEAD" else ["-X", method])
    for header in headers:
        args += ["-H", header]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    out = subprocess.run(args + [server.url(path)], capture_output=True, check=True).stdout
    head, _, text = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {name.strip().lower(): value.strip() for name, _, value in (line.partition(":") for line in lines[1:])}
    status = lines[0].split(" ", 1)[1]
    return status, headers.get("content-type"), json.loads(text) if text else None


def problem(code, title, detail=None, instance=None):
    return {"type": URN + code, "title": title, "detail": detail, "instance": instance}


@pytest.mark.parametrize("method, path", [
    ("GET", "/userapi/nothing"),
    ("GET", "/userapi/users/a/b/c"),
    ("PATCH", "/userapi/me"),
    ("POST", "/userapi/me"),
])
def test_request_no_endpoint_takes_is_the_not_found_problem(server, method, path):
    assert call(server, method, path) == ("404 not found", "application/problem+json", problem("not_found", "Not found"))


def test_head_without_endpoint_is_not_found(server):
    status, _, _ = call(server, "HEAD", "/userapi/me")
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
