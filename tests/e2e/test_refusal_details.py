"""Refusals that say what is wrong: a body that cannot be read, a group that
is no drive role and a password the policy refuses are named in the answer,
over the user interfaces, the certificate interface, the form login and the
first setup."""

import json

import pytest

from conftest import curl, drive_with_users, login, users_host  # noqa: F401

BROKEN = '{"name": '


@pytest.mark.parametrize("path, body, status, detail", [
    ("/ruvo/users", BROKEN, 400, "The body is not valid JSON"),
    ("/ruvo/users", json.dumps({"name": "u1", "password": "Passw0rd!x", "groups": ["User"]}), 404,
     "The group User is not one of the drive's roles"),
    ("/ruvo/users", json.dumps({"name": "u1", "password": "Passw0rd!x", "groups": "Drive Guest"}), 400,
     "The member groups must be an array"),
    ("/ruvo/users", json.dumps({"name": "u1"}), 400, "The member password is missing"),
    ("/userapi/users", BROKEN, 400, "The body is not valid JSON"),
    ("/certapi/stores/TrustedClients/certs", BROKEN, 400, "The body is not valid JSON"),
], ids=["ruvo-syntax", "ruvo-no-role", "ruvo-groups-not-array", "ruvo-no-password", "userapi-syntax", "certapi-syntax"])
def test_a_problem_document_names_what_is_wrong(users_host, path, body, status, detail):
    admin = login(users_host)
    answer = admin.curl(path, "-H", f"X-CSRF-Token: {admin.token}", "-H", "Content-Type: application/json",
                        "--data-binary", body)
    assert answer[0] == status, answer
    problem = json.loads(answer[2])
    assert (problem.get("detail") or "").startswith(detail), problem


def test_a_login_body_that_is_no_json_is_a_bad_request(users_host):
    base = users_host.url()
    status, headers, body = curl("-H", "Content-Type: application/json", "-H", f"Origin: {base}",
                                 "--data-binary", '{"Login": "admin",', base + "/FormLogin")
    assert (status, body) == (400, b"The login's body is not valid JSON.\n") and "set-cookie" not in headers


def test_a_first_setup_password_the_policy_refuses_names_the_policy(tmp_path):
    host = drive_with_users(tmp_path, database='<?xml version="1.0" encoding="UTF-8"?>\n<USERDATABASE VERSION="1"/>\n')
    status, _, body = curl("-H", "Content-Type: application/json", "--data-binary", '{"user":"admin","pw":"short"}',
                           host.url() + "/SETUPAPP/ISETUP")
    assert status == 400, body
    assert "password policy" in json.loads(body)["detail"]
    # Refused whole: the setup stays open for a password that fits.
    assert curl("-H", "Content-Type: application/json", "--data-binary", '{"user":"admin","pw":"LongEnough123"}',
                host.url() + "/SETUPAPP/ISETUP")[0] == 200
    assert host.stop() == 0
