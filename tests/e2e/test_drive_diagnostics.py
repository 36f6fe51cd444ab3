"""The drive's values and diagnostics over HTTP: display texts of many values
in one request, the drive's messages and the runtime's diagnostic buffer."""

import json

from test_drive_apps import ADMIN, GUEST, Session, serving, url

import conftest

curl = conftest.curl
NO_PRIVILEGE = "0000000000"


def values(session, body):
    status, headers, answer = session.send("POST", "/UPDATEVALUES/", json.dumps(body))
    return status, (json.loads(answer) if status == 200 else answer)


def test_update_values_answers_display_texts_in_body_order(controller):
    host = serving(controller())
    admin = Session(host, "adm", ADMIN)
    assert host.command("param set 1 5308 0 -7") == "result 255 (accepted)"
    body = [{"number": 5308, "do": 1, "index": "0"}, {"number": 2, "do": 1, "index": 0, "other": True}]
    assert values(admin, body) == (200, ["-7", "10"])
    assert admin.send("POST", "/UPDATEVALUES/", json.dumps(body))[1]["content-type"] == "application/json"

    # A value that cannot be read gives its result at its place; the others stay.
    assert host.command("param fail 1 5308 5") == "ok"
    assert values(admin, body) == (200, [5, "10"])

    # An element without "do" fails the whole request; an empty list is "not found".
    status, answer = values(admin, body[1:] + [{"number": 2, "index": "0"}])
    assert status >= 400 and b"10" not in answer
    assert values(admin, [])[0] == 404
    assert admin.get("/UPDATEVALUES/")[0] in (404, 405)
    assert host.stop() == 0


def test_diagnostics_shows_an_injected_fault_and_the_diagnostic_buffer(controller):
    host = serving(controller())
    guest = Session(host, "guest", GUEST)
    status, headers, body = guest.get("/DIAGNOSTICAPP/alarms_drive")
    assert (status, headers["content-type"], json.loads(body)) == (200, "application/json", [])

    assert host.command("alarm come fault 7801 12 3") == "ok"
    assert host.command("alarm come alarm 7850") == "ok"
    assert host.command("alarm go 7850") == "ok"
    every = json.loads(guest.get("/DIAGNOSTICAPP/alarms_drive")[2])
    assert sorted((m["message"]["type"], m["message"]["code"]) for m in every) == [("F", 7801), ("W", 7850)]
    fault = next(m["message"] for m in every if m["message"]["type"] == "F")
    assert (fault["value"], fault["comp"], fault["active"]) == (12, 3, True)
    # "true" in any case asks for the active messages only; "1" does not.
    active = json.loads(guest.get("/DIAGNOSTICAPP/alarms_drive?activeonly=TRUE")[2])
    assert [m["message"]["code"] for m in active] == [7801]
    assert json.loads(guest.get("/DIAGNOSTICAPP/alarms_drive?activeonly=1")[2]) == every

    assert host.command("diag add 1 2 3") == "ok"
    assert host.command("diag add 4 5 6") == "ok"
    status, headers, body = guest.get("/DIAGNOSTICAPP/diag_buffer")
    assert (status, headers["content-type"]) == (200, "application/json")
    entries = json.loads(body)
    assert [e[3][1] for e in entries][:2] == ["5", "2"]  # newest first

    # Privilege 1 is needed; only GET is served.
    nobody = Session(host, "nobody", NO_PRIVILEGE)
    for path in ("/DIAGNOSTICAPP/alarms_drive", "/DIAGNOSTICAPP/diag_buffer"):
        assert nobody.get(path)[0] == 403, path
        assert guest.send("POST", path, "{}")[0] in (404, 405), path
    assert host.stop() == 0
