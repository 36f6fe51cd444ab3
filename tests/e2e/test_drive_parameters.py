"""The drive's parameter and diagnostics applications as a browser uses them,
logged in through the form login: a written value in the update, writes
through a user parameter list on a model without administrator writes, an
injected fault, a drive status selection, and the user-defined list on the
parameter page."""

import json

import pytest

from conftest import ADMIN, PLAIN, drive_with_users, login, user_database

ENGINEER = ("QUORVANT", "DriveUser1")
PREFIX = ("QUORV", "DriveUser2")  # a part of the drive user's name
LIST_ADMIN = ("Administrator", "ListAdmin1")
LISTS = "KORVANE/QUORVANT/WEBAPP/USER_LISTS"


def send(session, path, body, token=True):
    headers = ["-H", "Content-Type: application/json"] + (["-H", f"X-CSRF-Token: {session.token}"] if token else [])
    status, _, answer = session.curl(path, *headers, "--data-binary", body if isinstance(body, str) else json.dumps(body))
    return status, answer


def get(session, path):
    status, _, body = session.curl(path)
    assert status == 200, (path, body)
    return json.loads(body)


@pytest.fixture(scope="module")
def w333(tmp_path_factory):
    host = drive_with_users(tmp_path_factory.mktemp("drive-parameters"))
    yield host
    assert host.stop() == 0, host.log()


def test_a_written_value_shows_in_the_update(w333):
    admin = login(w333)
    target = {"number": 1462, "index": "0", "bit": "null", "donum": "1"}
    assert send(admin, "/SETPARAMVALUE/", dict(target, value="12.5")) == (200, b"255")
    assert send(admin, "/UPDATEVALUES/", [{"number": 1462, "do": 1, "index": "0"}]) == (200, b'["12.50"]')
    # More decimals than the parameter shows: 260 + its two places. An integer
    # parameter takes the digits before the point, as the drive reads a number.
    assert send(admin, "/SETPARAMVALUE/", dict(target, value="1.234")) == (400, b"262")
    assert send(admin, "/SETPARAMVALUE/", dict(target, number=5308, value="1.234")) == (200, b"255")
    assert w333.command("param get 1 5308 0") == "1"

    assert send(admin, "/SETPARAMVALUE/", dict(target, value="3"), token=False)[0] == 403
    assert send(login(w333, PLAIN), "/SETPARAMVALUE/", dict(target, value="3"))[0] in (401, 403)
    assert w333.command("param get 1 1462 0") == "12.5"
    # The drive's refusal answers its number; a parameter number or drive object that is none, 400.
    assert w333.command("param fail 1 1462 20 writes") == "ok"
    assert send(admin, "/SETPARAMVALUE/", dict(target, value="3")) == (400, b"20")
    assert send(admin, "/UPDATEVALUES/", [{"number": 1462, "do": 1, "index": "0"}]) == (200, b'["12.50"]')
    assert send(admin, "/SETPARAMVALUE/", dict(target, number="70000", value="1"))[0] == 400
    assert send(admin, "/SETPARAMVALUE/", {k: v for k, v in dict(target, value="1").items() if k != "donum"})[0] >= 400


def test_an_index_or_value_the_parameter_does_not_have_is_refused(w333):
    admin = login(w333)
    target = {"number": 922, "bit": "null", "donum": "1"}
    assert send(admin, "/SETPARAMVALUE/", dict(target, index="0", value="7")) == (200, b"255")
    # p922 has one index: no other text names it, none wraps round to it.
    for index in ("65536", "131072", "abc", "1", "-1", "0x0", " 0", "0.0", "1e3"):
        assert send(admin, "/SETPARAMVALUE/", dict(target, index=index, value="8")) == (400, b"2"), index
        assert send(admin, "/UPDATEVALUES/", [{"number": 922, "do": 1, "index": index}]) == (200, b"[2]"), index
    assert w333.command("param get 1 922 0") == "7"
    # The drive keeps its limits (1 to 999): it refuses with its own number.
    for value in ("1000", "0"):
        assert send(admin, "/SETPARAMVALUE/", dict(target, index="0", value=value)) == (400, b"20"), value
    assert w333.command("param set 1 922 0 1000") == "result 20 (refused)"
    assert send(admin, "/UPDATEVALUES/", [{"number": 922, "do": 1, "index": 0}]) == (200, b'["7"]')
    # A number or drive object that is no 16-bit number is the client's mistake.
    for element in ({"number": 70000, "do": 1, "index": "0"}, {"number": 922, "do": -1, "index": "0"}):
        assert send(admin, "/UPDATEVALUES/", [element])[0] == 400, element
    assert send(admin, "/UPDATEVALUES/", "[{")[0] == 400
    assert send(admin, "/UPDATEVALUES/", [{"number": 922, "do": 1, "index": "0"}]) == (200, b'["7"]')


@pytest.mark.parametrize("path, body, member", [
    ("/SETPARAMVALUE/", {"index": "0", "bit": "null", "donum": "1", "value": "1"}, "number"),
    ("/SETPARAMVALUE/", {"number": "abc", "index": "0", "bit": "null", "donum": "1", "value": "1"}, "number"),
    ("/SETPARAMVALUE/", {"number": 1462, "index": "0", "bit": "null", "donum": "70000", "value": "1"}, "donum"),
    ("/SETPARAMVALUE/", {"number": 1462, "index": "0", "bit": "null", "donum": "1"}, "value"),
    ("/UPDATEVALUES/", [{"number": 1462, "do": 1, "index": "0"}, {"do": 1, "index": "0"}], "number"),
    ("/UPDATEVALUES/", [{"number": 1462, "do": -1, "index": "0"}], "do"),
    ("/UPDATEVALUES/", [{"number": 1462, "do": 1}], "index"),
])
def test_a_body_that_breaks_a_rule_is_answered_400_naming_the_member_and_the_rule(w333, path, body, member):
    status, answer = send(login(w333), path, body)
    assert status == 400, answer
    problem = json.loads(answer)
    assert problem["status"] == 400 and problem["detail"].startswith(f"member {member}: "), problem
    assert w333.command("param get 1 1462 0") != "1"


def test_an_injected_fault_and_a_drive_status_selection(w333):
    admin = login(w333)
    assert w333.command("alarm come fault 7802 1 2") == "ok"
    assert [m["message"]["code"] for m in get(admin, "/DIAGNOSTICAPP/alarms_drive?activeonly=true")] == [7802]

    assert send(admin, "/DRIVESTATUSAPP/drivestatus", {"parameters": ["27", "21"]}) == (200, b"OK")
    shown = get(admin, "/DRIVESTATUSAPP/drivestatus")["parameters"]
    assert [p["parid"] for p in shown] == ["27", "21"] and all(p["value"] != "" for p in shown)
    plain = login(w333, PLAIN)
    assert send(plain, "/DRIVESTATUSAPP/drivestatus", {"parameters": ["20", "21"]})[0] in (401, 403)
    assert send(admin, "/DRIVESTATUSAPP/drivestatus", {"parameters": ["20", "21"]}, token=False)[0] == 403


def test_the_setup_functions_list_on_the_parameter_page(w333):
    admin = login(w333)
    body = [{"DoNumber": 1, "ParameterNumber": 1460, "ParameterIndex": 0, "ParameterBit": -1}]
    lists = {"UserDefinedLists": [{"Header": {"ListName": "Setup_functions", "Comment": ""}, "Body": body}]}
    assert send(admin, "/DRVPARAMETERAPP/saveallparamLists", lists) == (200, b"OK")
    assert list(get(admin, "/PARAMETERAPP?PAGE=c_udl")) == ["p1460[0]"]
    bypass = json.dumps(lists).replace('"Header":', '"Header" :').replace("Setup_functions", "Setup functions")
    assert send(admin, "/DRVPARAMETERAPP/saveallparamLists", bypass)[0] == 400
    assert list(get(admin, "/PARAMETERAPP?PAGE=c_udl")) == ["p1460[0]"]
    # The safety wizard: drive administrators only, with the security token.
    functions = {"param": "functions", "value": []}
    assert send(admin, "/PARAMETERAPP", functions)[0] == 200
    assert send(admin, "/PARAMETERAPP", functions, token=False)[0] == 403
    assert send(login(w333, PLAIN), "/PARAMETERAPP", functions)[0] == 401
    assert send(admin, "/PARAMETERAPP", {"param": "p9603", "reset": False})[0] == 400
    assert send(admin, "/PARAMETERAPP", {"param": "functions", "value": ["nothing"]})[0] == 404
    assert admin.curl("/PARAMETERAPP", "-X", "PUT", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", "{}")[0] == 405


def index_entry(name, rights, position):
    return (f'  <index name="{name}" location="{name}.PPP" rights="{rights}" owner="QUORVANT" '
            f'position_admin="{position}" position_quorvant="{position}"/>\n')


def test_writes_through_a_list_on_a_model_without_administrator_writes(tmp_path):
    def prepare(host):
        host.extra_args += ["--device", "none"]
        folder = host.drive("C") / LISTS
        folder.mkdir(parents=True)
        (folder / "index.xml").write_text("<root>\n  <notag/>\n" + index_entry("QUORV_Motor", 247, 1)
                                          + index_entry("QUORV_Read", 245, 2) + "</root>\n")
        (folder / "QUORV_Motor.PPP").write_text('[{"1": "DO","2": "Parameter","3": "Unit"},'
                                                '{"1": "1","2": "p1462","3": ""}]')
    users = "".join(f'<USER NAME="{name}" PASSWORD="{password}"><GROUP NAME="harlune"/><GROUP NAME="User"/>'
                    f'<GROUP NAME="{group}"/></USER>'
                    for (name, password), group in ((ENGINEER, "Drive Engineer and Service"),
                                                    (PREFIX, "Drive Engineer and Service"),
                                                    (LIST_ADMIN, "Drive Administrator")))
    host = drive_with_users(tmp_path, user_database(users=users), prepare)
    try:
        drive_user = login(host, ENGINEER)
        target = {"number": 1462, "index": "0", "bit": "null", "donum": "1", "listname": "QUORV_Motor.PPP"}
        assert send(drive_user, "/SETPARAMVALUE/", dict(target, value="4")) == (200, b"255")
        assert host.command("param get 1 1462 0") == "4"
        refused = [
            (drive_user, dict(target, donum="2"), 401),                 # listed on drive object 1 only
            (drive_user, dict(target, number=1460), 401),               # not in the list
            # No write right: refused before the list file, which is not there, is read.
            (drive_user, dict(target, listname="QUORV_Read.PPP"), 401),
            (drive_user, dict(target, listname="QUORV_None.PPP"), 404),
            (drive_user, dict(target, listname="../../x.PPP"), 400),
            (login(host, PREFIX), target, 401),
            (login(host, ADMIN), target, 401),                          # "admin" has no role in the lists
        ]
        for session, body, status in refused:
            assert send(session, "/SETPARAMVALUE/", dict(body, value="9"))[0] == status, body
        assert host.command("param get 1 1462 0") == "4"
        assert send(login(host, LIST_ADMIN), "/SETPARAMVALUE/", dict(target, value="5")) == (200, b"255")
        assert host.command("param get 1 1462 0") == "5"
    finally:
        assert host.stop() == 0, host.log()
