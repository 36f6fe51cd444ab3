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


def write(session, **body):
    status, headers, answer = session.send("POST", "/SETPARAMVALUE/", json.dumps(body))
    return status, answer


def test_a_written_value_shows_in_the_update_and_refusals_answer_their_number(controller):
    host = serving(controller())
    admin = Session(host, "adm", ADMIN)
    target = {"number": 1462, "index": "0", "bit": "null", "donum": "1"}
    assert write(admin, value="12.5", **target) == (200, b"255")
    assert host.command("param get 1 1462 0") == "12.5"
    assert values(admin, [{"number": 1462, "do": 1, "index": "0"}]) == (200, ["12.50"])

    # More decimals than the parameter shows: 260 + its two places; nothing written.
    assert write(admin, value="1.234", **target) == (400, b"262")
    # An integer parameter takes the digits before the point, as a number is read there.
    assert write(admin, value="1.234", **dict(target, number=5308)) == (200, b"255")
    assert host.command("param get 1 5308 0") == "1"
    assert host.command("param fail 1 1462 20 writes") == "ok"
    assert write(admin, value="3", **target) == (400, b"20")
    assert values(admin, [{"number": 1462, "do": 1, "index": "0"}]) == (200, ["12.50"])
    assert write(admin, value="1", **dict(target, number="70000"))[0] == 400
    assert write(admin, value="1", **{k: v for k, v in target.items() if k != "donum"})[0] >= 400

    # Only drive administrators write on this model.
    guest = Session(host, "guest", GUEST)
    assert write(guest, value="1", **target)[0] in (401, 403)
    assert host.stop() == 0


LISTS = "KORVANE/QUORVANT/WEBAPP/USER_LISTS"
LIST_HEADER = '{"1": "DO","2": "Parameter","3": "Unit"}'


def index_entry(name, rights, position):
    return (f'  <index name="{name}" location="{name}.PPP" rights="{rights}" owner="QUORVANT" '
            f'position_admin="{position}" position_quorvant="{position}"/>\n')


def test_writes_through_a_list_need_the_write_right_on_a_listed_parameter_of_its_drive_object(controller):
    host = controller(start=False, extra_args=["--device", "none"])
    folder = host.drive("C") / LISTS
    folder.mkdir(parents=True)
    # 247: the drive user may write the list's parameters; 245: only read and change it.
    (folder / "index.xml").write_text("<root>\n  <notag/>\n" + index_entry("QUORV_Motor", 247, 1)
                                      + index_entry("QUORV_Read", 245, 2) + "</root>\n")
    (folder / "QUORV_Motor.PPP").write_text(f'[{LIST_HEADER},{{"1": "1","2": "p1462","3": ""}},'
                                            f'{{"1": "1","2": "p5308:0","3": ""}}]')
    serving(host.start())
    drive_user = Session(host, "QUORVANT", ADMIN)
    body = {"number": 1462, "index": "0", "bit": "null", "donum": "1"}
    assert write(drive_user, listname="QUORV_Motor.PPP", value="3", **body) == (200, b"255")
    assert host.command("param get 1 1462 0") == "3"
    refused = [
        (drive_user, dict(body, number=1460, listname="QUORV_Motor.PPP"), 401),  # not in the list
        (drive_user, dict(body, donum="2", listname="QUORV_Motor.PPP"), 401),    # listed on drive object 1
        # No write right: refused before the list file, which is not there, is read.
        (drive_user, dict(body, listname="QUORV_Read.PPP"), 401),
        (drive_user, dict(body, listname="QUORV_None.PPP"), 404),
        (drive_user, dict(body, listname="../../x.PPP"), 400),
        (Session(host, "QUORV", ADMIN), dict(body, listname="QUORV_Motor.PPP"), 401),  # a part of the role's name
    ]
    for session, target, status in refused:
        assert write(session, value="7", **target)[0] == status, target
    assert host.command("param get 1 1462 0") == "3"
    assert host.command("param get 2 1462 0") != "7"
    administrator = Session(host, "Administrator", ADMIN)
    assert write(administrator, listname="QUORV_Motor.PPP", value="8", **dict(body, number=5308)) == (200, b"255")
    assert host.command("param get 1 5308 0") == "8"
    assert host.stop() == 0
