"""testssl.sh against the drive's HTTPS server: its vulnerability checks find
nothing (about a minute and a half under the sanitizers; the protocol versions
are checked in test_tls.py)."""

import json
import shutil
import subprocess

import pytest

# Findings that say nothing about the server.
ABOUT_THE_CLIENT = {"engine_problem"}


@pytest.mark.skipif(shutil.which("testssl") is None, reason="testssl.sh is not installed (scripts/deps)")
def test_testssl_finds_no_vulnerability(controller, tmp_path):
    host = controller()
    host.wait_for(rf"Server UP: HTTPS [0-9.]+:{host.https_port} ")
    report = tmp_path / "testssl.json"
    run = subprocess.run(["testssl", "--quiet", "--color", "0", "--warnings", "off", "--vulnerable",
                          "--jsonfile", str(report), f"127.0.0.1:{host.https_port}"],
                         capture_output=True, text=True, timeout=840)
    findings = json.loads(report.read_text())
    ids = {f["id"] for f in findings}
    assert {"heartbleed", "CCS", "ROBOT", "secure_client_renego", "POODLE_SSL", "fallback_SCSV", "SWEET32",
            "BEAST", "LUCKY13", "RC4"} <= ids, run.stdout
    bad = [f for f in findings if f["severity"] not in ("OK", "INFO") and f["id"] not in ABOUT_THE_CLIENT]
    assert bad == [], run.stdout
