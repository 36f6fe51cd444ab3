"""A commissioning day on the simulated drive, third part, over HTTPS: the
engineer sets up the drive's users and roles through "/ruvo" (the drive's
user management) and looks at them through "/userapi" (the web server's user
editor), and manages certificates through "/certapi". The two user interfaces
show the same database by their own rules (README, "What a front end sees of
the drive"); each change is checked on the runtime's user table (console
"kvtr") or the drive's files."""

import json
import re
import subprocess
import urllib.parse

import pytest

import commissioning_day
import conftest

URN_RUVO = "urn:com:korvane:ruvoapp:"
URN_EDITOR = "urn:com:korvane:harlune:usereditor:"
STORES = "KORVANE/QUORVANT/WEBAPP/WEBCONF/CERTSTORES"


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    yield from commissioning_day.drive(tmp_path_factory, "commissioning-users")


@pytest.fixture(scope="module")
def admin(host):
    yield from commissioning_day.engineer(host, "https")


def call(engineer, method, path, body=None):
    """(status, parsed body or raw bytes, headers)."""
    status, headers, raw = engineer.send(path, json.dumps(body) if body is not None else "", method=method)
    try:
        return status, json.loads(raw) if raw else None, headers
    except ValueError:
        return status, raw, headers


def user_names(host):
    """The users of the runtime's user table, as the drive sees them."""
    answer = host.command("kvtr users system")
    assert answer.startswith("result 0 count "), answer
    return set(re.findall(r"\[([^\]]*)\]", answer))


def test_users_and_roles_through_both_interfaces(host, admin):
    # The drive's picture: every user, each role with its drive privileges.
    status, users, _ = call(admin, "GET", "/ruvo/users")
    assert status == 200 and [u["name"] for u in users] == ["Anonymous", "admin", "user", "guest"], users
    roles = {g["name"]: g["privileges"] for u in users for g in u["groups"]}
    assert roles["Drive Administrator"] == [1, 2, 3, 4, 5, 6, 7, 8, 9]
    # The editor's picture: only users whose every group the administrator
    # shares, and the privileges the database's GROUPS section names.
    status, listed, _ = call(admin, "GET", "/userapi/users")
    assert status == 200 and [u["NAME"] for u in listed] == ["Anonymous", "admin", "user"], listed
    groups = {g["NAME"]: g["PRIVILEGES"] for u in listed for g in u["GROUPS"]}
    assert groups["Drive Administrator"] == []
    status, body, headers = call(admin, "GET", "/userapi/users/guest")
    assert (status, headers["content-type"], body["type"]) == (403, "application/problem+json", URN_EDITOR + "no_read_access")
    assert call(admin, "GET", "/ruvo/users/guest")[1]["name"] == "guest"

    # A new operator through the drive's user management.
    status, created, headers = call(admin, "POST", "/ruvo/users",
                                    {"name": "op", "password": "OpPass1234", "groups": ["Drive Operator"]})
    assert (status, headers["location"]) == (201, "/ruvo/users/op"), created
    assert "op" in user_names(host)
    assert conftest.login(host, ("op", "OpPass1234"), "https").user == "op"
    # A second one of the same name, and a role the drive does not have: refused, nothing made.
    assert call(admin, "POST", "/ruvo/users", {"name": "op", "password": "OpPass1234"})[1]["type"] == URN_RUVO + "conflict"
    status, body, _ = call(admin, "POST", "/ruvo/users", {"name": "op2", "password": "OpPass1234", "groups": ["NoRole"]})
    assert (status, body["type"]) == (404, URN_RUVO + "not_found")
    assert "op2" not in user_names(host)

    # A privilege name given to the administrators' group shows in the editor;
    # the drive's role keeps its drive privileges.
    group = urllib.parse.quote("Drive Administrator")
    assert call(admin, "PUT", f"/userapi/groups/{group}/privileges", ["commissioning"])[0] == 200
    groups = {g["NAME"]: g["PRIVILEGES"] for g in call(admin, "GET", "/userapi/me")[1]["GROUPS"]}
    assert groups["Drive Administrator"] == [{"NAME": "commissioning"}]
    roles = {g["name"]: g["privileges"] for g in call(admin, "GET", "/ruvo/me")[1]["groups"]}
    assert roles["Drive Administrator"] == [1, 2, 3, 4, 5, 6, 7, 8, 9]

    # The operator leaves again; the editor may not delete a user outside its groups.
    status, body, _ = call(admin, "DELETE", "/userapi/users/op")
    assert status == 403, body
    assert "op" in user_names(host)
    assert call(admin, "DELETE", "/ruvo/users/op")[0] == 204
    assert "op" not in user_names(host)
    # Without the token nothing changes.
    status, _, raw = admin.send("/ruvo/users", {"name": "op3", "password": "OpPass1234"}, token=False)
    assert status == 403 and "op3" not in user_names(host)
    conftest.assert_serves(host.http_port)


def test_certificates(host, admin, tmp_path):
    base = "/certapi/stores/TrustedClients/certs"
    status, body, _ = call(admin, "POST", base, {"CommonName": "laptop", "KeyType": "RSA", "KeyLength": "2048"})
    assert status == 201, body
    assert "laptop.CRT" in call(admin, "GET", base)[1]
    folder = host.drive("C") / STORES / "TrustedClients"
    assert (folder / "laptop.CRT").exists()
    status, headers, pem = admin.get(f"{base}/laptop/export?ExportFormat=PEM")
    assert (status, headers["content-type"]) == (200, "application/x-pem-file")
    (tmp_path / "laptop.pem").write_bytes(pem)
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-in", str(tmp_path / "laptop.pem")],
                             capture_output=True, check=True, text=True).stdout
    assert "laptop" in subject
    # The drive's own CA is protected: no client deletes it.
    status, body, _ = call(admin, "DELETE", "/certapi/stores/CACERTS/certs/QUORVANT-CA")
    assert status == 404, body
    assert (host.drive("C") / STORES / "CACERTS" / "QUORVANT-CA.CRT").exists()
    assert call(admin, "DELETE", f"{base}/laptop")[0] == 200
    assert not (folder / "laptop.CRT").exists()
    assert call(admin, "GET", base)[1] == []
    conftest.assert_serves(host.http_port)
