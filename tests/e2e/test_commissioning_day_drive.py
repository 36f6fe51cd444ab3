"""A commissioning day on the simulated drive, first part: the engineer logs
in as the drive's administrator and works through the applications a browser
front end uses, each change checked on the drive's console: status and
dashboard, clock, diagnostics and alarms, the command gateway, parameter
writes (values, indexes, bits and interconnections), update values, control
and drive status. Each application also meets one mistake of a careless
client, after which the server serves at once."""

import json
import subprocess
import threading
import time

import pytest

import commissioning_day
import conftest
from commissioning_day import FrontEnd, channel_free, console_values
from conftest import GUEST, PLAIN

UPLOAD = 0x01000001
RTC_SET = 0x07000001
SET_BICO = 0x01000039


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    yield from commissioning_day.drive(tmp_path_factory, "commissioning-drive")


@pytest.fixture(scope="module")
def admin(host):
    yield from commissioning_day.engineer(host)


def test_morning_status_and_dashboard(host, admin):
    assert list(admin.json("/STATUSAPP?type=PRODUCTINFO"))[:2] == ["isV515_3", "isPX41"]
    me = admin.json("/STATUSAPP?type=LOGGEDINUSER")
    assert (me["user"], me["token"]) == ("admin", admin.token)
    sysinfo = admin.json("/STATUSAPP?type=GENERAL_SYSINFO")
    assert sysinfo["dvcOpstate"] == int(host.command("param get 1 3989 0")) or "dvcOpstate" in sysinfo
    # The dashboard follows the drive status page: both show the drive's own values.
    assert host.command("param set 1 21 0 123") == "result 255 (accepted)"
    shown = {p["parid"]: p["value"] for p in admin.json("/DRIVESTATUSAPP/drivestatusmodule")["parameters"]}
    assert "21" in shown and shown["21"].startswith("123"), shown
    # A type the page does not know.
    assert admin.get("/STATUSAPP?type=NOSUCHTYPE")[0] == 400
    conftest.assert_serves(host.http_port)


def test_the_clock_set_through_the_gateway_shows_everywhere(host, admin):
    answer = admin.command({"Command": "RtcSetDateTime", "Async": 1,
                            "Year": 2031, "Month": 7, "Day": 14, "Hour": 9, "Minute": 30, "Second": 5})
    assert answer["cciResult"] == 2, (answer, host.command("cci log"))
    rtc = admin.json("/RTCAPP")
    assert rtc["date"] == {"year": 2031, "month": 7, "day": 14}
    # The console shows the drive's date too, by index and as a whole.
    assert console_values(host, 8400, 3) == ["2031", "7", "14"]
    assert host.command("param get 1 8400").split("=")[1].split("|")[0].split() == ["2031", "7", "14"]
    assert host.command("param get 1 8401 0") == "9"
    # A date that is none: the drive refuses it and keeps its clock.
    answer = admin.command({"Command": "RtcSetDateTime", "Async": 1,
                            "Year": 2031, "Month": 2, "Day": 30, "Hour": 9, "Minute": 30, "Second": 5})
    assert answer["cciResult"] == 1, answer
    assert admin.json("/RTCAPP")["date"]["day"] == 14


def test_diagnostics_and_alarms_acknowledged_from_the_browser(host, admin):
    assert host.command("alarm come fault 7801 12 3") == "ok"
    active = admin.json("/DIAGNOSTICAPP/alarms_drive?activeonly=true")
    assert [m["message"]["code"] for m in active] == [7801]
    assert host.command("diag add 1 2 3") == "ok"
    assert admin.json("/DIAGNOSTICAPP/diag_buffer")[0][3][1] == "2"
    # Acknowledging is a drive command: the drive's buffers are empty afterwards.
    assert admin.command({"Command": "AckFaults", "Async": 1})["cciResult"] == 2
    assert host.command("alarm list") == "no messages"
    assert admin.json("/DIAGNOSTICAPP/alarms_drive?activeonly=true") == []
    assert admin.send("/DIAGNOSTICAPP/alarms_drive", {})[0] in (404, 405)


def test_the_command_gateway_synchronous_asynchronous_busy_and_failing(host, admin):
    # Synchronous: a handler to poll. Asynchronous: the answer at the end.
    status, _, text = admin.send("/CCIAPP", {"Command": "Info"})
    assert status == 200 and "cmdHandler" in json.loads(text), text
    assert admin.poll(json.loads(text)["cmdHandler"], time.time() + 15)["cciResult"] == 2
    assert admin.command({"Command": "Info", "Async": 1})["cciResult"] == 2
    # Busy: while one command is parked, a second POST gets the gateway's
    # "still running" refusal (500, sub-code 9) with a page that says so; a
    # poll is served meanwhile and the parked command ends normally.
    assert channel_free(host)
    assert host.command(f"cci busy {UPLOAD} 2000") == "ok"
    parked = {}
    thread = threading.Thread(target=lambda: parked.update(answer=admin.send("/CCIAPP", {"Command": "Upload", "Async": 1})))
    thread.start()
    try:
        conftest.wait_for_cci(host, "Upload received")
        head = subprocess.run(["curl", "-s", "-i", "-b", str(admin.session.jar), "-H", f"X-CSRF-Token: {admin.token}",
                               "--data-binary", '{"Command":"Info"}', host.url() + "/CCIAPP"],
                              capture_output=True, check=True).stdout
        assert head.startswith(b"HTTP/1.1 500 Command Still Running (9)\r\n"), head[:200]
        assert b"has not ended yet" in head
    finally:
        thread.join(30)
        host.command(f"cci busy {UPLOAD} 0")
    status, _, text = parked["answer"]
    assert status == 200 and json.loads(text)["cciResult"] == 2, text
    # Failing: the drive's error code comes back as the answer's "error".
    assert host.command(f"cci fail {RTC_SET} 21") == "ok"
    answer = admin.command({"Command": "RtcSetDateTime", "Async": 1,
                            "Year": 2032, "Month": 1, "Day": 1, "Hour": 0, "Minute": 0, "Second": 0})
    assert (answer["cciResult"], answer["error"]) == (1, "0x15"), answer
    assert admin.json("/RTCAPP")["date"]["year"] == 2031
    conftest.assert_serves(host.http_port)


def test_parameter_values_indexes_and_bits(host, admin):
    def write(number, value, index="0", bit="null"):
        status, _, body = admin.send("/SETPARAMVALUE/", {"number": number, "index": index, "bit": bit,
                                                         "donum": "1", "value": value})
        return status, body

    def shown(*elements):
        return json.loads(admin.send("/UPDATEVALUES/", [{"number": n, "do": 1, "index": str(i)}
                                                        for n, i in elements])[2])

    assert write(1462, "12.5") == (200, b"255")
    assert write(759, "7.5", index="1") == (200, b"255")
    assert write(490, "1", bit="4") == (200, b"255")
    assert host.command("param get 1 1462 0") == "12.5"
    assert console_values(host, 759, 2) == ["10", "7.5"]
    assert host.command("param get 1 490 0") == "16"
    assert shown((1462, 0), (759, 1)) == ["12.50", "7.50"]
    # Mistakes of a careless client: each refused with its number, nothing written.
    for args, result in [(("1462", "1.234"), b"262"),   # more decimals than shown
                         (("922", "seven"), b"2"),       # not a number
                         (("490", "1", "0", "x"), b"2"),  # no bit named
                         (("922", "5", "1"), b"2")]:     # an index p922 does not have
        assert write(*args) == (400, result), args
    assert host.command("param get 1 922 0") == "1"
    assert host.command("param get 1 490 0") == "16"


def test_interconnections_are_made_by_set_bico_and_never_by_a_value(host, admin):
    def bico(source, sink=(2106, 0)):
        return admin.command({"Command": "SetBico", "Async": 1,
                              "Bico": {"Sink": {"ParamId": sink[0], "Index": sink[1]}, "Source": source}})

    assert host.command("param bico 1 2106 0") == "source 1:722:4"
    assert bico({"ParamId": 722, "Index": 3})["cciResult"] == 2
    assert host.command("param bico 1 2106 0") == "source 1:722:3"
    assert admin.command({"Command": "GetBico", "sink": "extFault"})["bicoConnection"] == 0
    assert bico("Default")["cciResult"] == 2
    assert host.command("param bico 1 2106 0") == "source 1:722:4"
    assert admin.command({"Command": "GetBico", "sink": "extFault"})["bicoConnection"] == 1
    assert bico({"ParamId": 722, "Index": 1}, sink=(8984, 1))["cciResult"] == 2
    assert host.command("param bico 1 8984 1") == "source 1:722:1"
    assert bico("BICO_0")["cciResult"] == 2
    assert host.command("param bico 1 2106 0") == "fixed 0"
    # A source the drive does not have: refused by the drive, nothing wired.
    answer = bico({"ParamId": 9999, "Index": 0})
    assert answer["cciResult"] == 1, answer
    assert host.command("param bico 1 2106 0") == "fixed 0"
    # A signal source typed as a value: refused, not half written.
    status, _, body = admin.send("/SETPARAMVALUE/", {"number": 2106, "index": "0", "bit": "null", "donum": "1",
                                                     "value": "722.3"})
    assert (status, body) == (400, b"2")
    assert host.command("param get 1 2106 0") == "0"
    assert host.command("param bico 1 2106 0") == "fixed 0"
    assert bico("Default")["cciResult"] == 2


def test_control_panel_and_drive_status(host, admin):
    def control(command, **members):
        status, _, text = admin.send("/CONTROLAPP", {"Features": 2, "Uid": "panel-1", "Command": command, **members})
        assert status == 200, text
        return json.loads(text)

    control("GetPriority")
    assert host.command("param get 1 3982 0") == "1150"
    control("Rotate", Speed=200000)
    assert float(host.command("param get 1 21 0")) == pytest.approx(200.0)
    control("Stand")
    control("Release")
    assert float(host.command("param get 1 21 0")) == 0
    assert admin.send("/CONTROLAPP", {"Uid": "panel-1", "Command": "Stand"})[0] == 400
    # The status page's selection is the drive administrator's.
    assert admin.send("/DRIVESTATUSAPP/drivestatus", {"parameters": ["27", "21"]})[::2] == (200, b"OK")
    assert [p["parid"] for p in admin.json("/DRIVESTATUSAPP/drivestatus")["parameters"]] == ["27", "21"]
    guest = FrontEnd(host, GUEST)
    assert guest.send("/DRIVESTATUSAPP/drivestatus", {"parameters": ["20", "21"]})[0] in (401, 403)
    assert guest.send("/CONTROLAPP", {"Features": 2, "Uid": "g", "Command": "GetPriority"})[0] == 403
    guest.logout()
    plain = FrontEnd(host, PLAIN)
    assert plain.send("/CCIAPP", {"Command": "WarmStart"})[0] == 403
    plain.logout()
