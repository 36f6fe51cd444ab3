"""The URL route guard through real requests from the loopback address and
from 127.0.0.2, before and after the first setup of the user database, with
the simulated controller granting the session's privilege set."""

import json
import re
import subprocess

import conftest


def status(host, path, source="127.0.0.1", token=None, method="GET"):
    cmd = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-X", method,
           "--interface", source]
    if token:
        cmd += ["-b", f"korvane_vx_session={token}"]
    return subprocess.run(cmd + [f"http://{source}:{host.http_port}{path}"], capture_output=True, text=True).stdout


def content_type(host, path, source, token, method):
    cmd = ["curl", "-s", "-o", "/dev/null", "-w", "%{content_type}", "--max-time", "10", "-X", method,
           "--interface", source, "-b", f"korvane_vx_session={token}"]
    return subprocess.run(cmd + [f"http://{source}:{host.http_port}{path}"], capture_output=True, text=True).stdout


def passed(answer):
    """Past the guard: the application answers (the drive applications are not
    all built yet; a placeholder answers nothing)."""
    return answer not in ("403", "404")


def test_guard_before_and_after_first_setup(controller):
    host = controller(extra_args=conftest.EVERY_INTERFACE)
    host.wait_for(r"\[WEB\] Core initialization - End")
    assert host.command("kvtr add-user system NAME=adm PASSWORD=AdmPass123 groups User") == "result 0"
    answer = host.command("kvtr login adm AdmPass123")
    token = re.fullmatch(r"result 0 token (\S+)", answer).group(1)
    # The runtime decides by the session's privilege set.
    assert host.command(f"kvtr set-var {token} privileges 0100000001") == "result 0"

    # Before the first setup a remote client finds only the open entries.
    assert status(host, "/ruvo/users", "127.0.0.2") == "404"
    assert status(host, "/ruvo/users", "127.0.0.2", token) == "404"
    assert status(host, "/ruvo/users", "127.0.0.1") == "403"
    assert passed(status(host, "/ruvo/users", "127.0.0.1", token))
    # Another spelling of a guarded path is guarded alike.
    for path in ("/RUVO/Users", "/ruvo/users/", "//ruvo//users", "/%72uvo/users", "/ruvo%2Fusers", "/r%55vo/users"):
        assert status(host, path, "127.0.0.2") == "404", path
        assert status(host, path, "127.0.0.1") == "403", path
    assert passed(status(host, "/ruvo/me", "127.0.0.2"))

    assert host.command("kvtr set-global system RUVO_FIRST_SETUP_DONE true") == "result 0"
    assert status(host, "/ruvo/users", "127.0.0.2") == "404", "only TRUE counts"
    assert host.command("kvtr set-global system RUVO_FIRST_SETUP_DONE TRUE") == "result 0"
    assert status(host, "/ruvo/users", "127.0.0.2") == "403"
    assert passed(status(host, "/ruvo/users", "127.0.0.2", token))
    assert status(host, "/KPVSETTINGS", "127.0.0.2", token) == "403", "privilege 8 is not granted"
    # Past the guard: the application's own answer (a DELETE without the security token).
    assert content_type(host, "/ruvo/groups/Ops", "127.0.0.2", token, "DELETE") == "application/problem+json"
    assert host.command(f"kvtr logout {token}") == "result 0"
    assert status(host, "/ruvo/users", "127.0.0.2", token) == "403", "the old cookie names no session"
    assert host.stop() == 0


def test_every_path_of_an_application_is_guarded_as_its_prefix(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    guest = conftest.login(host, conftest.GUEST)
    # The application of "/RTCAPP" takes every path that begins with it.
    for path in ("/RTCAPP", "/RTCAPP/x", "/rtcapp/x/y", "/RTCAPPx"):
        assert status(host, path) == "403", path
        answer = guest.curl(path)
        assert answer[0] == 200 and "date" in json.loads(answer[2]), (path, answer)
    assert status(host, "/KPVSETTINGS/x") == "403"

    # The gateway's Info polls are for everyone, as the gateway answers them.
    for query in ("Dashboard=1", "DriveInfo=1", "DriveInfo=1&Dashboard=0&QRCODE=0"):
        for session in (None, guest):
            path = f"/CCIAPP?CMDHANDLER=1&{query}"
            answer = session.curl(path) if session else conftest.curl(host.url() + path)
            assert answer[0] == 200 and "cciResult" in json.loads(answer[2]), (query, answer)
    assert status(host, "/CCIAPP?CMDHANDLER=1&Dashboard=1&release=1") == "501"
    assert host.stop() == 0
