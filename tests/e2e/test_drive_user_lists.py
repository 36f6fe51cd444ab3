"""The browser's user-defined parameter lists over HTTP: the document read and
written whole, its list headers checked before it is stored unchanged."""

import json

import conftest

from test_drive_apps import ADMIN, GUEST, Session, serving

LISTS = "USER/QUORVANT/ES_DATA/COMMON/USER_LISTS/USERDEFINEDLISTS.JSON"
SAVE = "/DRVPARAMETERAPP/saveallparamLists"
GET = "/DRVPARAMETERAPP/getallparamLists"


def document(*headers):
    lists = [{"Header": h, "Body": [{"DoNumber": 1, "ParameterNumber": 2, "ParameterIndex": 0, "ParameterBit": -1}]}
             for h in headers]
    return json.dumps({"UserDefinedLists": lists})


def header(name, comment=""):
    return {"ListName": name, "Comment": comment}


def test_lists_are_stored_unchanged_after_their_headers_are_checked(controller):
    host = serving(controller())
    admin = Session(host, "adm", ADMIN)
    path = host.drive("C") / LISTS
    status, headers, body = admin.get(GET)
    assert (status, headers["content-type"], body) == (200, "application/json", b"{}")

    # A document without lists is kept as it came.
    assert admin.send("POST", SAVE, " {} ")[:3:2] == (200, b"OK")
    assert admin.get(GET)[2] == b" {} "

    stored = document(header("Setup_functions", "Safety functions"), header("List"), header("list", "x" * 200))
    assert admin.send("POST", SAVE, stored)[:3:2] == (200, b"OK")
    assert admin.get(GET)[2] == stored.encode() == path.read_bytes()
    assert admin.send("POST", SAVE, document(*(header(f"L{i}") for i in range(20))))[0] == 200

    refused = [
        (document(header("Motor 1")), 400),
        (document(header("a" * 27)), 400),
        (document(header("a" * 26, "c" * 201)), 400),
        (document({"ListName": "NoComment"}), 400),
        (document(header("List"), header("List")), 400),
        (document(*(header(f"L{i}") for i in range(21))), 500),
        # A blank before the colon hides nothing from the parser.
        (document(header("x")).replace('"Header":', '"Header" :').replace('"x"', '"../bad name"'), 400),
        ('{"UserDefinedLists": [{"Header" : {"ListName": "<script>", "Comment": ""}}]}', 400),
        ("not json", 400),
        ('{"UserDefinedLists": {}}', 400),
    ]
    assert admin.send("POST", SAVE, stored)[0] == 200
    for body, status in refused:
        assert admin.send("POST", SAVE, body)[0] == status, body
    assert path.read_bytes() == stored.encode()

    # A full drive keeps every list.
    assert host.command("disk full 3") == "3 bytes left"
    assert admin.send("POST", SAVE, document(header("Other")))[0] == 500
    assert host.command("disk free") == "no limit"
    assert path.read_bytes() == stored.encode()

    guest = Session(host, "guest", GUEST)
    assert guest.get(GET)[2] == stored.encode()
    assert guest.send("POST", SAVE, "{}")[0] == 403
    assert path.read_bytes() == stored.encode()
    assert host.stop() == 0


def udl_page(session, page):
    status, headers, body = session.get(f"/PARAMETERAPP?PAGE={page}")
    assert (status, headers["content-type"]) == (200, "application/json"), body
    return json.loads(body)


def test_the_setup_functions_list_on_the_parameter_pages(controller):
    host = serving(controller())
    admin = Session(host, "adm", ADMIN)
    assert udl_page(admin, "c_udl") == {}
    assert udl_page(admin, "c_functions")["udl"] is False

    body = [{"DoNumber": 1, "ParameterNumber": 1460, "ParameterIndex": 0, "ParameterBit": -1},
            {"DoNumber": 1, "ParameterNumber": 1462}]
    lists = {"UserDefinedLists": [{"Header": header("setup_functions"), "Body": body[:1]},
                                  {"Header": header("Setup_functions", "Motor"), "Body": body}]}
    assert admin.send("POST", SAVE, json.dumps(lists))[0] == 200
    page = udl_page(admin, "c_udl")
    assert len(page) == 2 and any(key.startswith("p1460") for key in page) and any(key.startswith("p1462") for key in page)
    assert udl_page(admin, "c_functions")["udl"] is True

    # The name is exact, and an element without a drive object fails the page.
    lists["UserDefinedLists"] = lists["UserDefinedLists"][:1]
    assert admin.send("POST", SAVE, json.dumps(lists))[0] == 200
    assert udl_page(admin, "c_udl") == {}
    assert udl_page(admin, "c_functions")["udl"] is False
    lists = {"UserDefinedLists": [{"Header": header("Setup_functions"), "Body": [{"DoNumber": 70000, "ParameterNumber": 2}]}]}
    assert admin.send("POST", SAVE, json.dumps(lists))[0] == 200
    assert admin.get("/PARAMETERAPP?PAGE=c_udl")[0] == 400

    for page in ("c", "cx", "x_unknown"):
        assert admin.get(f"/PARAMETERAPP?PAGE={page}")[0] == 404, page
    assert admin.get("/PARAMETERAPP")[0] == 400
    # Every path of the application needs privilege 1, not only the one the route guard knows.
    nobody = Session(host, "nobody", "0000000000")
    assert nobody.get("/PARAMETERAPP/x?PAGE=c_udl")[0] == 403
    assert admin.get("/PARAMETERAPP/x?PAGE=c_udl")[0] == 400
    assert host.stop() == 0


def test_no_header_of_the_document_escapes_the_check(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    admin = conftest.login(host)

    def save(body):
        path = tmp_path / "body"
        path.write_bytes(body if isinstance(body, bytes) else body.encode())
        return admin.curl(SAVE, "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", f"@{path}")[0]

    stored = document(header("Motor"))
    assert save(stored) == 200
    bad = '{"ListName": "<img src=x>", "Comment": ""}'
    refused = [
        # A member given twice: one reader takes the first, another the last.
        '{"UserDefinedLists": [], "UserDefinedLists": [{"Header": %s}]}' % bad,
        '{"UserDefinedLists": [{"Header": {"ListName": "A", "Comment": "", "ListName": "<b>"}}]}',
        # A header outside the lists is checked all the same.
        '{"Header": %s}' % bad,
        '{"UserDefinedLists": [], "Other": [{"Header": %s}]}' % bad,
        '{"UserDefinedLists": [{"Header": {"ListName": "A", "Comment": ""}}], "x": {"Header": {"ListName": "A", "Comment": ""}}}',
        # Nothing, blanks, or a text the parser would read only up to a NUL.
        "",
        " \r\n",
        stored.encode() + b"\0" + b'{"Header": ' + bad.encode() + b"}",
    ]
    for body in refused:
        assert save(body) == 400, body
        assert admin.curl(GET)[2] == stored.encode()
    # The same member names in different objects are no repetition.
    other = document(header("Motor", "a"), header("Pump", "b"))
    assert save(other) == 200
    assert admin.curl(GET)[2] == other.encode()
    assert host.stop() == 0
