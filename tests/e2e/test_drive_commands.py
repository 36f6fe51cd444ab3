"""Commands to the simulated drive through "/CCIAPP" and the control panel
"/CONTROLAPP" with curl, as the drive's administrator, a plain user and a
client without a session."""

import json
import threading
import time
import zipfile

import pytest

import conftest
from conftest import ADMIN, PLAIN, curl, login

UPLOAD = 0x01000001


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    host = conftest.drive_with_users(tmp_path_factory.mktemp("drive-commands"))
    yield host
    assert host.stop() == 0, host.log()


def post(session, path, body):
    return session.curl(path, "-H", f"X-CSRF-Token: {session.token}", "-H", "Content-Type: application/json",
                        "--data-binary", body)


def poll(session, handler, timeout=15):
    deadline = time.time() + timeout
    while True:
        status, _, body = session.curl(f"/CCIAPP?CMDHANDLER={handler}")
        assert status == 200, body
        answer = json.loads(body)
        if answer.get("cciResult") not in (0, 3) or time.time() > deadline:
            return answer
        time.sleep(0.2)


def test_info_is_started_then_polled_to_its_answer(host):
    admin = login(host)
    status, headers, body = post(admin, "/CCIAPP", '{"Command":"Info"}')
    assert (status, headers["content-type"]) == (200, "application/json"), body
    handler = json.loads(body)["cmdHandler"]
    assert poll(admin, handler)["cciResult"] == 2
    # The URL-encoded form; a "Uid" longer than 40 characters is refused.
    status, _, body = admin.curl("/CCIAPP", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", "Command=Info&Uid=abc")
    assert status == 200 and "cmdHandler" in json.loads(body), body
    assert admin.curl("/CCIAPP", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary",
                      "Command=Info&Uid=" + "u" * 41)[0] == 400
    # Unknown commands, other methods, no token, no session.
    assert post(admin, "/CCIAPP", '{"Command":"Nope"}')[0] == 404
    assert admin.curl("/CCIAPP", "-X", "PUT", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", "{}")[0] == 405
    assert admin.curl("/CCIAPP", "--data-binary", '{"Command":"Info"}')[0] == 403
    assert curl("--data-binary", '{"Command":"Info"}', host.url() + "/CCIAPP")[0] == 403


def test_a_plain_user_runs_no_command_that_changes_the_drive(host):
    user = login(host, PLAIN)
    for command in ("WarmStart", "ResetToDefaults", "ChangeDMS", "Upload"):
        assert post(user, "/CCIAPP", json.dumps({"Command": command}))[0] == 403, command
    assert "WarmStart" not in host.command("cci log")


def test_an_asynchronous_upload_is_downloaded_by_its_owner_only(host, tmp_path):
    admin = login(host)
    host.command(f"cci busy {UPLOAD} 1500")
    result = {}

    def parked():
        result["answer"] = post(admin, "/CCIAPP", '{"Command":"Upload","Async":1}')

    thread = threading.Thread(target=parked)
    thread.start()
    time.sleep(0.7)
    # One request parks at a time: a second POST is refused, the parked one is kept.
    assert post(admin, "/CCIAPP", '{"Command":"Info"}')[0] == 500
    thread.join(30)
    host.command(f"cci busy {UPLOAD} 0")
    status, _, body = result["answer"]
    assert status == 200, body
    answer = json.loads(body)
    assert answer["cciResult"] == 2, answer
    handler = answer["cmdHandler"]

    # Another session and a client without a session get nothing.
    other = login(host, PLAIN)
    assert other.curl(f"/CCIAPP?CMDHANDLER={handler}&ORIGINALFILE=true")[0] == 403
    assert curl(host.url() + f"/CCIAPP?CMDHANDLER={handler}&ORIGINALFILE=true")[0] in (401, 403)
    assert admin.curl(f"/CCIAPP?CMDHANDLER={handler}&ORIGINALFILE=yes")[0] == 400
    status, headers, body = admin.curl(f"/CCIAPP?CMDHANDLER={handler}&FILE=backup%20(1).zip")
    assert status == 200, body
    assert headers["content-type"] == "application/zip"
    assert headers["content-disposition"] == 'attachment; filename="backup (1).zip"'
    archive = tmp_path / "backup.zip"
    archive.write_bytes(body)
    assert zipfile.ZipFile(archive).testzip() is None
    assert admin.curl(f"/CCIAPP?CMDHANDLER={handler}&FILE=a%2Fb.zip")[0] == 400


def test_the_control_panel_drives_the_simulated_motor(host):
    admin = login(host)

    def control(session, command, **members):
        body = {"Features": 2, "Uid": "panel-1", "Command": command, **members}
        status, _, text = post(session, "/CONTROLAPP", json.dumps(body))
        assert status == 200, text
        return json.loads(text)

    control(admin, "GetPriority")
    assert host.command("param get 1 3982 0") == "1150"
    control(admin, "Rotate", Speed=300000)
    assert host.command("param get 1 3982 0") == "1151"
    assert float(host.command("param get 1 21 0")) == pytest.approx(300.0)
    control(admin, "Stand")
    control(admin, "Release")
    assert float(host.command("param get 1 21 0")) == 0
    # Exact names only; a Guest-like user without the control privilege and other paths are refused.
    assert post(admin, "/CONTROLAPP", '{"Features":2,"Uid":"u","Command":"start"}')[0] == 404
    assert post(admin, "/CONTROLAPP", '{"Uid":"u","Command":"Stand"}')[0] == 400
    assert admin.curl("/CONTROLAPP")[0] == 405  # the W333 drive has no tuning settings
    assert curl("-X", "POST", "--data-binary", "{}", host.url() + "/CONTROLAPP/x")[0] in (401, 403)

    # A user without the control privilege is refused on every path.
    user = login(host, PLAIN)
    for path in ("/CONTROLAPP", "/CONTROLAPP/x"):
        assert post(user, path, '{"Features":2,"Uid":"u","Command":"GetPriority"}')[0] == 403, path

    # Logging out gives the control back.
    control(admin, "GetPriority")
    control(admin, "Rotate", Speed=100000)
    assert host.command("param get 1 3980 0") == "88"
    assert admin.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={admin.token}")[0] in (200, 302)
    deadline = time.time() + 5
    while host.command("param get 1 3980 0") != "0" and time.time() < deadline:
        time.sleep(0.1)
    assert host.command("param get 1 3980 0") == "0"
