"""Brute-force protection seen through the form login from many loopback
addresses: a client that keeps failing is refused even with the right
password, a full table of clients never blocks one it has not seen, and an
attacker who renews his address takes his failures along."""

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


def test_a_full_table_never_blocks_a_client_it_has_not_seen(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    # Ten clients failed once, an eleventh keeps failing.
    for i in range(10):
        fail(host, f"127.0.1.{i + 1}", 1)
    fail(host, "127.0.2.1", ATTACK)
    # Newcomers, 127.0.0.1 among them, log in; so does a client with one failure.
    for source in ("127.0.0.1", "127.0.3.1", "127.0.1.1"):
        assert logs_in(host, source, ADMIN[1]), source
    # The attacker stays blocked: refused even with the right password.
    assert not logs_in(host, "127.0.2.1", ADMIN[1])
    assert host.stop() == 0


def test_an_attacker_renewing_his_address_keeps_his_failures(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    # Every record blocked by addresses of one attacker ...
    for i in range(11):
        fail(host, f"127.0.2.{i + 1}", ATTACK)
    # ... who then takes record after record with two more addresses in turn:
    # each takes the failures of the record it takes, so neither may guess.
    for _ in range(5):
        for source in ("127.0.4.1", "127.0.4.2"):
            fail(host, source, 1)
    for source in ("127.0.4.1", "127.0.4.2", "127.0.2.1"):
        assert not logs_in(host, source, ADMIN[1]), source
    # While every record is blocked a newcomer is judged as the table is; the
    # server goes on serving everything else at once.
    assert not logs_in(host, "127.0.0.1", ADMIN[1])
    conftest.assert_serves(host.http_port)
    assert host.stop() == 0
