"""Files of the web root on the controller's drives change behind the server:
every answer shows the drive as it is at that moment, however often the same
path was served before (replaced, rewritten in place within the same second,
deleted, its mode changed, turned into a private key, a link planted in place
of a file or a folder, a copy on C: before the factory one on B:), small files
and files large enough to be sent from their descriptor alike, and names are
found whatever their case."""

import os
import shutil
import socket
import subprocess
import time

import pytest

import conftest
from conftest import curl

SCHEMA = "schemas/HRLN_UserEditor.openapi.json"


BEFORE = b"A" * 1000
AFTER = b"B" * 1000  # the same size: only the bytes tell
# Above what is kept in memory: answered from a descriptor.
SIZES = {"small": 1, "large": 200}


def private_key(size):
    """A PEM private key padded with blank lines to size bytes (a key by its bytes, not its name)."""
    pem = subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
                         capture_output=True, check=True).stdout
    assert len(pem) <= size
    return pem + b"\n" * (size - len(pem))


def web(host):
    return host.drive("C") / conftest.WEB_ROOT


def changed_file(host, name, size="small"):
    return web(host) / "changes" / size / name / "f.txt"


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    host = conftest.Controller(tmp_path_factory.mktemp("static-changes"), full_trace=False)
    # Written before the start: old enough to be kept by the time the tests run.
    for change, _ in CHANGES:
        for size, times in SIZES.items():
            changed_file(host, change.__name__, size).parent.mkdir(parents=True)
            changed_file(host, change.__name__, size).write_bytes(BEFORE * times)
    conftest.start_serving(host)
    yield host
    assert host.stop() == 0, host.log()


def get(host, path, times=3):
    """The answers to the same GET sent a few times, on one kept-alive connection while the server keeps it."""
    answers = []
    sock = None
    try:
        for _ in range(times):
            sock = sock or socket.create_connection(("127.0.0.1", host.http_port), timeout=10)
            sock.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            status, headers, body = read_answer(sock)
            answers.append((status, body))
            if headers.get("connection") == "close":
                sock.close()
                sock = None
    finally:
        if sock:
            sock.close()
    return answers


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, data
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode().split("\r\n")
    headers = {k.lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = sock.recv(65536)
        assert chunk, body
        body += chunk
    return int(lines[0].split()[1]), headers, body


def status_and_body(host, path):
    status, _, body = curl(host.url() + path)
    return status, body


def old_enough(path):
    """Waits until the file's last change is old enough for the server to keep its bytes."""
    time.sleep(max(0.0, os.stat(path).st_ctime + 2.2 - time.time()))


def replace_by_rename(path, content):
    new = path.with_name(path.name + ".new")
    new.write_bytes(content)
    os.rename(new, path)


def rewrite_in_place(path, content):
    with open(path, "r+b") as f:
        f.write(content)


def delete(path, content):
    path.unlink()


def make_unreadable(path, content):
    path.chmod(0)


def rewrite_as_key(path, content):
    # The same size, in place, within the second of the last answer.
    with open(path, "r+b") as f:
        f.write(private_key(path.stat().st_size))


# path.parents[6] is the state folder, outside every drive.
def plant_link_for_file(path, content):
    outside = path.parents[6] / "outside.txt"
    outside.write_bytes(content)
    path.unlink()
    path.symlink_to(outside)


def plant_link_for_folder(path, content):
    # The folder itself moves out of the web root and a link to it takes its place:
    # the very same file is behind the link.
    moved = path.parents[6] / f"moved-{path.parent.name}"
    shutil.move(path.parent, moved)
    path.parent.symlink_to(moved)


def replace_folder(path, content):
    shutil.rmtree(path.parent)
    path.parent.mkdir()
    path.write_bytes(content)


# Each change after the file was served (and its bytes kept): what the next answer must be.
CHANGES = [
    (replace_by_rename, 200),
    (rewrite_in_place, 200),
    (delete, 404),
    (make_unreadable, None),  # as a file of that mode never asked for before
    (rewrite_as_key, 404),
    (plant_link_for_file, 404),
    (plant_link_for_folder, 404),
    (replace_folder, 200),
]


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("change,status", CHANGES, ids=[change.__name__ for change, _ in CHANGES])
def test_a_change_between_two_requests_shows_at_once(host, change, status, size):
    path = changed_file(host, change.__name__, size)
    before, after = BEFORE * SIZES[size], AFTER * SIZES[size]
    old_enough(path)
    url = f"/changes/{size}/{change.__name__}/f.txt"
    assert get(host, url) == [(200, before)] * 3
    change(path, after)
    answers = get(host, url)
    if status is None:
        # What the server makes of such a file where it never looked before.
        fresh = path.with_name("fresh.txt")
        shutil.copy2(path, fresh)
        fresh.chmod(path.stat().st_mode)
        expected = get(host, f"/changes/{size}/{change.__name__}/fresh.txt", 1) * 3
        assert answers == expected
        return
    assert [s for s, _ in answers] == [status] * 3, answers
    if status == 200:
        assert [b for _, b in answers] == [after] * 3
    else:
        assert all(before not in b and after not in b and b"PRIVATE KEY" not in b for _, b in answers)
    conftest.assert_serves(host.http_port)


def test_rewrites_within_one_second_each_show_at_once(host):
    path = web(host) / "changes" / "second.txt"
    for i in range(5):
        path.write_bytes(b"%04d" % i)
        assert status_and_body(host, "/changes/second.txt") == (200, b"%04d" % i)


def test_names_are_found_whatever_their_case_before_and_after_changes(host):
    path = web(host) / "Case" / "Mixed.TXT"
    path.parent.mkdir()
    path.write_bytes(b"one")
    for url in ("/Case/Mixed.TXT", "/case/mixed.txt", "/CASE/MIXED.txt"):
        assert get(host, url, 2) == [(200, b"one")] * 2, url
    path.rename(path.with_name("Other.txt"))
    assert status_and_body(host, "/case/mixed.txt")[0] == 404
    assert status_and_body(host, "/case/OTHER.TXT") == (200, b"one")
    assert get(host, "/case/mixed.txt", 2)[-1][0] == 404
    (path.parent / "MIXED.txt").write_bytes(b"two")
    assert status_and_body(host, "/case/mixed.txt") == (200, b"two")


def test_a_copy_on_c_comes_before_the_factory_file_and_goes_at_once(host):
    factory = (conftest.SOURCE_DIR / "data" / conftest.WEB_ROOT / SCHEMA).read_bytes()
    assert get(host, "/" + SCHEMA, 2) == [(200, factory)] * 2
    copy = web(host) / SCHEMA
    copy.parent.mkdir(parents=True, exist_ok=True)
    copy.write_bytes(b"{}")
    assert get(host, "/" + SCHEMA, 2) == [(200, b"{}")] * 2
    copy.unlink()
    assert get(host, "/" + SCHEMA, 2) == [(200, factory)] * 2


@pytest.mark.parametrize("connection", ["new", "kept alive"])
def test_a_file_created_where_a_404_was_answered_is_served_at_the_next_request(host, connection):
    # The 404 is kept as a missing name; the next request comes on a new
    # connection, or on one opened and used before the file was written.
    folder = web(host) / "created" / connection.replace(" ", "-")
    folder.mkdir(parents=True)
    (folder / "other.txt").write_bytes(BEFORE)
    url = f"/created/{connection.replace(' ', '-')}"
    with socket.create_connection(("127.0.0.1", host.http_port), timeout=10) as kept:
        kept.sendall(f"GET {url}/other.txt HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        assert read_answer(kept)[::2] == (200, BEFORE)
        for _ in range(3):
            assert status_and_body(host, f"{url}/f.txt")[0] == 404
        (folder / "f.txt").write_bytes(AFTER)
        if connection == "new":
            assert status_and_body(host, f"{url}/f.txt") == (200, AFTER)
        else:
            kept.sendall(f"GET {url}/f.txt HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            assert read_answer(kept)[::2] == (200, AFTER)
    conftest.assert_serves(host.http_port)
