"""A suspended guest reads no drive data from the session he had, and a user
lifts none of his own limits (time-outs, password rules) through the user
editor or the runtime's table, while an administrator sets them."""

import conftest
from conftest import GUEST, PLAIN
from test_session_rights import ENDED, PROTOCOLS, host, request  # noqa: F401 (host: the fixture)


def test_a_suspended_guest_reads_no_drive_data(host):
    admin = conftest.login(host)
    guest = conftest.login(host, GUEST)
    assert request(guest, "GET", "/RTCAPP")[0] == 200
    assert request(admin, "PUT", f"/ruvo/users/{GUEST[0]}", {"suspended": "true"})[0] == 200
    for protocol in PROTOCOLS:
        status, _, body = request(guest, "GET", "/RTCAPP", protocol=protocol)
        assert status == 403 and ENDED in body, (protocol, body)
    # Lifting the suspension gives no session back: he logs in again.
    assert request(admin, "PUT", f"/ruvo/users/{GUEST[0]}", {"suspended": "false"})[0] == 200
    assert request(guest, "GET", "/RTCAPP")[0] == 403
    assert request(conftest.login(host, GUEST), "GET", "/RTCAPP")[0] == 200


def test_a_user_lifts_none_of_his_own_limits(host):
    user = conftest.login(host, PLAIN)
    limits = {"INACTIVITY_TIMEOUT": "86400000", "GLOBAL_TIMEOUT": "86400000", "PW_MAX_AGE": "0",
              "MUST_CHANGE_PASSWORD": "false", "PW_MIN_LEN": "1"}
    for name, value in limits.items():
        status, _, body = request(user, "PUT", f"/userapi/users/{PLAIN[0]}", {name: value})
        assert status == 403, (name, body)
    # Through the runtime's table with his own session.
    token = host.command(f"kvtr login {PLAIN[0]} {PLAIN[1]}").split()[-1]
    for name, value in limits.items():
        assert host.command(f"kvtr set-attrs {token} {PLAIN[0]} {name}={value}") != "result 0", name
    assert "INACTIVITY_TIMEOUT" not in host.command(f"kvtr attrs system {PLAIN[0]}")
    # What limits nobody stays his own, and an administrator sets the limits.
    assert request(user, "PUT", f"/userapi/users/{PLAIN[0]}", {"COMMENT": "mine"})[0] == 200
    admin = conftest.login(host)
    assert request(admin, "PUT", f"/userapi/users/{PLAIN[0]}", {"INACTIVITY_TIMEOUT": "600000"})[0] == 200
    assert request(admin, "PUT", f"/userapi/users/{conftest.ADMIN[0]}", {"INACTIVITY_TIMEOUT": "600000"})[0] == 200
