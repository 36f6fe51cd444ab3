"""The drive's server certificate follows its calendar both ways: set years
ahead (RtcSetDateTime through "/CCIAPP") and back, restarted with the
calendar elsewhere, and switched off and on with the calendar past the end.
A client that checks dates and names against the drive's CA (curl --cacert,
without -k) is the judge: it uses this machine's clock, which is "today"."""

import datetime
import re
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import commissioning_day
import conftest
from test_tls import fingerprint, pem_chain, run_calendar_past_a_year, serving, switch_off_and_on, x509_text


def validity(pem, which):
    """The certificate's "-startdate" or "-enddate" as a date."""
    text = x509_text(pem, which).strip().split("=", 1)[1]
    return datetime.datetime.strptime(re.sub(r"\s+", " ", text), "%b %d %H:%M:%S %Y GMT")


def start_year(pem):
    return validity(pem, "-startdate").year


def served_after(host, old, timeout=60):
    """The first certificate (leaf, CA) served that is not `old`'s fingerprint."""
    deadline = time.monotonic() + timeout
    while (now := fingerprint(host.https_port)) == old:
        assert time.monotonic() < deadline, host.log()[-6000:]
        time.sleep(0.3)
    return now, pem_chain(host.https_port)


def trusted_by_a_checking_client(host, chain):
    """curl with the served chain's CA, checking dates and the name 127.0.0.1, on this machine's clock."""
    with tempfile.TemporaryDirectory() as tmp:
        ca = Path(tmp) / "ca.pem"
        ca.write_text(chain[-1])
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "--cacert", str(ca),
                              f"https://127.0.0.1:{host.https_port}/"], capture_output=True, text=True)
    return out.returncode == 0 and out.stdout not in ("", "000"), out


@pytest.fixture
def drive(tmp_path):
    host = conftest.drive_with_users(tmp_path)
    yield host
    assert host.stop() == 0, host.log()[-4000:]


def test_the_certificate_follows_the_calendar_forward_back_and_across_a_restart(drive):
    today = datetime.datetime.now(datetime.timezone.utc)
    first = fingerprint(drive.https_port)
    chain = pem_chain(drive.https_port)
    assert trusted_by_a_checking_client(drive, chain)
    front = commissioning_day.FrontEnd(drive)

    # Five years ahead: at once, not at the next hour, a certificate of that year.
    front.set_calendar(today.replace(year=today.year + 5))
    ahead, chain = served_after(drive, first)
    assert start_year(chain[0]) in (today.year + 5, today.year + 4)
    assert not trusted_by_a_checking_client(drive, chain)[0], "this machine's clock has not reached it"

    # Back to today: the certificate that starts in five years is renewed at once.
    front.set_calendar(today)
    back, chain = served_after(drive, ahead)
    assert start_year(chain[0]) in (today.year, today.year - 1)
    assert trusted_by_a_checking_client(drive, chain)

    # Forty years ahead the drive's own CA has ended too; back again, both are
    # renewed, and the client trusts the new CA's chain.
    front.set_calendar(today.replace(year=today.year + 40))
    far, chain = served_after(drive, back)
    assert start_year(chain[-1]) in (today.year + 40, today.year + 39)
    front.set_calendar(today)
    _, chain = served_after(drive, far)
    assert start_year(chain[-1]) in (today.year, today.year - 1)
    assert trusted_by_a_checking_client(drive, chain)

    # Ahead again, then the controller restarts with its calendar on this
    # machine's clock: the first client after the start gets today's.
    before = fingerprint(drive.https_port)
    front.set_calendar(today.replace(year=today.year + 5))
    ahead, _ = served_after(drive, before)
    front.logout()
    assert drive.stop() == 0
    conftest.start_serving(drive)
    serving(drive)
    assert fingerprint(drive.https_port) != ahead
    assert trusted_by_a_checking_client(drive, pem_chain(drive.https_port))


def test_switched_on_with_the_calendar_past_the_end_serves_a_renewed_certificate(controller):
    host = serving(controller())
    first = fingerprint(host.https_port)
    chain_end = pem_chain(host.https_port)[0]
    switch_off_and_on(host, while_off=run_calendar_past_a_year)
    serving(host)
    # The first client after the start already gets the new one.
    assert fingerprint(host.https_port) != first
    assert validity(pem_chain(host.https_port)[0], "-enddate") > validity(chain_end, "-enddate")
    assert host.stop() == 0
