"""Start, runtime events and unload of the module on the simulated controller."""

from conftest import SOURCE_DIR

FACTORY_USERDB = SOURCE_DIR / "data/KORVANE/QUORVANT/RUVO/USERDATABASE.XML"


def working_copy(host):
    return host.drive("A") / "USER/QUORVANT/RUVO/USERDATABASE.XML"


def test_start_copies_the_factory_user_database(controller):
    host = controller()
    log = host.log()
    order = ["host: module loaded", "host: component registered: WEBSRV2",
             "CWebsrvDeclare::eventSystemReady()", "host: event eventNewDoInstance 1",
             "*** Copy default USERDATABASE.XML into the USER directory on RAM ***",
             "USERDATABASE.XML copied to A:/USER/QUORVANT/RUVO/USERDATABASE.XML",
             f"HTTP port = {host.http_port}, HTTPS port = {host.https_port}",
             "host: console command added: websrv", "host: ready"]
    positions = [log.find(text) for text in order]
    assert -1 not in positions, log
    assert positions == sorted(positions), log
    assert working_copy(host).read_bytes() == FACTORY_USERDB.read_bytes()

    # At unload the module's exit list destroys the application object.
    assert host.stop() == 0
    log = host.log()
    assert log.find("CWebsrvDeclare::~CWebsrvDeclare()") < log.find("host: stopped"), log


def test_start_prefers_the_permanent_copy(controller):
    host = controller(start=False)
    permanent = host.drive("C") / "USER/QUORVANT/RUVO/USERDATABASE.XML"
    permanent.parent.mkdir(parents=True)
    permanent.write_text("<USERDATABASE RUVO_FIRST_SETUP_DONE=\"TRUE\"/>\n")
    host.start()
    host.wait_for(r"USERDATABASE.XML already exists, copy it to RAM")
    assert working_copy(host).read_bytes() == permanent.read_bytes()
    assert host.stop() == 0


def test_second_instance_event_keeps_what_exists(controller):
    host = controller()
    working_copy(host).write_text("<USERDATABASE CHANGED=\"1\"/>\n")
    host.command("event newdo 1")
    # The working copy is not replaced, the console command not added twice.
    assert working_copy(host).read_text() == "<USERDATABASE CHANGED=\"1\"/>\n"
    assert host.log().count("host: console command added: websrv") == 1
    assert host.command("commands") == "websrv"
    assert host.stop() == 0


def test_events_for_unknown_drive_objects_and_repeated_resets_are_ignored(controller):
    host = controller()
    assert host.command("event doconfig 7 1 2 3 4") == "result 0"
    host.wait_for(r"eventNewDoConfig - drive object 7 not announced, ignored")
    # The first reset unregisters both background methods and drops the
    # package; the second finds neither.
    for _ in range(2):
        assert host.command("factory-reset 1") == "result 0"
    assert host.log().count("background method unregistered") == 2
    assert host.log().count("eventResetDo - no facade, nothing to unregister") == 1
    assert host.log().count("drive object 1 not announced, nothing removed") == 1
    assert host.command("background") == "0 cyclic, 0 long background methods"
    assert host.stop() == 0


def test_console_passes_commands_to_the_module(controller):
    host = controller()
    assert "WEBSRV: Usage" in host.command("websrv")
    assert "websrv hr_tracelevel <tracelevel>" in host.command("websrv hr_other 3")
    # Without the library core running (switched off once it has started).
    host.wait_for(r"\[WEB\] Core initialization - End")
    host.command("param set 1 8986 0 0")
    host.wait_for(r"\[WEB\] TurnOFF - End")
    assert "harlune not available!" in host.command("websrv hr_tracelevel 7")
    answer = host.command("no-such-command")
    assert answer.startswith("unknown command 'no-such-command'") and "usage:" in answer
    assert host.stop() == 0


def test_removable_medium_notifies_the_module(controller):
    host = controller()
    host.wait_for(r"registering mmc Callback")
    marker = host.drive("D") / "LOG.TXT"
    marker.write_text("x")
    host.command("medium out")
    host.wait_for(r"webMgrOptionalRemovableMediumCallBack\(\): - state: 0")
    host.command("medium in")
    host.wait_for(r"webMgrOptionalRemovableMediumCallBack\(\): - state: 1")
    assert host.stop() == 0


def test_parameters_and_device_state(controller):
    host = controller()
    assert host.command("param get 1 8987 0") == str(host.http_port)
    assert host.command("param set 1 8986 0 3") == "result 255 (accepted)"
    assert host.command("param get 1 8986 0") == "3"
    assert host.command("param set 1 8986 0 70000").startswith("result 4")
    assert host.command("device state 650") == "ok"
    assert host.command("device").startswith("state 650,")
    assert host.stop() == 0
