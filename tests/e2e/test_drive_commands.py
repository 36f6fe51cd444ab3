"""Commands to the simulated drive through "/CCIAPP" and the control panel
"/CONTROLAPP" with curl, as the drive's administrator, a plain user and a
client without a session."""

import json
import socket
import subprocess
import threading
import time
import zipfile

import pytest

import conftest
from conftest import ADMIN, GUEST, PLAIN, curl, login

UPLOAD = 0x01000001
INFO = 0x01000010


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
    # A body meant as JSON that is none: the client's mistake, said as such.
    for broken in ('{"Command": "Info",', '[{"Command"', ' {Command=Info}'):
        status, headers, body = post(admin, "/CCIAPP", broken)
        assert (status, headers["content-type"]) == (400, "application/problem+json"), (broken, body)
        assert "not valid JSON" in json.loads(body)["detail"], body
    assert admin.curl("/CCIAPP", "-X", "PUT", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", "{}")[0] == 405
    assert admin.curl("/CCIAPP", "--data-binary", '{"Command":"Info"}')[0] == 403
    assert curl("--data-binary", '{"Command":"Info"}', host.url() + "/CCIAPP")[0] == 403


@pytest.mark.parametrize("who", ["no session", "session without token"])
def test_a_command_the_client_may_not_start_is_refused_at_its_head(host, who):
    # The head announces a body that never comes: the refusal may not wait for it.
    cookies = "" if who == "no session" else "; ".join(f"{k}={v}" for k, v in login(host).cookies().items())
    head = ("POST /CCIAPP HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\nContent-Length: 12000\r\n"
            + (f"Cookie: {cookies}\r\n" if cookies else "") + "\r\n")
    with socket.create_connection(("127.0.0.1", host.http_port), timeout=5) as sock:
        sock.sendall(head.encode() + b'{"Command":')
        reader = conftest.Reader(sock)
        status, _, _ = reader.response()
        assert status.startswith("HTTP/1.1 403 "), status
        assert reader.closed(), "the unread body's connection stays open"


def test_a_plain_user_runs_no_command_that_changes_the_drive(host):
    user = login(host, PLAIN)
    for command in ("WarmStart", "ResetToDefaults", "ChangeDMS", "Upload"):
        assert post(user, "/CCIAPP", json.dumps({"Command": command}))[0] == 403, command
    assert "WarmStart" not in host.command("cci log")


@pytest.mark.parametrize("body,status", [
    (b"Command=Info&Async", 400),  # "Async" without a number
    (b"Async&Command=Info", 200),  # a name runs to the first "=": "Async&Command" holds no "Async"
    (b"Command=Info" + b"&=" * (100 * 1024), 200),  # empty fields: the trace text stays small
], ids=["async without number", "name up to the first equals sign", "empty fields"])
def test_url_encoded_command_bodies_split_by_the_first_equals_sign(host, sessions, tmp_path, body, status):
    # Logged out at the end: a session's command holds the drive's channel for the next test.
    admin = sessions()
    form = tmp_path / "form.txt"
    form.write_bytes(body)
    answer = admin.curl("/CCIAPP", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", f"@{form}")
    assert answer[0] == status, answer[2][:200]
    conftest.assert_serves(host.http_port, timeout=0.5)


def test_cookie_header_of_one_name_repeated_is_answered_at_once(host):
    # The session cookie is looked for before any login.
    cookies = "korvane_vx_session;" * (7 * 1024 // 19)
    assert curl("-H", f"Cookie: {cookies}", host.url() + "/STATUSAPP?type=ISINITIALSETUP")[0] == 200
    conftest.assert_serves(host.http_port, timeout=0.5)


@pytest.fixture
def sessions(host):
    """login() whose sessions end with the test: the drive's session records are few."""
    made = []

    def make(user=ADMIN):
        made.append(login(host, user))
        return made[-1]

    yield make
    for session in made:
        session.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={session.token}")


def commands_sent(host):
    """The names of the commands the simulated drive received since the last "cci clear", in order."""
    names = []
    for line in host.command("cci log").splitlines():
        words = line.split()
        if len(words) > 7 and words[5].startswith("0x") and words[7] == "received":
            names.append(words[6])
    return names


def channel_free_within(host, seconds):
    deadline = time.time() + seconds
    while host.command("cci slots") != "no slot allocated" and time.time() < deadline:
        time.sleep(0.1)
    return host.command("cci slots") == "no slot allocated"


def test_a_prepared_command_runs_on_the_same_request_when_its_preparation_ends(host, sessions):
    # Another session's command may still hold the drive's channel.
    assert channel_free_within(host, 10)
    admin = sessions()
    token = ["-H", f"X-CSRF-Token: {admin.token}"]
    for body in ('{"CommandPrepare":"PathInfo","Command":"Info","Async":1}',
                 "CommandPrepare=PathInfo&Command=Info&Async=1"):
        host.command("cci clear")
        status, _, text = admin.curl("/CCIAPP", *token, "--data-binary", body)
        assert status == 200, text
        answer = json.loads(text)
        # The answer is the command's, after both reached the drive in order.
        assert answer["cciResult"] == 2 and "webserverExternalVersion" in answer, answer
        assert [c for c in commands_sent(host) if c in ("PathInfo", "Info")] == ["PathInfo", "Info"], host.command("cci log")

    # Answered at once, only the preparation runs.
    host.command("cci clear")
    status, _, text = post(admin, "/CCIAPP", '{"CommandPrepare":"PathInfo","Command":"Info"}')
    assert status == 200 and "cmdHandler" in json.loads(text), text
    assert poll(admin, json.loads(text)["cmdHandler"])["cciResult"] == 2
    assert "Info" not in commands_sent(host), host.command("cci log")

    # Each stage's command needs its own privilege: a guest prepares with Info, WarmStart stays refused.
    guest = sessions(GUEST)
    assert channel_free_within(host, 10)
    host.command("cci clear")
    assert post(guest, "/CCIAPP", '{"CommandPrepare":"Info","Command":"WarmStart","Async":1}')[0] == 403
    assert post(guest, "/CCIAPP", '{"CommandPrepare":"WarmStart","Command":"Info","Async":1}')[0] == 403
    assert "WarmStart" not in commands_sent(host), host.command("cci log")
    assert post(guest, "/CCIAPP", '{"Command":"Info"}')[0] == 200, "no command is left parked"


def test_the_channel_taken_by_a_client_lives_as_long_as_its_status_stream(host, sessions):
    admin = sessions()

    def take(uid):
        # The client's own "Uid" comes with the URL-encoded form.
        status, _, text = admin.curl("/CCIAPP", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary",
                                     f"Command=GetCmsCtrl&Async=1&Uid={uid}")
        assert status == 200 and json.loads(text)["cciResult"] == 2, text
        assert host.command("cci slots") != "no slot allocated"

    def stream(uid):
        return subprocess.Popen(["curl", "-sN", "-b", str(admin.jar),
                                 host.url() + f"/STATUSAPP?type=GENERAL_SYSINFO_SSE&uid={uid}"], stdout=subprocess.DEVNULL)

    # GetCmsCtrl binds the channel to the body's "Uid": the status stream of
    # that uid keeps it past the channel's quiet time, its end gives it back.
    assert channel_free_within(host, 10)
    take("panel-7")
    watcher = stream("panel-7")
    try:
        time.sleep(5)
        assert host.command("cci slots") != "no slot allocated"
    finally:
        watcher.terminate()
        watcher.wait()
    assert channel_free_within(host, 10)

    # The stream of another uid does not keep it.
    take("panel-8")
    watcher = stream("someone-else")
    try:
        assert channel_free_within(host, 10)
    finally:
        watcher.terminate()
        watcher.wait()


def test_an_asynchronous_upload_is_downloaded_by_its_owner_only(host, tmp_path):
    admin = login(host)
    host.command(f"cci busy {UPLOAD} 3000")
    host.command("cci clear")
    result = {}

    def parked():
        result["answer"] = post(admin, "/CCIAPP", '{"Command":"Upload","Async":1}')

    thread = threading.Thread(target=parked)
    thread.start()
    conftest.wait_for_cci(host, "Upload received")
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


def test_the_end_of_a_command_whose_client_left_sends_nothing(host, sessions):
    admin = sessions()
    assert channel_free_within(host, 10)
    host.command(f"cci busy {UPLOAD} 1500")
    host.command("cci clear")
    client = subprocess.Popen(["curl", "-s", "-b", str(admin.jar), "-H", f"X-CSRF-Token: {admin.token}",
                               "-H", "Content-Type: application/json", "--data-binary", '{"Command":"Upload","Async":1}',
                               host.url() + "/CCIAPP"], stdout=subprocess.DEVNULL)
    conftest.wait_for_cci(host, "Upload received")
    client.kill()
    client.wait()
    try:
        # The upload ends with nobody to answer; the gateway takes the next command.
        assert channel_free_within(host, 15)
    finally:
        host.command(f"cci busy {UPLOAD} 0")
    status, _, body = post(admin, "/CCIAPP", '{"Command":"Info"}')
    assert status == 200 and "cmdHandler" in json.loads(body), body


def test_clients_that_stop_polling_during_long_commands_keep_their_results_and_the_drive_its_slots(host, sessions):
    assert channel_free_within(host, 10)
    host.command(f"cci busy {INFO} 6000")
    try:
        for _ in range(2):
            client = sessions()
            status, _, body = post(client, "/CCIAPP", '{"Command":"Info"}')
            assert status == 200, body
            handler = json.loads(body)["cmdHandler"]
            # Quiet past the channel's release time while the drive still works.
            time.sleep(3.5)
            assert "busy with Info" in host.command("cci slots")
            # The slot comes back to the drive once the command ended...
            assert channel_free_within(host, 15), host.command("cci slots")
            # ...and the client that left finds its outcome.
            answer = poll(client, handler)
            assert (answer["cciResult"], answer.get("stored")) == (2, True), answer
    finally:
        host.command(f"cci busy {INFO} 0")
    # The channel serves the next client.
    admin = sessions()
    status, _, body = post(admin, "/CCIAPP", '{"Command":"Info"}')
    assert status == 200, body
    assert poll(admin, json.loads(body)["cmdHandler"])["cciResult"] == 2


def test_the_bico_commands_name_their_sink(host, sessions):
    admin = sessions()
    token = ["-H", f"X-CSRF-Token: {admin.token}"]

    def run(body):
        status, _, text = admin.curl("/CCIAPP", *token, "--data-binary", body)
        assert status == 200, text
        answer = poll(admin, json.loads(text)["cmdHandler"])
        assert answer["cciResult"] == 2, (body, answer, host.command("cci log"))
        return answer

    def connected():
        return run('{"Command":"GetBico","sink":"extFault"}')["bicoConnection"]

    assert host.command("param bico 1 2106 0") == "source 1:722:4"
    assert connected() == 1
    try:
        # The url form of SetBico carries the sink with the source.
        run("Command=SetBico&sink=extFault&source=0")
        assert host.command("param bico 1 2106 0") == "fixed 1"
        assert connected() == 0
        assert run("Command=GetBico&sink=x150")["bicoConnection"] == 0
    finally:
        run("Command=SetBico&sink=extFault&source=1")
    assert connected() == 1
    # Without a sink the request is refused before it reaches the drive.
    host.command("cci clear")
    assert post(admin, "/CCIAPP", '{"Command":"GetBico"}')[0] == 400
    assert "GetBico" not in commands_sent(host)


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


def test_a_release_waits_for_a_drive_status_it_can_read(host, sessions):
    # While the channel's status cannot be read the drive may still hold the
    # slot: the session is given back only once a read shows it free.
    assert channel_free_within(host, 10)
    client = sessions()
    status, _, body = post(client, "/CCIAPP", '{"Command":"Info"}')
    assert status == 200, body
    assert poll(client, json.loads(body)["cmdHandler"])["cciResult"] == 2
    assert host.command("param fail 1 5751 20") == "ok"
    try:
        time.sleep(4.5)  # past the release time
        assert host.command("cci slots") != "no slot allocated"
    finally:
        assert host.command("param heal 1 5751") == "ok"
    assert channel_free_within(host, 10), host.command("cci slots")
    # The channel serves the next client.
    admin = sessions()
    status, _, body = post(admin, "/CCIAPP", '{"Command":"Info"}')
    assert status == 200, body
    assert poll(admin, json.loads(body)["cmdHandler"])["cciResult"] == 2
