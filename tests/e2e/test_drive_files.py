"""Files between the browser and the simulated drive with curl: the module
descriptions of "/MdpApp" (produced by the runtime, gzip-compressed unless
asked otherwise) and the restore archive uploaded to "/RESTOREAPP"."""

import gzip
import json
import socket
import time

import pytest

import conftest
from conftest import PARTIAL_DOWNLOAD, PATH_INFO, PLAIN, curl, leave_before_the_path, login



@pytest.fixture(scope="module")
def host(tmp_path_factory):
    host = conftest.drive_with_users(tmp_path_factory.mktemp("drive-files"))
    yield host
    assert host.stop() == 0, host.log()


def test_module_descriptions_compressed_plain_and_refused(host):
    admin = login(host)
    status, headers, body = admin.curl("/MdpApp/FD?COMPRESSED=true")
    assert status == 200, body
    assert headers["content-type"] == "application/json"
    assert headers["content-encoding"] == "gzip"
    assert isinstance(json.loads(gzip.decompress(body)), (dict, list))
    status, headers, body = admin.curl("/MdpApp?TYPE=pn&LANG=deu&COMPRESSED=FALSE&FILTER=21,24")
    assert status == 200 and "content-encoding" not in headers, body
    json.loads(body)
    assert admin.curl("/MdpApp?TYPE=QQ")[0] == 400
    assert admin.curl("/MdpApp/FN")[0] == 404  # no LANG
    assert admin.curl("/MdpApp/FD?FILTER=7,x")[0] == 400
    assert admin.curl("/MdpApp/FD", "-X", "POST", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", "{}")[0] == 404
    # A file the runtime could not produce.
    assert host.command("jobs fail 3") == "ok"
    status, headers, body = admin.curl("/MdpApp/SD")
    assert (status, body) == (500, b'{"status": 3}')
    # The path forms ask the privilege too.
    assert curl(host.url() + "/MdpApp/FD")[0] == 403


def test_a_client_gone_before_its_description_gets_nothing(host):
    admin = login(host)
    cookie = admin.cookies()["korvane_vx_session"]
    for _ in range(5):
        with socket.create_connection(("127.0.0.1", host.http_port)) as sock:
            sock.sendall(f"GET /MdpApp/FD HTTP/1.1\r\nHost: x\r\nCookie: korvane_vx_session={cookie}\r\n\r\n".encode())
    time.sleep(1)
    assert admin.curl("/MdpApp/PD?COMPRESSED=false")[0] == 200


def post_path_info(session):
    """PathInfo for the session; the drive's two channel slots free up a few seconds after their last client."""
    deadline = time.time() + 15
    while True:
        status, _, body = session.curl("/CCIAPP", "-H", f"X-CSRF-Token: {session.token}", "--data-binary",
                                       '{"Command":"PathInfo","Async":1}')
        assert status == 200, body
        answer = json.loads(body)
        if answer["cciResult"] != 5 or time.time() > deadline:
            return answer
        time.sleep(0.5)


def landed(host):
    return [p for letter in "ACG" for p in host.drive(letter).rglob("U.ZIP")]


def test_a_restore_archive_lands_at_the_session_path(host, tmp_path):
    admin = login(host)
    assert post_path_info(admin)["cciResult"] == 2
    archive = tmp_path / "drive1.zip"
    archive.write_bytes(bytes(range(256)) * 400)
    upload = ["-H", f"X-CSRF-Token: {admin.token}", "-F", f"file=@{archive};filename=D:\\Backups\\drive1.zip"]
    status, headers, body = admin.curl("/RESTOREAPP", *upload)
    assert (status, headers["content-type"], body) == (200, "text/html", b"OK")
    files = landed(host)
    assert len(files) == 1 and files[0].read_bytes() == archive.read_bytes(), files

    # Without the token, as a plain user (no privilege 6), another method.
    assert admin.curl("/RESTOREAPP", "-F", f"file=@{archive}")[0] == 403
    user = login(host, PLAIN)
    assert user.curl("/RESTOREAPP", "-H", f"X-CSRF-Token: {user.token}", "-F", f"file=@{archive}")[0] == 403
    assert admin.curl("/RESTOREAPP")[0] == 405
    # A part without a file name (the drive may have given the session up meanwhile: its path again first).
    assert post_path_info(admin)["cciResult"] == 2
    assert admin.curl("/RESTOREAPP", "-H", f"X-CSRF-Token: {admin.token}", "-F", "file=plain")[0] == 400

    # Too big for the landing drive: refused before a byte is written. (The
    # drive's session, and the path with it, may have ended in the meantime.)
    files[0].unlink()
    assert post_path_info(admin)["cciResult"] == 2
    assert host.command("disk full 1000").endswith("bytes left")
    status, _, body = admin.curl("/RESTOREAPP", *upload)
    assert host.command("disk free") == "no limit"
    assert status == 413, body
    assert landed(host) == []


def test_a_second_upload_is_refused_without_harming_the_first(host, tmp_path):
    admin = login(host)
    assert post_path_info(admin)["cciResult"] == 2
    cookie = admin.cookies()["korvane_vx_session"]
    payload = bytes(range(256)) * 200
    boundary = "b0undary"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"one.zip\"\r\n"
            "Content-Type: application/zip\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    body = head + payload + tail
    started = host.log().count("File name is ")
    with socket.create_connection(("127.0.0.1", host.http_port)) as first:
        first.sendall((f"POST /RESTOREAPP HTTP/1.1\r\nHost: x\r\nCookie: korvane_vx_session={cookie}\r\n"
                       f"X-CSRF-Token: {admin.token}\r\nContent-Type: multipart/form-data; boundary={boundary}\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n").encode() + body[:1000])
        deadline = time.monotonic() + 20
        while host.log().count("File name is ") == started:  # the first upload has begun
            assert time.monotonic() < deadline, host.log()[-4000:]
            time.sleep(0.05)
        other = tmp_path / "two.zip"
        other.write_bytes(b"second archive")
        status, _, text = admin.curl("/RESTOREAPP", "-H", f"X-CSRF-Token: {admin.token}", "-F", f"file=@{other}")
        assert status == 413, text
        first.sendall(body[1000:])
        first.settimeout(10)
        answer = first.recv(4096)
    assert answer.startswith(b"HTTP/1.1 200"), answer
    files = landed(host)
    assert len(files) == 1 and files[0].read_bytes() == payload


def test_command_data_groups_written_and_downloaded(host):
    admin = login(host)
    assert post_path_info(admin)["cciResult"] == 2

    def group(document):
        return admin.curl("/CDGROUPAPP", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", json.dumps(document))

    points = {
        "p1": {"Type": "U16", "Values": [1, 2, 3]},
        "p2": {"Type": "U16", "Value": 7},
        "p3": {"Type": "U8", "Value": 300},  # out of range: skipped
        "none": {"Type": "I32"},
        "text": {"Type": "S", "Value": "hello"},
        "b": {"Type": "B", "Value": [[1, 2, 3, 11], {"sink": [1, 2, 3, 11], "source": [1, 4, 5, 11], "spare": 2}]},
    }
    status, headers, body = group({"GroupName": "MY/GROUP", "Async": 0, "DataPoints": points})
    assert (status, headers["content-type"], body) == (200, "application/json", b'{"Status":"OK"}')
    files = [p for letter in "ACG" for p in host.drive(letter).rglob("WEBCDGROUP.ACX")]
    assert len(files) == 1, files
    data = files[0].read_bytes()
    assert data.startswith(b"AcX\x00") and b"MY" in data and b"hello" in data
    # "Async" 200 is no signed 8-bit number: answered at once.
    assert group({"GroupName": "G", "Async": 200})[2] == b'{"Status":"OK"}'
    assert group({"GroupName": "G", "DataPoints": {"x": {"Type": "u16", "Value": 1}}})[0] == 400
    assert group({"GroupName": "G", "DataPoints": {"x": {"Type": "B", "Value": [[1, 2, 3]]}}})[0] == 400

    # Downloaded into the drive: answered when the drive has taken the group.
    assert host.command("param get 1 922 0") == "1"
    document = {"GroupName": "G", "Async": 1, "DataPoints": {
        "p922": {"Type": "U16", "Value": 7},
        "DATA": {"Type": "B", "Value": [{"sink": [1, 2106, 0, 11], "source": [1, 722, 3, 11]}]}}}
    status, _, body = group(document)
    assert (status, body) == (200, b'{"Status":"OK"}'), host.command("cci log")
    assert host.command("param get 1 922 0") == "7"
    assert host.command("param bico 1 2106 0") == "source 1:722:3"
    assert [p for letter in "ACG" for p in host.drive(letter).rglob("WEBCDGROUP.ACX")] == files

    # The download's failures, each answered by its status: the drive refuses
    # the path, the group cannot be written, the drive refuses the group.
    assert host.command(f"cci fail {PATH_INFO} 21") == "ok"
    assert group(document)[2] == b'{"Status":"ERROR_PREPARE"}'
    assert group({"GroupName": "G", "Async": 1, "DataPoints": {"x": {"Type": "u16", "Value": 1}}})[2] == \
        b'{"Status":"ERROR_PARSE"}'
    assert host.command(f"cci fail {PARTIAL_DOWNLOAD} 26") == "ok"
    status, _, body = group(document)
    assert (status, body) == (200, b'{"Status":"ERROR_DOWNLOAD","Error":"1a"}')

    assert admin.curl("/CDGROUPAPP")[0] == 405
    user = login(host, PLAIN)
    assert user.curl("/CDGROUPAPP", "-H", f"X-CSRF-Token: {user.token}", "--data-binary", '{"GroupName":"G"}')[0] == 401


def test_a_group_whose_client_is_gone_is_not_downloaded(host):
    admin = login(host)
    assert post_path_info(admin)["cciResult"] == 2
    before = host.command("param get 1 922 0")
    body = json.dumps({"GroupName": "G", "Async": 1, "DataPoints": {"p922": {"Type": "U16", "Value": 9}}}).encode()
    cookie = admin.cookies()["korvane_vx_session"]
    # The drive is slow to answer the path: the client leaves before the group is written.
    leave_before_the_path(host, "POST /CDGROUPAPP HTTP/1.1\r\nHost: x\r\n"
                          f"Cookie: korvane_vx_session={cookie}\r\nX-CSRF-Token: {admin.token}\r\n", body)
    assert host.command("param get 1 922 0") == before
    # The next group is downloaded as usual.
    status, _, answer = admin.curl("/CDGROUPAPP", "-H", f"X-CSRF-Token: {admin.token}", "--data-binary", body)
    assert (status, answer) == (200, b'{"Status":"OK"}'), host.command("cci log")
    assert host.command("param get 1 922 0") == "9"


def test_an_upload_path_comes_only_from_the_drive(tmp_path):
    host = conftest.drive_with_users(tmp_path / "drive")
    archive = tmp_path / "backup.zip"
    archive.write_bytes(b"not really an archive" * 50)

    def restore(session, *form):
        return session.curl("/RESTOREAPP", "-H", f"X-CSRF-Token: {session.token}", *(form or ("-F", f"file=@{archive}")))

    # A command-data group of a session that never asked the drive for its path
    # leaves no bare file name behind as the path of the next clients.
    first = login(host)
    assert first.curl("/CDGROUPAPP", "-H", f"X-CSRF-Token: {first.token}", "--data-binary",
                      json.dumps({"GroupName": "g/h", "DataPoints": {}}))[0] == 409  # PathInfo comes first
    second = login(host)
    assert restore(second)[0] == 409  # PathInfo comes first
    assert landed(host) == []
    assert post_path_info(second)["cciResult"] == 2
    status, _, body = restore(second)
    assert (status, body) == (200, b"OK")
    assert [p.read_bytes() for p in landed(host)] == [archive.read_bytes()]
    # Bodies that are no upload are the client's mistake.
    assert restore(second, "-H", "Content-Type: multipart/form-data; boundary=x", "--data-binary", "junk")[0] == 400
    assert restore(second, "-H", "Content-Type: application/zip", "--data-binary", f"@{archive}")[0] == 400
    assert restore(second)[0] == 200
    # The channel's session, given back, keeps no path for its next client.
    deadline = time.time() + 15
    while host.command("cci slots") != "no slot allocated" and time.time() < deadline:
        time.sleep(0.1)
    assert host.command("cci slots") == "no slot allocated"
    third = login(host)
    assert restore(third)[0] == 409
    assert len(landed(host)) == 1
    assert host.stop() == 0, host.log()
