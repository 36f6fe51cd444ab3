"""Saving the user database's working copy to its permanent copy (RAM to ROM):
the save event, the drive's save a front end asks for, and what a save cut
short leaves behind at the next start."""

import time

import pytest

import commissioning_day
import conftest
from conftest import SOURCE_DIR
from test_first_setup import fresh_drive, request, setup_done


def paths(host):
    working = host.drive("A") / "USER/QUORVANT/RUVO/USERDATABASE.XML"
    permanent = host.drive("C") / "USER/QUORVANT/RUVO/USERDATABASE.XML"
    return working, permanent


def test_save_replaces_the_permanent_copy(controller):
    host = controller()
    working, permanent = paths(host)
    working.write_text("<USERDATABASE VERSION=\"1\"/>\n")
    assert host.command("event save 2") == "result 0, answer 0 0"
    assert permanent.read_text() == "<USERDATABASE VERSION=\"1\"/>\n"

    # A shorter database leaves no tail of the longer one behind.
    working.write_text("<U/>\n")
    assert host.command("event save 2") == "result 0, answer 0 0"
    assert permanent.read_text() == "<U/>\n"
    assert sorted(p.name for p in permanent.parent.iterdir()) == ["USERDATABASE.XML"]
    assert host.stop() == 0


def test_failed_save_keeps_the_old_permanent_copy(controller):
    host = controller(start=False)
    _, permanent = paths(host)
    permanent.parent.mkdir(parents=True)
    permanent.write_text("<USERDATABASE OLD=\"1\"/>\n")
    # The new copy cannot be written: its temporary name is taken by a folder.
    (permanent.parent / "USERDATABASE.XML.new").mkdir()
    host.start()
    working, _ = paths(host)
    working.write_text("<USERDATABASE NEW=\"1\"/>\n")
    assert host.command("event save 2") == "result 0, answer 1 0"
    assert permanent.read_text() == "<USERDATABASE OLD=\"1\"/>\n"
    host.wait_for(r"copy of A:/USER/QUORVANT/RUVO/USERDATABASE.XML to .* failed")
    assert host.stop() == 0


def test_settings_save_and_load_need_a_data_path(controller):
    host = controller()
    for event in ("save", "load"):
        assert host.command(f"event {event} 5") == "result 0, answer 1 0"
    assert host.log().count("eventIn.dataPath is NULL") == 2
    assert host.command("event prepsave 5 C:/DATA") == "result 0, answer 0 0"
    assert host.stop() == 0


OLD = "<USERDATABASE OLD=\"1\"/>\n"
NEW = "<USERDATABASE NEW=\"1\"/>\n"
FACTORY = (SOURCE_DIR / "data/KORVANE/QUORVANT/RUVO/USERDATABASE.XML").read_text()


# The permanent folder as a save leaves it when the controller stops after each
# of its steps (the drives never rename onto an existing name), and the copy
# the next start works with.
@pytest.mark.parametrize("step, files, expected", [
    ("new copy half written", {"": OLD, ".new": NEW[:9]}, OLD),
    ("new copy written", {"": OLD, ".new": NEW}, OLD),
    ("old copy stepped aside", {".new": NEW, ".old": OLD}, NEW),
    ("new copy took the name", {"": NEW, ".old": OLD}, NEW),
    ("first copy half written", {".new": NEW[:9]}, FACTORY),
])
def test_save_cut_short_after_any_step_is_recovered_at_start(controller, step, files, expected):
    host = controller(start=False)
    _, permanent = paths(host)
    permanent.parent.mkdir(parents=True)
    for suffix, text in files.items():
        permanent.with_name(permanent.name + suffix).write_text(text)
    host.start()
    working, _ = paths(host)
    assert working.read_text() == expected, step
    assert sorted(p.name for p in permanent.parent.iterdir()) == \
        ([] if expected == FACTORY else ["USERDATABASE.XML"]), step
    assert host.stop() == 0


def test_a_front_ends_save_keeps_the_users_made_through_the_web_across_a_restart(controller):
    host = fresh_drive(controller)
    assert request(host, "POST", "/SETUPAPP/ISETUP", {"user": "boss", "pw": "BossPass123"}) == (200, "OK")
    boss = commissioning_day.FrontEnd(host, ("boss", "BossPass123"))
    status, _, _ = boss.send("/ruvo/users", {"name": "worker", "password": "WorkerPass1", "groups": ["Drive Operator"]})
    assert status == 201, status
    # The save a front end offers: the drive's parameters and, with them, the RAM drive's users.
    # The front end's own first command may still hold the drive's channel on a slow machine.
    deadline = time.monotonic() + 15
    while host.command("cci slots") != "no slot allocated" and time.monotonic() < deadline:
        time.sleep(0.1)
    # The drive's role upload that the first remote request started refuses commands (15) until it ends.
    answer = boss.command({"Command": "SaveAllParameters", "Async": 1}, timeout=30)
    while answer["cciResult"] == 15 and time.monotonic() < deadline:
        time.sleep(0.1)
        answer = boss.command({"Command": "SaveAllParameters", "Async": 1}, timeout=30)
    assert answer["cciResult"] == 2, (answer, host.command("cci log"), [l for l in host.log().splitlines() if "ave" in l][-20:])
    assert host.stop() == 0
    conftest.start_serving(host)
    assert setup_done(host)
    assert request(host, "POST", "/SETUPAPP/ISETUP", {"user": "intruder", "pw": "BossPass123"})[0] == 405
    for user in (("boss", "BossPass123"), ("worker", "WorkerPass1")):
        conftest.login(host, user)
    assert host.stop() == 0


def test_what_a_kill_during_a_save_left_is_cleaned_at_start_keeping_the_good_files(controller):
    host = fresh_drive(controller)
    assert host.command("event save 2").startswith("result 0")
    assert host.stop() == 0
    c = host.drive("C")
    params = c / "SIMDRIVE/PARAMS.SAV"
    users = c / "USER/QUORVANT/RUVO/USERDATABASE.XML"
    good = {params: params.read_text(), users: users.read_text()}
    # As a kill leaves them: a copy half written beside the good file, and a
    # whole new copy whose old one had stepped aside (the name is missing).
    leftovers = {params.with_name("PARAMS.SAV.new"): "1 8986 0",
                 users.with_name("USERDATABASE.XML.new"): "<USERDATA",
                 c / "USER/QUORVANT/RUVO/SETTINGS.JSON.new": '{"whole": true}',
                 c / "USER/QUORVANT/RUVO/SETTINGS.JSON.old": '{"whole": false}'}
    for path, text in leftovers.items():
        path.write_text(text)
    conftest.start_serving(host)
    assert sorted(str(p.relative_to(host.state)) for p in host.state.rglob("*") if p.suffix.lower() in (".new", ".old")) == []
    for path, text in good.items():
        assert path.read_text() == text, path
    assert (c / "USER/QUORVANT/RUVO/SETTINGS.JSON").read_text() == '{"whole": true}'
    assert host.stop() == 0
