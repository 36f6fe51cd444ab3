"""A commissioning day on the simulated drive, second part: what moves as
files and settings between the browser and the drive: the backup downloaded
and restored, command-data groups, module descriptions, parameter pages and
user parameter lists, the handbook, support, web-app and KPV settings, and the
setup. Every change is checked on the drive's console or its files, and each
application meets one mistake of a careless client."""

import gzip
import json
import shutil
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


def damaged_archive():
    """A central directory whose one entry announces 65535 bytes of extra
    fields the file does not have."""
    entry = b"PK\x01\x02" + bytes(24) + b"\x01\x00\xff\xff" + bytes(14) + b"a"
    return entry + b"PK\x05\x06" + bytes(4) + b"\x01\x00\x01\x00" + bytes([len(entry)]) + bytes(9)


def hostile_archives(folder):
    """Archives a careless or hostile front end may hand over, by what is wrong with them."""
    archives = {}
    for kind, entries in {
        "long names": [("n" * 256, "1 1462 0 1\n"), ("PARAMS.TXT/" + "m" * 300, "x")],
        "a small archive of a large file": [("PARAMS.TXT", "1 1462 0 1\n" + " " * (32 << 20))],
        "many entries": [(f"E{i}", "") for i in range(2000)],
    }.items():
        path = folder / (kind.replace(" ", "_") + ".zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in entries:
                z.writestr(name, text)
        archives[kind] = path
    archives["damaged"] = folder / "damaged.zip"
    archives["damaged"].write_bytes(damaged_archive())
    return archives


def test_restore_refuses_hostile_archives(host, admin, tmp_path):
    """Each archive goes the front end's way (PathInfo, upload, RestartFromFile):
    the drive refuses it whole, nothing of it lands beside the upload, and a
    good backup restores afterwards."""
    assert host.command("param set 1 1462 0 33") == "result 255 (accepted)"
    assert admin.command({"Command": "Upload", "Async": 1})["cciResult"] == 2
    assert host.command("param set 1 1462 0 77") == "result 255 (accepted)"
    backup = host.drive("A") / "BACKUP" / "BACKUP.ZIP"
    good = tmp_path / "good.zip"
    good.write_bytes(backup.read_bytes())
    for kind, archive in hostile_archives(tmp_path).items():
        assert admin.command({"Command": "PathInfo", "Async": 1})["cciResult"] == 2, kind
        assert restore(admin, archive)[::2] == (200, b"OK"), kind
        assert admin.command({"Command": "RestartFromFile", "Async": 1})["cciResult"] == 1, kind
        assert host.command("param get 1 1462 0") == "77", kind
        unpacked = [p for d in "ACG" for p in host.drive(d).rglob("*") if p.is_file() and p.stat().st_size > 1 << 20]
        assert unpacked == [], (kind, unpacked)
        conftest.assert_serves(host.http_port)
    assert admin.command({"Command": "PathInfo", "Async": 1})["cciResult"] == 2
    assert restore(admin, good)[::2] == (200, b"OK")
    assert admin.command({"Command": "RestartFromFile", "Async": 1})["cciResult"] == 2
    assert host.command("param get 1 1462 0") == "33"


def test_trace_configuration_unpacked_within_limits(host, admin, tmp_path):
    """The drive's trace configuration archive (TGetConf) is unpacked into the
    server's trace folder: names over 255 characters are left out, a file that
    would pass the configured limit (16 MiB) or the RAM drive's free space is
    not written, nor anything after it, and a damaged archive is read through a
    buffer; the server serves on."""
    held = host.drive("G") / "TRACE" / "TRACE.ZIP"
    unpacked = host.drive("A") / "TMP_WEBTRACE"

    def get_conf(archive_bytes):
        held.parent.mkdir(parents=True, exist_ok=True)
        held.write_bytes(archive_bytes)
        shutil.rmtree(unpacked, ignore_errors=True)
        assert admin.command({"Command": "TGetHandles", "Async": 1})["cciResult"] == 2
        assert admin.command({"Command": "TGetConf", "Async": 1})["cciResult"] == 2
        conftest.assert_serves(host.http_port)
        return sorted(p.name for p in unpacked.rglob("*") if p.is_file()) if unpacked.is_dir() else []

    def archive(entries):
        path = tmp_path / "TRACE.ZIP"
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, size in entries:
                z.writestr(name, b"t" * size)
        return path.read_bytes()

    assert get_conf(archive([("TRC00000.ACX", 10), ("n" * 256, 1), ("l" * 300, 1), ("TRC00001.ACX", 5)])) == [
        "TRC00000.ACX", "TRC00001.ACX"]
    assert get_conf(archive([("TRC00000.ACX", 10), ("BIG.ACX", 17 << 20), ("TRC00001.ACX", 5)])) == ["TRC00000.ACX"]
    assert host.command("disk full 3000") == "3000 bytes left"
    try:
        assert get_conf(archive([("TRC00000.ACX", 2000), ("TRC00001.ACX", 2000)])) == ["TRC00000.ACX"]
    finally:
        assert host.command("disk free") == "no limit"
    assert get_conf(archive([(f"E{i}", 1) for i in range(300)])) == []
    assert get_conf(damaged_archive()) == []
    held.unlink()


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
