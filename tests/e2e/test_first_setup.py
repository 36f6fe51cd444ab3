"""The first setup of a new drive: the first administrator through
"/SETUPAPP/ISETUP" from another address than the loopback one, the lock once
it is done, the names it refuses, and the security wizard: the drive taking
its protocol switches, one wizard at a time, and the undoing of its changes
when the drive does not take them."""

import json
import subprocess
from concurrent.futures import ThreadPoolExecutor

from conftest import (EVERY_INTERFACE, PARTIAL_DOWNLOAD, drive_with_users, form_login, leave_before_the_path, login,
                      session_page_root, wait_for_cci)

REMOTE = "127.0.0.2"


def request(host, method, path, body=None, source=REMOTE, headers=()):
    """(status, body text) of a request from the source address."""
    cmd = ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "20", "-X", method, "--interface", source]
    for header in headers:
        cmd += ["-H", header]
    if body is not None:
        cmd += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
    out = subprocess.run(cmd + [f"http://{source}:{host.http_port}{path}"], capture_output=True, text=True).stdout
    text, _, status = out.rpartition("\n")
    return int(status), text


def setup_done(host):
    return request(host, "GET", "/STATUSAPP?type=ISINITIALSETUP", source="127.0.0.1")[1] == '"NO"'


def fresh_drive(controller):
    """A drive with the factory user database: only "Anonymous", setup open."""
    host = controller(start=False, extra_args=EVERY_INTERFACE)
    session_page_root(host)
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End")
    return host


def test_first_administrator_from_another_address(controller, tmp_path):
    host = fresh_drive(controller)
    assert not setup_done(host)
    # Before the first setup the user list is not there for a remote client.
    assert request(host, "GET", "/ruvo/users")[0] == 404
    # An existing name is never raised to an administrator, a refused
    # password makes no user; the setup stays open either way.
    assert request(host, "POST", "/SETUPAPP/ISETUP", {"user": "Anonymous", "pw": "BossPass123"})[0] == 409
    assert request(host, "POST", "/SETUPAPP/ISETUP", {"user": "boss", "pw": "x"})[0] == 400
    assert not setup_done(host)
    assert request(host, "POST", "/SETUPAPP/ISETUP", {"user": "boss"})[0] == 400

    assert request(host, "POST", "/SETUPAPP/ISETUP", {"user": "boss", "pw": "BossPass123"}) == (200, "OK")
    assert setup_done(host)
    assert request(host, "POST", "/SETUPAPP/ISETUP", {"user": "boss2", "pw": "BossPass123"})[0] == 405

    boss = form_login(host.url("http"), "boss", "BossPass123", tmp_path / "boss.jar", host)
    assert boss.answer[0] == 200 and boss.user == "boss"
    status, _, body = boss.curl("/ruvo/users")
    assert status == 200 and [u["name"] for u in json.loads(body) if u["name"] != "Anonymous"] == ["boss"]
    status, _, body = boss.curl("/ruvo/me")
    me = json.loads(body)
    assert me["inactivity"] == 30 and "Drive Administrator" in [g["name"] for g in me["groups"]]
    # The user database of the setup reaches its permanent copy with the next save.
    assert host.stop() == 0


WIZARD = {"x127httpEnabled": True, "x127httpsEnabled": False, "x150httpsEnabled": True,
          "currentX127Http": True, "currentX127Https": True, "currentX150Https": False,
          "anonEnabled": True, "adminUser": "chief", "adminPassword": "ChiefPass123"}


def browser_arrived(host):
    """The remote browser's first page, as before every wizard: it makes the
    module read the drive's role restore point, which holds the command
    channel until it has ended."""
    assert request(host, "GET", "/STATUSAPP?type=ISINITIALSETUP")[0] == 200
    wait_for_cci(host, r"PartialUpload (done|error)")


def groups_of(session, name):
    status, _, body = session.curl(f"/ruvo/users/{name}")
    assert status == 200, body
    return [g["name"] for g in json.loads(body)["groups"]]


def test_security_wizard_sets_up_the_drive(controller, tmp_path):
    host = fresh_drive(controller)
    browser_arrived(host)
    assert [host.command(f"param bico 1 {p} {i}") for p, i in ((8995, 3), (8995, 1), (8997, 1))] == \
        ["fixed 1", "fixed 1", "fixed 0"]
    # The drive takes the protocol switches slowly; a second wizard meanwhile
    # gets the error page and leaves the first one alone.
    assert host.command(f"cci busy {PARTIAL_DOWNLOAD} 3000") == "ok"
    with ThreadPoolExecutor(1) as pool:
        first = pool.submit(request, host, "POST", "/ruvo/secwiz-setup", WIZARD)
        wait_for_cci(host, "PartialDownload received")
        assert not first.done()
        # The setup is closed already: the guard lets only the new administrator
        # (made before the download) through to the wizard.
        assert request(host, "POST", "/ruvo/secwiz-setup", dict(WIZARD, adminUser="other"))[0] == 403
        chief = form_login(host.url("http"), "chief", "ChiefPass123", tmp_path / "chief.jar", host)
        status, _, text = chief.curl("/ruvo/secwiz-setup", "-H", f"X-CSRF-Token: {chief.token}", "-H",
                                     "Content-Type: application/json", "--data-binary",
                                     json.dumps(dict(WIZARD, adminUser="other")))
        assert status == 500 and not text.startswith(b"{"), text
        assert first.result() == (200, '{"Status":"OK"}')
    assert host.command(f"cci busy {PARTIAL_DOWNLOAD} 0") == "ok"

    # The drive took the switches, the flag is set, the administrator logs in
    # and Anonymous is a guest.
    assert [host.command(f"param bico 1 {p} {i}") for p, i in ((8995, 3), (8995, 1), (8997, 1))] == \
        ["fixed 1", "fixed 0", "fixed 1"]
    assert setup_done(host)
    chief = form_login(host.url("http"), "chief", "ChiefPass123", tmp_path / "chief2.jar", host)
    assert chief.answer[0] == 200 and chief.user == "chief"
    assert "Drive Administrator" in groups_of(chief, "chief")
    anonymous = groups_of(chief, "Anonymous")
    assert "Drive Guest" in anonymous and "Drive Administrator" not in anonymous, anonymous
    assert form_login(host.url("http"), "other", "ChiefPass123", tmp_path / "o.jar", host).answer[0] == 302
    assert host.stop() == 0


def test_security_wizard_undoes_what_the_drive_did_not_take(controller, tmp_path):
    host = fresh_drive(controller)
    browser_arrived(host)
    for _ in range(2):
        assert host.command(f"cci fail {PARTIAL_DOWNLOAD} 26") == "ok"
        status, text = request(host, "POST", "/ruvo/secwiz-setup", WIZARD)
        assert (status, json.loads(text)) == (500, {"Status": "ERROR_DOWNLOAD", "Error": "1a"}), text
        # User, anonymous access and flag as before: the same request can come again.
        assert not setup_done(host)
        session = form_login(host.url("http"), "chief", "ChiefPass123", tmp_path / "chief.jar", host)
        assert session.answer[0] == 302
        status, text = request(host, "GET", "/ruvo/anoninfo")
        assert status == 200 and [g["name"] for g in json.loads(text)["groups"]] == [], text
    # The browser gone before the drive gave its path: no group is written, all undone.
    leave_before_the_path(host, "POST /ruvo/secwiz-setup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n",
                          json.dumps(WIZARD).encode(), source=REMOTE)
    assert not setup_done(host)
    assert form_login(host.url("http"), "chief", "ChiefPass123", tmp_path / "gone.jar", host).answer[0] == 302
    assert json.loads(request(host, "GET", "/ruvo/anoninfo")[1])["groups"] == []
    # A body without the protocol members is refused and changes nothing.
    assert request(host, "POST", "/ruvo/secwiz-setup", {"anonEnabled": True})[0] == 400
    assert not setup_done(host)
    assert host.stop() == 0


def test_wizard_after_the_first_setup_needs_the_administrator(tmp_path):
    host = drive_with_users(tmp_path, """<?xml version="1.0" encoding="UTF-8"?>
<USERDATABASE RUVO_FIRST_SETUP_DONE="TRUE">
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="admin" PASSWORD="AdminPass1"><GROUP NAME="harlune"/><GROUP NAME="Drive Administrator"/></USER>
  <USER NAME="eng" PASSWORD="EngPass123"><GROUP NAME="harlune"/><GROUP NAME="Drive Engineer and Service"/></USER>
  <GROUPS/>
  <GROUPMAPPING/>
</USERDATABASE>
""")
    eng = login(host, ("eng", "EngPass123"))
    wizard = {"x127httpEnabled": True, "x127httpsEnabled": True, "x150httpsEnabled": True,
              "currentX127Http": True, "currentX127Https": True, "currentX150Https": True,
              "anonEnabled": True, "adminUser": "mallory", "adminPassword": "MalloryPass1"}
    status, _, _ = eng.curl("/ruvo/secwiz-setup", "-H", f"X-CSRF-Token: {eng.token}", "-H", "Content-Type: application/json",
                            "--data-binary", json.dumps(wizard))
    assert status == 403
    assert form_login(host.url("http"), "mallory", "MalloryPass1", tmp_path / "m.jar", host).answer[0] == 302
    admin = login(host)
    status, _, body = admin.curl("/ruvo/anoninfo")
    assert [g["name"] for g in json.loads(body)["groups"]] == []
    assert host.stop() == 0


def test_a_drive_with_an_administrator_is_set_up_without_the_mark(tmp_path):
    # The test database holds an administrator but no first-setup mark, as
    # one restored from an older backup, written by the runtime or by hand.
    host = drive_with_users(tmp_path, extra_args=EVERY_INTERFACE)
    assert request(host, "GET", "/STATUSAPP?type=ISINITIALSETUP") == (200, '"NO"')
    assert setup_done(host)
    status, _ = request(host, "POST", "/SETUPAPP/ISETUP", {"user": "evil", "pw": "EvilPass123"})
    assert status == 405
    assert form_login(host.url("http"), "evil", "EvilPass123", tmp_path / "evil.jar", host).answer[0] == 302
    # The guard agrees: the user list is guarded as on a set-up drive, for
    # everybody (not hidden from remote clients as before the setup).
    assert request(host, "GET", "/ruvo/users")[0] == 403
    assert request(host, "GET", "/ruvo/users", source="127.0.0.1")[0] == 403
    admin = login(host)
    status, _, body = admin.curl("/ruvo/users")
    assert status == 200 and "evil" not in [u["name"] for u in json.loads(body)]
    assert host.stop() == 0
