"""The drive's millisecond tick may jump (set back, or on by more than half
its 32-bit range): the connection time-out still closes idle HTTP/1.1,
HTTP/2 and silent connections, and the server keeps serving."""

import re
import socket

import pytest

import conftest
from conftest import Reader
from h2client import RawH2

HOUR_MS = 3600 * 1000


@pytest.mark.parametrize("step", [
    "advance 2200000000",  # past half the range: modulo 2^32 it reads as a step back
    "set 1",               # an hour back
], ids=["on-past-half-the-range", "back-an-hour"])
def test_idle_connections_still_time_out_after_a_step_of_the_tick(controller, step):
    host = controller(start=False)
    host.write_config()
    text = re.sub(r'<HTTP_CONN_TIMEOUT VALUE="\d+"/>', '<HTTP_CONN_TIMEOUT VALUE="2000"/>', host.config_path().read_text())
    host.config_path().write_text(text)
    conftest.start_serving(host)
    assert not host.command(f"tick advance {HOUR_MS}").startswith("usage")

    served = socket.create_connection(("127.0.0.1", host.http_port), timeout=10)
    served.sendall(b"OPTIONS / HTTP/1.1\r\nHost: a\r\n\r\n")
    reader = Reader(served)
    assert reader.response()[0].startswith("HTTP/1.1 ")
    silent = socket.create_connection(("127.0.0.1", host.http_port), timeout=10)
    h2 = RawH2(host.http_port)
    h2.handshake()
    assert not host.command(f"tick {step}").startswith("usage")

    # Two seconds of time-out and the table's check: well within the bound.
    assert reader.closed(timeout=20), "idle HTTP/1.1 connection kept"
    assert Reader(silent).closed(timeout=20), "silent connection kept"
    assert h2.closed(timeout=20), "idle HTTP/2 connection kept"
    conftest.assert_serves(host.http_port)
    for sock in (served, silent):
        sock.close()
    h2.close()
    assert host.stop() == 0
