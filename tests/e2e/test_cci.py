"""The simulated drive's command channel as the runtime and an operator see
it: slots claimed by writing p5750, their session ids in p5751, and the
engine's log on the console."""


def test_slots_and_the_engine_log_on_the_console(controller):
    host = controller()
    assert host.command("cci log") == "no commands"
    assert host.command("param set 1 5750 2 1") == "result 255 (accepted)"
    assert host.command("param set 1 5750 2 1") == "result 20 (refused)"  # taken
    assert host.command("param get 1 5751 2") == str(1 << 24)
    assert host.command("cci slots") == "slot 2: session id 1, job 0, idle"
    assert "slot 2 state  800 slot allocated, session id 1" in host.command("cci log")
    # The status and answers are the drive's own.
    assert host.command("param set 1 5751 2 0").startswith("result 3")
    assert host.command("cci clear") == "ok"
    assert host.command("cci log") == "no commands"
    assert host.stop() == 0
