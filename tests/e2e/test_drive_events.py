"""The simulated drive as an operator drives it from the console: its device
flavour, messages (faults, safety messages, alarms) that come, go and are
acknowledged with the change indicator p7878[7], its diagnostic buffer, the
trace files it recorded, and parameter accesses it refuses."""

import re


def test_device_flavour_from_the_command_line_and_the_console(controller):
    host = controller(extra_args=["--device", "v515_3"])
    assert "flavour v515_3" in host.command("device")
    assert host.command("device flavour w333") == "ok"
    assert "flavour w333" in host.command("device")
    assert host.command("device flavour other").startswith("usage")
    assert host.stop() == 0


def test_messages_come_go_and_are_acknowledged(controller):
    host = controller()

    def marker():
        return int(host.command("param get 1 7878 7"))

    start = marker()
    assert host.command("alarm come fault 7801 12 3") == "ok"
    assert host.command("alarm come safety 1600") == "ok"
    assert host.command("alarm come alarm 7850 0 2") == "ok"
    assert marker() == start + 3
    assert host.command("param get 1 945 0") == "7801"
    assert host.command("param get 1 949 0") == "12"
    assert host.command("param get 1 3120 0") == "3"
    assert host.command("param get 1 60045 0") == "1600"
    assert host.command("param get 1 2122 0") == "7850"
    assert int(host.command("param get 1 948 0")) > 0  # received now

    # A fault goes to the history with its time removed; an alarm stays.
    assert host.command("alarm go 7801") == "ok"
    assert host.command("param get 1 945 0") == "0"
    assert host.command("param get 1 945 8") == "7801"
    assert int(host.command("param get 1 2109 8")) > 0
    assert host.command("alarm go 7850") == "ok"
    assert int(host.command("param get 1 2125 0")) > 0
    assert host.command("alarm go 7850") == "no such message"
    listed = host.command("alarm list").splitlines()
    assert [line.split(" code ")[0] for line in listed] == ["F 8", "C 0", "W 0"]

    # The current case holds eight faults.
    for code in range(1, 9):
        assert host.command(f"alarm come fault {code}") == "ok"
    assert host.command("alarm come fault 9") == "no free position"

    assert host.command("alarm ack") == "ok"
    assert host.command("alarm list") == "no messages"
    assert marker() == start + 3 + 2 + 8 + 1
    assert host.command("alarm come nothing 1").startswith("usage")
    assert host.stop() == 0


def test_diagnostic_buffer_and_trace_files(controller):
    host = controller()
    # The drive recorded three entries while it started, newest first.
    entries = host.command("diag list").splitlines()
    assert len(entries) == 3 and entries[0].startswith("2: A 0x00020010 B 3 C 0x00000320")
    assert host.command("diag clear 49") == "ok"
    for a in (1, 2, 3):
        assert host.command(f"diag add {a} 0 131073") == "ok"
    assert [line.split(":")[0] for line in host.command("diag list").splitlines()] == ["1", "0", "49"]
    assert re.match(r"1: A 0x00000003 B 0 C 0x00020001 \d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d\d$",
                    host.command("diag list").splitlines()[0])
    assert host.command("diag add 1 70000 1").startswith("usage")

    # Sample trace files in the three folders, subfolder RESM inside TRACE.
    trace = host.drive("C") / "USER/QUORVANT/DATA/TRACE"
    assert sorted(p.name for p in trace.iterdir()) == ["RESM", "TRC00000.ACX", "TRC00001.ACX"]
    assert (trace / "RESM/TRC00000.ACX").read_bytes().startswith(b"AcX\x00")
    assert (host.drive("C") / "INSTALL/QUORVANT/TRACE/TRC00000.ACX").is_file()
    assert host.stop() == 0


def test_refused_parameter_access(controller):
    host = controller()
    assert host.command("param fail 1 1082 20 writes") == "ok"
    assert host.command("param get 1 1082 0") == "1500"  # the runtime itself still reads and writes
    assert host.command("param fail 1 1082 255").startswith("usage")
    assert host.command("param heal 1 1082") == "ok"
    assert host.stop() == 0
