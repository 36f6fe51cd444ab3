"""The drive's applications over HTTP with curl: the real-time clock, the KPV
and support settings, the handbook lookup and the status types."""

import json

import conftest

curl = conftest.curl
SETTINGS = "USER/QUORVANT/ES_DATA/WEB/SETTINGS"
KPV_DEFAULT = b'{"scalar":[{"number":21},{"number":24},{"number":25},{"number":27}], "language":0}'


def url(host, path):
    return f"http://127.0.0.1:{host.http_port}{path}"


def serving(host):
    host.wait_for(r"\[WEB\] Core initialization - End")
    return host


def test_the_clock_answers_the_drive_date_and_time_to_anyone_and_get_only(controller):
    host = serving(controller())
    status, headers, body = curl(url(host, "/RTCAPP"))
    assert status == 200, body
    assert headers["content-type"] == "application/json"
    doc = json.loads(body)
    assert list(doc["date"]) == ["year", "month", "day"]
    assert list(doc["time"]) == ["hour", "minute", "second"]
    assert doc["date"]["year"] >= 2024
    # A clock group the drive cannot read is an empty object.
    assert host.command("param fail 1 8400 5") == "ok"
    assert json.loads(curl(url(host, "/RTCAPP"))[2])["date"] == {}
    for method in ("PUT", "POST", "DELETE"):
        assert curl("-X", method, "-d", "{}", url(host, "/RTCAPP"))[0] == 405, method
    assert host.stop() == 0


def test_kpv_settings_default_and_stored_bytes(controller):
    host = serving(controller())
    status, headers, body = curl(url(host, "/KPVSETTINGS/"))
    assert status == 200
    assert headers["content-type"] == "application/json"
    assert body == KPV_DEFAULT
    # What the drive holds comes back byte for byte, the counted-string marker bytes included.
    stored = b"\xfc\x7anot json at all {"
    path = host.drive("C") / SETTINGS / "KPVSETTINGS.JSON"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(stored)
    assert curl(url(host, "/KPVSETTINGS/"))[2] == stored
    # A POST without the CSRF token is refused and changes nothing.
    status, _, _ = curl("-X", "POST", "--data-binary", "{}", url(host, "/KPVSETTINGS/"))
    assert status == 403
    assert path.read_bytes() == stored
    assert host.stop() == 0


def test_support_before_any_post_and_the_notice_archive(controller):
    host = serving(controller())
    status, headers, body = curl(url(host, "/SUPPORTAPP/"))
    assert status == 200
    assert body == b"{}"
    assert headers["content-type"] == "text/html"
    raw = conftest.subprocess.run(["curl", "-s", "-i", url(host, "/SUPPORTAPP/")], capture_output=True).stdout
    assert raw.startswith(b"HTTP/1.1 200 support.json has not been created yet\r\n")

    stored = b'{"Name":"A","Email":"B","TelNum":"C","Homepage":"D"}'
    path = host.drive("C") / SETTINGS / "SUPPORT.JSON"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(stored)
    status, headers, body = curl(url(host, "/SUPPORTAPP/"))
    assert (status, headers["content-type"], body) == (200, "application/json", stored)

    status, headers, body = curl(url(host, "/SUPPORTAPP/READOSS"))
    assert (status, headers["content-type"]) == (200, "application/zip")
    assert body == (conftest.SOURCE_DIR / "data/READ_OSS.ZIP").read_bytes()
    assert curl("-X", "PUT", "-d", "{}", url(host, "/SUPPORTAPP/"))[0] in (404, 405)
    assert host.stop() == 0


def test_handbook_folder_for_the_device_and_language(controller):
    host = controller(start=False)
    docs = host.drive("D") / "DOC"
    for name in ("W333_DE-DE", "W333_EN-US", "V515_FR-FR"):
        (docs / name).mkdir(parents=True)
    host.start()
    serving(host)

    def ask(query):
        status, headers, body = curl(url(host, "/HANDBOOK/AVAILABLE?" + query))
        return status, json.loads(body) if body else None

    assert ask("LANG=DE-DE") == (200, {"folder": "W333_DE-DE"})
    assert ask("LANG=IT-IT") == (404, {"errorCode": 1, "folder": "W333_EN-US"})
    (docs / "W333_DE-DE_OLD").mkdir()
    assert ask("LANG=DE-DE") == (404, {"errorCode": 4})
    # The medium not ready: the factory folder, which holds no handbooks.
    assert host.command("medium ready 0") == "ok"
    assert ask("LANG=DE-DE") == (404, {"errorCode": 0})
    assert curl("-X", "POST", "-d", "x", url(host, "/HANDBOOK/AVAILABLE?LANG=DE-DE"))[0] == 405
    # Both keys must come within the first 30 characters of the target.
    assert curl(url(host, "/HANDBOOK/x?" + "z" * 30 + "&AVAILABLE&LANG=DE-DE"))[0] == 405
    assert host.stop() == 0


def test_status_types(controller):
    host = serving(controller())
    status, headers, body = curl(url(host, "/STATUSAPP?type=PRODUCTINFO"))
    assert status == 200, body
    assert list(json.loads(body)) == ["isV515_3", "isPX41", "isPX41_2", "isPX42", "isW333", "usesFastMem4",
                                      "isPnDevice", "adoClassNum"]
    assert json.loads(body)["isW333"] is True
    assert json.loads(curl(url(host, "/STATUSAPP?type=MOTORSTATE"))[2]) .keys() == {"motor_state"}
    assert curl(url(host, "/STATUSAPP?type=ISINITIALSETUP"))[2] == b'"YES"'
    assert curl(url(host, "/STATUSAPP?type=motorstate"))[0] in (400, 403)
    assert curl("-X", "POST", "-d", "x", url(host, "/STATUSAPP?type=MOTORSTATE"))[0] == 405
    user = json.loads(curl(url(host, "/STATUSAPP?type=LOGGEDINUSER"))[2])
    assert user["user"] == "Anonymous" and "token" not in user
    assert host.stop() == 0
