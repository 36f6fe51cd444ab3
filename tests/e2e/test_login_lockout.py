"""Brute-force protection seen through the form login from many loopback
addresses: a client that keeps failing is refused even with the right
password, while a full table of clients never blocks one it has not seen."""

import http.client
import json

import pytest

import conftest
from conftest import ADMIN

# Enough failures to stay blocked (the level falls by one failure's worth
# every four seconds) for the rest of a case on a slow machine.
ATTACK = 30


def logs_in(host, source, password):
    """Whether the administrator's login with the password, sent from the
    loopback address source, opens a session."""
    conn = http.client.HTTPConnection("127.0.0.1", host.http_port, timeout=20, source_address=(source, 0))
    try:
        conn.request("POST", "/FormLogin", json.dumps({"Login": ADMIN[0], "Password": password}),
                     {"Content-Type": "application/json", "Origin": host.url()})
        answer = conn.getresponse()
        answer.read()
        return answer.status == 200 and "korvane_vx_session" in (answer.getheader("set-cookie") or "")
    finally:
        conn.close()


def fail(host, source, times):
    for _ in range(times):
        assert not logs_in(host, source, "wrong")


@pytest.mark.parametrize("single, attackers", [
    (10, 1),   # ten clients failed once, an eleventh keeps failing
    (0, 11),   # every record blocked
], ids=["one-attacker-among-many", "all-blocked"])
def test_a_full_table_never_blocks_a_client_it_has_not_seen(tmp_path, single, attackers):
    host = conftest.drive_with_users(tmp_path)
    for i in range(single):
        fail(host, f"127.0.1.{i + 1}", 1)
    for i in range(attackers):
        fail(host, f"127.0.2.{i + 1}", ATTACK)
    # Newcomers, 127.0.0.1 among them, log in; so does a client with one failure.
    for source in ("127.0.0.1", "127.0.3.1") + (("127.0.1.1",) if single else ()):
        assert logs_in(host, source, ADMIN[1]), source
    # The attackers stay blocked: refused even with the right password.
    for i in range(attackers):
        assert not logs_in(host, f"127.0.2.{i + 1}", ADMIN[1]), i
    assert host.stop() == 0
