"""Saving the user database's working copy to its permanent copy (RAM to ROM)."""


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
