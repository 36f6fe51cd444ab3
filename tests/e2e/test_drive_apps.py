"""The drive's applications over HTTP with curl: the real-time clock, the KPV,
support and web-app settings, the handbook lookup, the status types and the
status event stream, as anonymous, and as a guest and an administrator logged
in through the form (cookie jar and the session's CSRF token)."""

import json
import re
import subprocess

import pytest

import conftest

curl = conftest.curl
SETTINGS = "USER/QUORVANT/ES_DATA/WEB/SETTINGS"
KPV_DEFAULT = b'{"scalar":[{"number":21},{"number":24},{"number":25},{"number":27}], "language":0}'
SYSINFO = ["dvcOpstate", "r7878", "r7879", "warningCount", "faultCount", "isFirstComissioning", "isRamToRomPossible",
           "control", "commissioningLock", "cci", "motorState", "cert", "autoSave"]


ADMIN = "1111111111"
GUEST = "0100000000"


def url(host, path):
    return f"http://127.0.0.1:{host.http_port}{path}"


def serving(host):
    host.wait_for(r"\[WEB\] Core initialization - End")
    return host


class Session:
    """A user logged in through the runtime's user table, holding the given
    privilege set; its curl options send the session cookie, and the CSRF
    token when the server hands the session one."""

    def __init__(self, host, name, privileges):
        assert host.command(f"kvtr add-user system NAME={name} PASSWORD=Pass12345word groups User") == "result 0"
        answer = host.command(f"kvtr login {name} Pass12345word")
        self.cookie = re.fullmatch(r"result 0 token (\S+)", answer).group(1)
        assert host.command(f"kvtr set-var {self.cookie} privileges {privileges}") == "result 0"
        self.host = host
        user = json.loads(self.get("/STATUSAPP?type=LOGGEDINUSER")[2])
        self.csrf = ["-H", f"X-CSRF-Token: {user['token']}"] if "token" in user else []

    def get(self, path):
        return curl("-b", f"korvane_vx_session={self.cookie}", url(self.host, path))

    def send(self, method, path, body, content_type="application/json"):
        return curl("-X", method, "-b", f"korvane_vx_session={self.cookie}", *self.csrf,
                    "-H", f"Content-Type: {content_type}", "--data-binary", body, url(self.host, path))


@pytest.fixture
def drive(tmp_path):
    """Starts a controller with the drive's users (prepare(host) before start)."""
    hosts = []

    def make(prepare=None):
        hosts.append(conftest.drive_with_users(tmp_path / str(len(hosts)), prepare=prepare))
        return hosts[-1]

    yield make
    for host in hosts:
        host.kill()


class FormUser:
    """A user logged in through the form; its requests carry the session
    cookie and, when they change something, the token the status application
    hands the session."""

    def __init__(self, host, user, scheme="http"):
        self.form = conftest.login(host, user, scheme)
        self.cookie = self.form.cookies()["korvane_vx_session"]
        me = json.loads(self.get("/STATUSAPP?type=LOGGEDINUSER")[2])
        assert (me["user"], me["token"]) == (user[0], self.form.token), me
        self.token = me["token"]

    def get(self, path):
        return self.form.curl(path)

    def send(self, method, path, body, content_type="application/json", token=True):
        csrf = ["-H", f"X-CSRF-Token: {self.token}"] if token else []
        return self.form.curl(path, "-X", method, *csrf, "-H", f"Content-Type: {content_type}", "--data-binary", body)


def settings_file(host, name):
    path = host.drive("C") / SETTINGS / name
    path.parent.mkdir(parents=True, exist_ok=True)
    return path


def test_the_clock_answers_the_drive_date_and_time_and_get_only(drive):
    host = drive()
    guest = FormUser(host, conftest.GUEST)
    status, headers, body = guest.get("/RTCAPP")
    assert status == 200, body
    assert headers["content-type"] == "application/json"
    doc = json.loads(body)
    assert list(doc["date"]) == ["year", "month", "day"]
    assert list(doc["time"]) == ["hour", "minute", "second"]
    assert doc["date"]["year"] >= 2024
    # A clock group the drive cannot read is an empty object.
    assert host.command("param fail 1 8400 5") == "ok"
    assert json.loads(guest.get("/RTCAPP")[2])["date"] == {}
    for method in ("PUT", "POST", "DELETE"):
        assert guest.send(method, "/RTCAPP", "{}")[0] == 405, method
    assert curl(url(host, "/RTCAPP"))[0] == 403  # no session, no privilege 1
    assert host.stop() == 0


def test_kpv_settings_default_stored_bytes_and_a_full_drive(drive):
    host = drive()
    admin = FormUser(host, conftest.ADMIN)
    status, headers, body = admin.get("/KPVSETTINGS/")
    assert (status, headers["content-type"], body) == (200, "application/json", KPV_DEFAULT)
    # What the drive holds comes back byte for byte, the counted-string marker bytes included.
    path = settings_file(host, "KPVSETTINGS.JSON")
    stored = b"\xfc\x7anot json at all {"
    path.write_bytes(stored)
    assert admin.get("/KPVSETTINGS/")[2] == stored

    # A NUL byte is one byte of the document like any other.
    raw = host.workdir / "kpv.bin"
    raw.write_bytes(b"ab\0cd")
    assert admin.send("POST", "/KPVSETTINGS/", f"@{raw}")[:3:2] == (200, b"OK")
    assert admin.get("/KPVSETTINGS/")[2] == b"ab\0cd" == path.read_bytes()

    document = b'{"scalar":[{"number":2}],"language":1}'
    assert admin.send("POST", "/KPVSETTINGS/", document)[:3:2] == (200, b"OK")
    assert admin.get("/KPVSETTINGS/")[2] == document == path.read_bytes()

    # A drive that takes only a few more bytes: an error, and the old document stays whole.
    assert host.command("disk full 3") == "3 bytes left"
    assert admin.send("POST", "/KPVSETTINGS/", b'{"scalar":[],"language":2}')[0] == 500
    assert host.command("disk free") == "no limit"
    assert path.read_bytes() == document
    assert not path.with_name("KPVSETTINGS.JSON.new").exists()

    # Neither a Guest nor a client without a session writes, nor the session without its token.
    guest = FormUser(host, conftest.GUEST)
    assert guest.send("POST", "/KPVSETTINGS/", b"{}")[0] == 403
    assert admin.send("POST", "/KPVSETTINGS/", b"{}", token=False)[0] == 403
    assert curl("-X", "POST", "--data-binary", "{}", url(host, "/KPVSETTINGS/"))[0] == 403
    assert path.read_bytes() == document
    assert host.stop() == 0


def test_support_contact_round_trip_and_the_notice_archive(drive):
    host = drive()
    admin = FormUser(host, conftest.ADMIN)
    status, headers, body = admin.get("/SUPPORTAPP/")
    assert (status, headers["content-type"], body) == (200, "text/html", b"{}")
    raw = subprocess.run(["curl", "-s", "-i", "-b", f"korvane_vx_session={admin.cookie}", url(host, "/SUPPORTAPP/")],
                         capture_output=True).stdout
    assert raw.startswith(b"HTTP/1.1 200 support.json has not been created yet\r\n")

    # The four members in their order; anything else is left out.
    contact = {"Extra": 1, "Homepage": "https://example.test", "TelNum": "+49 1", "Email": "a@b.c", "Name": "Ann"}
    assert admin.send("POST", "/SUPPORTAPP/", json.dumps(contact))[:3:2] == (200, b"OK")
    status, headers, body = admin.get("/SUPPORTAPP/")
    assert (status, headers["content-type"]) == (200, "application/json")
    assert list(json.loads(body).items()) == [("Name", "Ann"), ("Email", "a@b.c"), ("TelNum", "+49 1"),
                                              ("Homepage", "https://example.test")]
    path = settings_file(host, "SUPPORT.JSON")
    before = path.read_bytes()
    # A member missing: refused, the stored contact unchanged.
    assert admin.send("POST", "/SUPPORTAPP/", json.dumps({"Name": "X", "Email": "", "TelNum": ""}))[0] >= 400
    assert path.read_bytes() == before
    # Without the session's token: refused.
    other = {"Name": "Bob", "Email": "b@c.d", "TelNum": "2", "Homepage": "h"}
    assert admin.send("POST", "/SUPPORTAPP/", json.dumps(other), token=False)[0] == 403
    assert path.read_bytes() == before

    status, headers, body = admin.get("/SUPPORTAPP/READOSS")
    assert (status, headers["content-type"]) == (200, "application/zip")
    assert body == (conftest.SOURCE_DIR / "data/READ_OSS.ZIP").read_bytes()
    assert admin.send("PUT", "/SUPPORTAPP/", "{}")[0] in (404, 405)
    assert host.stop() == 0


def test_web_app_settings_by_an_administrator_and_not_by_a_guest(drive):
    host = drive()
    admin = FormUser(host, conftest.ADMIN)
    guest = FormUser(host, conftest.GUEST)
    doc = json.loads(guest.get("/WEBAPPSETTINGS/")[2])
    assert list(doc) == ["autoSave", "displayFilter", "dateFormat", "homeNotification"]

    cases = [
        ({"dateFormat": 3}, {"dateFormat": 3}),
        ({"autoSave": 300}, {}),  # out of range: skipped
        ({"homeNotification": "false"}, {"homeNotification": False}),
        ({"homeNotification": 0}, {"homeNotification": True}),  # only the text "false" is false
    ]
    for method in ("PUT", "POST"):
        for patch, change in cases:
            before = json.loads(admin.get("/WEBAPPSETTINGS/")[2])
            assert admin.send(method, "/WEBAPPSETTINGS/", json.dumps(patch))[:3:2] == (200, b"OK"), (method, patch)
            assert json.loads(admin.get("/WEBAPPSETTINGS/")[2]) == {**before, **change}, (method, patch)
    assert json.loads(settings_file(host, "WEBAPPSETTINGS.JSON").read_text())["dateFormat"] == 3

    # PUT checks the same privilege as POST; both need the session's token.
    for method in ("PUT", "POST"):
        assert guest.send(method, "/WEBAPPSETTINGS/", json.dumps({"dateFormat": 1}))[0] == 403, method
        assert admin.send(method, "/WEBAPPSETTINGS/", json.dumps({"dateFormat": 1}), token=False)[0] == 403, method
    assert json.loads(admin.get("/WEBAPPSETTINGS/")[2])["dateFormat"] == 3

    # A full drive: the change is refused as a server failure and neither served nor stored.
    assert host.command("disk full 3") == "3 bytes left"
    assert admin.send("POST", "/WEBAPPSETTINGS/", json.dumps({"dateFormat": 1}))[0] == 500
    assert host.command("disk free") == "no limit"
    assert json.loads(admin.get("/WEBAPPSETTINGS/")[2])["dateFormat"] == 3
    assert json.loads(settings_file(host, "WEBAPPSETTINGS.JSON").read_text())["dateFormat"] == 3
    assert host.stop() == 0


def test_handbook_folder_for_the_device_and_language(drive):
    def handbooks(host):
        for name in ("W333_DE-DE", "W333_EN-US", "V515_FR-FR"):
            (host.drive("D") / "DOC" / name).mkdir(parents=True)
    host = drive(handbooks)
    docs = host.drive("D") / "DOC"
    guest = FormUser(host, conftest.GUEST)

    def ask(query):
        status, headers, body = guest.get("/HANDBOOK/AVAILABLE?" + query)
        return status, json.loads(body) if body else None

    assert ask("LANG=DE-DE") == (200, {"folder": "W333_DE-DE"})
    assert ask("LANG=IT-IT") == (404, {"errorCode": 1, "folder": "W333_EN-US"})
    # The text the JSON service prints from "{ errorCode: %S , folder: %M }".
    assert guest.get("/HANDBOOK/AVAILABLE?LANG=IT-IT")[2] == b'{"errorCode":1,"folder":"W333_EN-US"}'
    (docs / "W333_DE-DE_OLD").mkdir()
    assert ask("LANG=DE-DE") == (404, {"errorCode": 4})
    # The medium not ready: the factory folder, which holds no handbooks.
    assert host.command("medium ready 0") == "ok"
    assert ask("LANG=DE-DE") == (404, {"errorCode": 0})
    assert guest.send("POST", "/HANDBOOK/AVAILABLE?LANG=DE-DE", "x")[0] == 405
    # Both keys must come within the first 30 characters of the target.
    assert guest.get("/HANDBOOK/x?" + "z" * 30 + "&AVAILABLE&LANG=DE-DE")[0] == 405
    assert host.stop() == 0


def test_the_setup_application_shows_and_writes_the_network_and_time_settings(drive):
    host = drive()
    admin = FormUser(host, conftest.ADMIN)
    guest = FormUser(host, conftest.GUEST)

    def xml(session, path, body, token=True):
        return session.send("POST", path, body, "text/xml", token)[::2]

    assert json.loads(guest.get("/SETUPAPP/IPCONNECTIONS")[2]) == {"X150Status": "0", "isHttpsOnly": "0"}
    assert guest.get("/SETUPAPP/getNTP")[::2] == (200, b'{"state":255}')
    for path in ("/SETUPAPP/IPCONNECTIONS", "/SETUPAPP/getNTP"):
        assert curl(url(host, path))[0] == 403, path

    assert xml(admin, "/SETUPAPP/setNTP", '<ntp ntp="1"/>') == (200, b"OK")
    assert host.command("param get 1 3103 0") == "1"
    # A value the drive refuses is told as text (p3103 takes 0 and 1).
    assert xml(admin, "/SETUPAPP/setNTP", '<ntp ntp="2"/>') == (
        200, b"The requested operation cannot be executed due to insufficient access rights!")
    refused = [
        (guest, '<ntp ntp="0"/>', True, 403),
        (admin, '<ntp ntp="0"/>', False, 403),
        (admin, "{}", False, 403),      # no token: refused as such, whatever the body
        (admin, "{}", True, 400),       # no XML
        (admin, "<ntp/>", True, 400),   # no attribute
    ]
    for session, body, token, status in refused:
        assert xml(session, "/SETUPAPP/setNTP", body, token)[0] == status, (body, token)
    assert host.command("param get 1 3103 0") == "1"

    # HTTPS only on, the interface's protocols off: p8986 bit 1, and the drive's X150 switch.
    assert host.command("cci clear") == "ok"
    assert xml(admin, "/SETUPAPP/setNetwork", '<net https="1" x150="0"/>') == (200, b"OK")
    assert host.command("param get 1 8986 0") == "3"
    conftest.wait_for_cci(host, "SetBico")
    # Plain HTTP is off now: the browser goes on over HTTPS.
    host.wait_for(r"\[WEB\] Restart - End")
    admin, guest = FormUser(host, conftest.ADMIN, "https"), FormUser(host, conftest.GUEST, "https")
    assert xml(guest, "/SETUPAPP/setNetwork", '<net https="0" x150="0"/>')[0] == 403
    assert xml(admin, "/SETUPAPP/setNetwork", '<net https="0"/>')[0] == 400
    assert host.command("param get 1 8986 0") == "3"
    assert host.stop() == 0


def test_compiled_pages_are_not_content(drive):
    host = drive()
    admin = FormUser(host, conftest.ADMIN)
    assert admin.get("/" + conftest.SESSION_PAGE)[0] == 200
    compiled = host.drive("C") / conftest.WEB_ROOT / (conftest.SESSION_PAGE + ".cms")
    assert compiled.exists()
    for path in ("/e2e/session.html.cms", "/e2e/SESSION.HTML.Cms"):
        assert curl(url(host, path))[0] == 404, path
        assert admin.get(path)[0] == 404, path
    assert admin.get("/" + conftest.SESSION_PAGE)[2].decode().startswith("admin\n")
    assert host.stop() == 0


def test_status_types(drive):
    host = drive()
    status, headers, body = curl(url(host, "/STATUSAPP?type=PRODUCTINFO"))
    assert status == 200, body
    assert list(json.loads(body)) == ["isV515_3", "isPX41", "isPX41_2", "isPX42", "isW333", "usesFastMem4",
                                      "isPnDevice", "adoClassNum"]
    assert json.loads(body)["isW333"] is True
    assert json.loads(curl(url(host, "/STATUSAPP?type=MOTORSTATE"))[2]).keys() == {"motor_state"}
    assert json.loads(curl(url(host, "/STATUSAPP?type=navigate&pages=motor,safety"))[2]).keys() == {"navigate"}
    # A drive with an administrator is set up, whatever its mark says.
    assert curl(url(host, "/STATUSAPP?type=ISINITIALSETUP"))[2] == b'"NO"'
    assert host.command("kvtr delete-user system admin") == "result 0"
    assert curl(url(host, "/STATUSAPP?type=ISINITIALSETUP"))[2] == b'"YES"'
    assert host.command("kvtr set-global system RUVO_FIRST_SETUP_DONE true") == "result 0"
    assert curl(url(host, "/STATUSAPP?type=ISINITIALSETUP"))[2] == b'"YES"'  # only TRUE counts
    assert host.command("kvtr set-global system RUVO_FIRST_SETUP_DONE TRUE") == "result 0"
    assert curl(url(host, "/STATUSAPP?type=ISINITIALSETUP"))[2] == b'"NO"'
    assert curl("-X", "POST", "-d", "x", url(host, "/STATUSAPP?type=MOTORSTATE"))[0] == 405
    assert json.loads(curl(url(host, "/STATUSAPP?type=LOGGEDINUSER"))[2]) == {"user": "Anonymous", "privileges": []}
    # Every other type needs privilege 1; an unknown one is answered, not left hanging.
    assert curl(url(host, "/STATUSAPP?type=GENERAL_SYSINFO"))[0] == 403
    guest = FormUser(host, conftest.GUEST)
    assert guest.get("/STATUSAPP?type=motorstate")[0] == 400
    assert list(json.loads(guest.get("/STATUSAPP?type=GENERAL_SYSINFO")[2])) == SYSINFO
    assert host.stop() == 0


def test_status_events_every_second_and_a_half_with_the_session_only_as_a_tag(drive):
    host = drive()
    guest = FormUser(host, conftest.GUEST)
    reader = subprocess.Popen(["curl", "-s", "-N", "--max-time", "30", "-b", f"korvane_vx_session={guest.cookie}",
                               url(host, "/STATUSAPP?type=GENERAL_SYSINFO_SSE")], stdout=subprocess.PIPE)
    # Read until two events came (a loaded machine may be slow to start the stream).
    lines = []
    while sum(line.startswith(b"data:") for line in lines) < 2 and (line := reader.stdout.readline()):
        lines.append(line)
    reader.kill()
    reader.wait()
    stream = b"".join(lines)
    events = [json.loads(line[5:]) for line in stream.decode().splitlines() if line.startswith("data:")]
    assert len(events) >= 2, stream
    assert all(list(event) == SYSINFO for event in events)
    # The stream's end removes its record at the next push; the traces name the
    # session by a short digest, never by its cookie value.
    host.wait_for(r"erase: secId = [0-9a-f]{8}, uid = ")
    host.wait_for(r"AutoSave - Ram2Rom enqueued")  # automatic save is on by default
    host.wait_for(r"cci slot \d+: 0x2ff0017 SaveAllParameters")  # and the ready drive saves
    log = host.log()
    assert re.search(r"conn\[1\] = [0-9a-f]{8}\b", log)
    assert guest.cookie not in log and guest.cookie[:12] not in log
    assert host.stop() == 0
