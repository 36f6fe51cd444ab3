"""A commissioning day on the simulated drive, second part: what moves as
files and settings between the browser and the drive: the backup downloaded
and restored, command-data groups, module descriptions, parameter pages and
user parameter lists, the handbook, support, web-app and KPV settings, and the
setup. Every change is checked on the drive's console or its files, and each
application meets one mistake of a careless client."""

import gzip
import json
import zipfile

import pytest

import commissioning_day
import conftest
from commissioning_day import channel_free

SETTINGS = "USER/QUORVANT/ES_DATA/WEB/SETTINGS"
PATH_INFO = 0x01000002


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    def handbooks(host):
        (host.drive("D") / "DOC" / "W333_EN-US").mkdir(parents=True)
    yield from commissioning_day.drive(tmp_path_factory, "commissioning-files", handbooks)


@pytest.fixture(scope="module")
def admin(host):
    yield from commissioning_day.engineer(host)


def restore(engineer, archive):
    """The restore upload of the page: the archive as a file part, with the token."""
    return engineer.session.curl("/RESTOREAPP", "-H", f"X-CSRF-Token: {engineer.token}", "-F", f"file=@{archive}")


def problem(answer, status, words):
    code, headers, body = answer
    assert (code, headers["content-type"]) == (status, "application/problem+json"), answer
    doc = json.loads(body)
    assert doc["status"] == status and words in doc["detail"], doc


def test_backup_download_and_restore(host, admin, tmp_path):
    """The front end's restore: PathInfo gives the session the drive's upload
    folder, the archive is uploaded into it, RestartFromFile takes it up;
    each step starts when the last has ended."""
    assert host.command("param set 1 1462 0 12.5") == "result 255 (accepted)"
    assert host.command("param set 1 922 0 42") == "result 255 (accepted)"
    answer = admin.command({"Command": "Upload", "Async": 1})
    assert answer["cciResult"] == 2, answer
    status, headers, body = admin.get(f"/CCIAPP?CMDHANDLER={answer['cmdHandler']}&FILE=drive1.zip")
    assert (status, headers["content-type"]) == (200, "application/zip"), body
    archive = tmp_path / "drive1.zip"
    archive.write_bytes(body)
    assert zipfile.ZipFile(archive).testzip() is None

    # The day goes on: settings change.
    assert host.command("param set 1 1462 0 77") == "result 255 (accepted)"
    assert host.command("param set 1 922 0 7") == "result 255 (accepted)"
    # Uploading right after the backup: the session's path is the backup's own
    # file, no folder to land in. The answer says what to do.
    problem(restore(admin, archive), 409, "PathInfo")
    # Without an archive on the drive there is nothing to restart from.
    assert admin.command({"Command": "RestartFromFile", "Async": 1})["cciResult"] == 4
    assert host.command("param get 1 1462 0") == "77"

    assert admin.command({"Command": "PathInfo", "Async": 1})["cciResult"] == 2
    assert restore(admin, archive)[::2] == (200, b"OK")
    answer = admin.command({"Command": "RestartFromFile", "Async": 1})
    assert answer["cciResult"] == 2, (answer, host.command("cci log"))
    assert host.command("param get 1 1462 0") == "12.5"
    assert host.command("param get 1 922 0") == "42"

    # An archive that is none of the drive's backups: the drive refuses it whole.
    assert host.command("param set 1 1462 0 77") == "result 255 (accepted)"
    bogus = tmp_path / "bogus.zip"
    with zipfile.ZipFile(bogus, "w") as z:
        z.writestr("PARAMS.TXT", "1 1462 0 1\n1 99999 0 5\n")
    assert admin.command({"Command": "PathInfo", "Async": 1})["cciResult"] == 2
    assert restore(admin, bogus)[::2] == (200, b"OK")
    answer = admin.command({"Command": "RestartFromFile", "Async": 1})
    assert answer["cciResult"] == 1, answer
    assert host.command("param get 1 1462 0") == "77"
    conftest.assert_serves(host.http_port)


def test_command_data_groups(host, admin):
    assert admin.command({"Command": "PathInfo", "Async": 1})["cciResult"] == 2
    group = {"GroupName": "DAY", "Async": 1, "DataPoints": {
        "p922": {"Type": "U16", "Value": 9},
        "DATA": {"Type": "B", "Value": [{"sink": [1, 2106, 0, 11], "source": [1, 722, 2, 11]}]}}}
    assert admin.send("/CDGROUPAPP", group)[::2] == (200, b'{"Status":"OK"}'), host.command("cci log")
    assert host.command("param get 1 922 0") == "9"
    assert host.command("param bico 1 2106 0") == "source 1:722:2"
    # The drive refusing the download is answered with its code.
    assert host.command(f"cci fail {PATH_INFO} 21") == "ok"
    assert admin.send("/CDGROUPAPP", group)[2] == b'{"Status":"ERROR_PREPARE"}'
    # Read back from the drive as the page's group.
    answer = admin.command({"Command": "PartialUpload", "Async": 1, "sink": "DAY"})
    assert answer["cciResult"] == 2, answer
    records = answer["CD"]["DAY"]["DATA"]
    assert any(r["sink"][1] == 2106 and r["source"][1:3] == [722, 2] for r in records), answer
    assert admin.command({"Command": "SetBico", "Async": 1,
                          "Bico": {"Sink": {"ParamId": 2106}, "Source": "Default"}})["cciResult"] == 2


def test_command_data_group_after_a_backup(host, admin):
    """Right after a backup the session's path is the backup's own file: a group
    written at once has no folder and is refused with what to do; the front end's
    asynchronous group asks the drive for a folder itself and reaches the drive."""
    assert host.command("param set 1 922 0 5") == "result 255 (accepted)"
    answer = admin.command({"Command": "Upload", "Async": 1})
    assert answer["cciResult"] == 2, answer
    backup = host.drive("A") / "BACKUP" / "BACKUP.ZIP"
    assert backup.is_file()
    group = {"GroupName": "AFTER", "DataPoints": {"p922": {"Type": "U16", "Value": 6}}}
    problem(admin.send("/CDGROUPAPP", group), 409, "PathInfo")
    assert backup.is_file() and zipfile.ZipFile(backup).testzip() is None
    assert host.command("param get 1 922 0") == "5"
    assert admin.send("/CDGROUPAPP", {**group, "Async": 1})[::2] == (200, b'{"Status":"OK"}'), host.command("cci log")
    assert host.command("param get 1 922 0") == "6"
    # With the drive's folder the group is written at once as well.
    assert admin.command({"Command": "PathInfo", "Async": 1})["cciResult"] == 2
    assert admin.send("/CDGROUPAPP", group)[::2] == (200, b'{"Status":"OK"}')
    assert [p.name for p in host.drive("A").rglob("WEBCDGROUP.ACX")] == ["WEBCDGROUP.ACX"]


def test_module_description_and_parameter_pages(host, admin):
    status, headers, body = admin.get("/MdpApp/FD?COMPRESSED=true")
    assert (status, headers["content-encoding"]) == (200, "gzip")
    assert isinstance(json.loads(gzip.decompress(body)), (dict, list))
    assert admin.get("/MdpApp?TYPE=QQ")[0] == 400

    lists = {"UserDefinedLists": [{"Header": {"ListName": "Setup_functions", "Comment": "day"},
                                   "Body": [{"DoNumber": 1, "ParameterNumber": 1462, "ParameterIndex": 0,
                                             "ParameterBit": -1}]}]}
    assert admin.send("/DRVPARAMETERAPP/saveallparamLists", lists)[::2] == (200, b"OK")
    assert admin.json("/DRVPARAMETERAPP/getallparamLists") == lists
    stored = host.drive("C") / "USER/QUORVANT/ES_DATA/COMMON/USER_LISTS/USERDEFINEDLISTS.JSON"
    assert json.loads(stored.read_text()) == lists
    assert list(admin.json("/PARAMETERAPP?PAGE=c_udl")) == ["p1462[0]"]
    assert admin.get("/PARAMETERAPP?PAGE=x_unknown")[0] == 404


def test_handbook_support_and_settings(host, admin):
    assert admin.json("/HANDBOOK/AVAILABLE?LANG=EN-US") == {"folder": "W333_EN-US"}
    assert admin.get("/HANDBOOK/AVAILABLE?LANG=IT-IT")[0] == 404

    contact = {"Name": "Ann", "Email": "a@b.c", "TelNum": "+49 1", "Homepage": "https://example.test"}
    assert admin.send("/SUPPORTAPP/", contact)[::2] == (200, b"OK")
    assert admin.json("/SUPPORTAPP/") == contact
    assert admin.send("/SUPPORTAPP/", {"Name": "X"})[0] >= 400
    assert admin.json("/SUPPORTAPP/") == contact

    folder = host.drive("C") / SETTINGS
    assert admin.send("/WEBAPPSETTINGS/", {"dateFormat": 2})[::2] == (200, b"OK")
    assert admin.json("/WEBAPPSETTINGS/")["dateFormat"] == 2
    assert json.loads((folder / "WEBAPPSETTINGS.JSON").read_text())["dateFormat"] == 2
    kpv = b'{"scalar":[{"number":1462}],"language":1}'
    assert admin.send("/KPVSETTINGS/", kpv)[::2] == (200, b"OK")
    assert admin.get("/KPVSETTINGS/")[2] == kpv == (folder / "KPVSETTINGS.JSON").read_bytes()
    # A full drive: refused as the server's failure, the stored settings kept.
    assert host.command("disk full 3") == "3 bytes left"
    try:
        assert admin.send("/WEBAPPSETTINGS/", {"dateFormat": 1})[0] == 500
    finally:
        assert host.command("disk free") == "no limit"
    assert admin.json("/WEBAPPSETTINGS/")["dateFormat"] == 2


def test_setup_time_source(host, admin):
    assert admin.send("/SETUPAPP/setNTP", '<ntp ntp="1"/>', content_type="text/xml")[::2] == (200, b"OK")
    assert host.command("param get 1 3103 0") == "1"
    assert admin.get("/SETUPAPP/getNTP")[2] == b'{"state":255}'  # the time source can be read
    assert admin.send("/SETUPAPP/setNTP", "<ntp/>", content_type="text/xml")[0] == 400
    assert host.command("param get 1 3103 0") == "1"
    assert channel_free(host)
