"""Saving the user database's working copy to its permanent copy (RAM to ROM)."""

import pytest

from conftest import SOURCE_DIR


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
