"""What an operator meets on the simulated controller: the trace at its default
level, and a second controller on the same machine."""

import http.client
import re
import time

from conftest import curl

WEB_ROOT = "KORVANE/QUORVANT/WEBAPP"
RECORD = re.compile(r"^\[\s*\d+\] ", re.M)


def place(host, name, body):
    path = host.drive("C") / WEB_ROOT / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(body)


def wait_log_settles(host, seconds=1.0, timeout=20):
    """The log once nothing was added to it for a while."""
    deadline = time.monotonic() + timeout
    last, since = host.log(), time.monotonic()
    while time.monotonic() - since < seconds:
        assert time.monotonic() < deadline, "the trace does not settle"
        time.sleep(0.1)
        now = host.log()
        if now != last:
            last, since = now, time.monotonic()
    return last


def test_a_static_request_writes_one_short_record_at_the_default_level(controller):
    host = controller(full_trace=False)
    host.wait_for(r"\[WEB\] Core initialization - End", 60)
    place(host, "static.txt", b"x" * 1024)
    # The first request of a client starts work of its own (the restore point's upload).
    assert curl(host.url() + "/static.txt")[0] == 200
    before = wait_log_settles(host)
    count = 20
    # One kept-alive connection, as a browser's: its opening and its end are
    # the connection's records.
    connection = http.client.HTTPConnection("127.0.0.1", host.http_port, timeout=20)
    for _ in range(count):
        connection.request("GET", "/static.txt")
        response = connection.getresponse()
        assert response.status == 200 and len(response.read()) == 1024
    connection.close()
    added = wait_log_settles(host)[len(before):]
    assert added.count("GET /static.txt") == count, added
    assert len(RECORD.findall(added)) <= count + 2, added
    assert len(added.encode()) <= 256 * count, added
    # The file adapter's records are there when asked for.
    host.command("trace mask 0xFFFFFFFF")
    assert curl(host.url() + "/static.txt")[0] == 200
    host.wait_for(r"isFileExisting:0 \(C:/KORVANE/QUORVANT/WEBAPP/static\.txt\)")
    assert host.stop() == 0


def test_a_second_controller_serves_beside_the_first(controller):
    first = controller()
    second = controller()
    for host in (first, second):
        host.wait_for(r"\[WEB\] Core initialization - End", 60)
    place(first, "who.txt", b"first")
    place(second, "who.txt", b"second")
    for host, name in ((first, b"first"), (second, b"second")):
        assert curl(host.url() + "/who.txt")[2] == name
        # Each one's loopback server, where the controller has it at 5001.
        assert curl(f"http://127.0.0.1:{host.loopback_port}/who.txt")[2] == name
    assert "failed at bind" not in first.log() + second.log()
    for host in (first, second):
        assert host.stop() == 0
