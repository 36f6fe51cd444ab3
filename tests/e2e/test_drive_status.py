"""The drive status page and the dashboard over HTTP: the device's default
selections, a selection stored by a drive administrator and shown with its
values, the dashboard following the drive status page, and the connections
answer with the number of status stream addresses."""

import json
import subprocess
import time

from conftest import PLAIN, drive_with_users, login
from test_drive_apps import ADMIN, GUEST, SETTINGS, Session, serving, url

STATUS = "/DRIVESTATUSAPP/drivestatus"
MODULE = "/DRIVESTATUSAPP/drivestatusmodule"


class FormUser:
    """A user logged in through the form login, with the Session helper's calls."""

    def __init__(self, host, user=None):
        self.session = login(host) if user is None else login(host, user)

    def get(self, path):
        return self.session.curl(path)

    def send(self, method, path, body):
        return self.session.curl(path, "-X", method, "-H", "Content-Type: application/json",
                                 "-H", f"X-CSRF-Token: {self.session.token}", "--data-binary", body)


def selection(session, path):
    status, headers, body = session.get(path)
    assert (status, headers["content-type"]) == (200, "application/json"), body
    doc = json.loads(body)
    return doc.get("copied"), [entry["parid"] for entry in doc["parameters"]]


def test_selections_stored_by_an_administrator_and_the_defaults_of_the_device(tmp_path):
    host = drive_with_users(tmp_path)
    admin = FormUser(host)
    folder = host.drive("C") / SETTINGS
    assert selection(admin, STATUS) == (None, ["20", "21", "27", "24", "26", "25", "31", "32"])
    assert selection(admin, MODULE) == (True, ["20", "21", "27", "24"])

    assert admin.send("POST", STATUS, '{"parameters": ["21", "37[0]", "31"]}')[:3:2] == (200, b"OK")
    assert json.loads((folder / "DRVSTATPARS.JSON").read_bytes())["parameters"] == ["21", "37[0]", "31"]
    assert selection(admin, STATUS) == (None, ["21", "37[0]", "31"])
    values = json.loads(admin.get(STATUS)[2])["parameters"]
    assert all(entry["value"] != "" for entry in values), values
    assert selection(admin, MODULE) == (True, ["21", "37[0]", "31"])

    # Too few keys, a key the page does not show, no JSON: refused, nothing changes.
    for body in ('{"parameters": ["21"]}', '{"parameters": ["21", "x"]}', '{"parameters": ["21", "021"]}',
                 '{"parameters": ' + json.dumps([str(n) for n in (20, 21, 24, 25, 26, 27, 31, 32, 34, 44, 46)]) + '}',
                 "not json"):
        assert admin.send("POST", STATUS, body)[0] == 400, body
    assert selection(admin, STATUS) == (None, ["21", "37[0]", "31"])

    assert admin.send("POST", MODULE, '{"copied": false, "parameters": ["27", "20"]}')[0] == 200
    assert selection(admin, MODULE) == (False, ["27", "20"])
    assert admin.send("POST", MODULE, '{"copied": true, "parameters": ["27"]}')[0] == 200
    assert json.loads((folder / "DASHBOARDPARS.JSON").read_bytes()) == {"copied": True}
    assert selection(admin, MODULE) == (True, ["21", "37[0]", "31"])

    # A file that cannot be written whole keeps the old one, and the page shows it.
    stored = (folder / "DRVSTATPARS.JSON").read_bytes()
    assert host.command("disk full 3") == "3 bytes left"
    assert admin.send("POST", STATUS, '{"parameters": ["20", "21"]}')[0] == 500
    assert host.command("disk free") == "no limit"
    assert (folder / "DRVSTATPARS.JSON").read_bytes() == stored
    assert selection(admin, STATUS) == (None, ["21", "37[0]", "31"])

    assert FormUser(host, PLAIN).send("POST", STATUS, '{"parameters": ["20", "21"]}')[0] in (401, 403)
    assert admin.send("PUT", STATUS, '{"parameters": ["20", "21"]}')[0] == 405
    assert (folder / "DRVSTATPARS.JSON").read_bytes() == stored
    assert host.stop() == 0, host.log()


def test_no_default_selection_on_other_devices(controller):
    host = serving(controller(extra_args=["--device", "none"]))
    admin = Session(host, "adm", ADMIN)
    assert selection(admin, STATUS) == (None, [])
    assert selection(admin, MODULE) == (True, [])
    assert host.stop() == 0


def test_connections_count_the_addresses_of_the_status_streams(controller):
    host = serving(controller())
    guest = Session(host, "guest", GUEST)
    doc = json.loads(guest.get("/DRIVESTATUSAPP/connections")[2])
    assert doc["sseConnectionNum"] == 0 and isinstance(doc["connections"], list)
    streams = [subprocess.Popen(["curl", "-s", "-N", "--max-time", "20", "-b", f"korvane_vx_session={guest.cookie}",
                                 url(host, "/STATUSAPP?type=GENERAL_SYSINFO_SSE")], stdout=subprocess.DEVNULL)
               for _ in range(2)]
    try:
        # Two streams from one address are one address.
        deadline = time.monotonic() + 15
        while host.log().count("conn[") < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        assert json.loads(guest.get("/DRIVESTATUSAPP/connections")[2])["sseConnectionNum"] == 1
    finally:
        for stream in streams:
            stream.kill()
            stream.wait()
    assert host.stop() == 0


def status_stream(host, session, source):
    """A status event stream of the session, from a client at the source
    address; the curl process, once the stream has begun."""
    reader = subprocess.Popen(["curl", "-s", "-N", "--max-time", "60", "--interface", source,
                               "-b", f"korvane_vx_session={session.cookie}",
                               url(host, "/STATUSAPP?type=GENERAL_SYSINFO_SSE")], stdout=subprocess.PIPE)
    assert reader.stdout.readline() == b": KeepAlive\n"
    return reader


def ended_by_the_server(reader):
    """The stream's end came from the server: curl read it whole and left on its own."""
    reader.stdout.read()
    return reader.wait(timeout=10) == 0


def test_the_newest_status_page_takes_the_place_of_the_oldest_of_the_client_holding_most(controller):
    """The three event streams: a guest holding all of them keeps nobody out,
    the administrator's page is served and stays when the guest opens more."""
    host = serving(controller())
    guest = Session(host, "guest", GUEST)
    admin = Session(host, "adm", ADMIN)
    streams = [status_stream(host, guest, "127.0.0.2") for _ in range(3)]
    try:
        streams.append(status_stream(host, admin, "127.0.0.3"))
        assert ended_by_the_server(streams.pop(0))  # the guest's oldest page
        streams.append(status_stream(host, guest, "127.0.0.2"))
        assert ended_by_the_server(streams.pop(0))  # the guest's own page again, not the administrator's
        admin_stream = streams[1]
        while not admin_stream.stdout.readline().startswith(b"data: "):
            pass
        assert all(stream.poll() is None for stream in streams)
    finally:
        for stream in streams:
            stream.kill()
            stream.wait()
    assert host.stop() == 0
