"""The runtime refusing memory: the module reports it and keeps running."""

import re
import time


def error_reports(host, line):
    return re.findall(rf"ERROR REPORT WEBSRV2: /app/websrv2/src/websrvdeclare line {line}\b", host.log())


def test_refused_memory_at_start_and_in_a_console_command(controller):
    host = controller(extra_args=["--manual-start"])
    assert host.command("memory refuse").startswith("memory requests refused")

    assert host.command("event ready") == "result 0"
    host.wait_for(r"CWebsrvDeclare::eventSystemReady\(\)")

    # Every step that needs memory reports it and stops; the event goes on.
    assert host.command("event newdo 1").startswith("result 0")
    assert error_reports(host, 198), host.log()  # the user database's working copy
    assert error_reports(host, 244), host.log()  # RamToRomState
    host.wait_for(r"copyUserDatabaseToWorkingDrive: memory refused")
    host.wait_for(r"RamToRomState: memory refused")
    assert not (host.drive("A") / "USER/QUORVANT/RUVO/USERDATABASE.XML").exists()
    assert host.command("commands") == "websrv"

    # The background objects live in the pools: the server may be up already.
    answer = host.command("websrv hr_tracelevel 7")
    assert "harlune not available!" in answer or "harlune tracelevel set successfully" in answer

    # A save needs memory as well: it answers 1, never takes a failure for done.
    assert host.command("event save 2") == "result 0, answer 1 0"
    assert error_reports(host, 405), host.log()

    # Memory back: the next instance event builds what is missing.
    assert host.command("memory allow").startswith("memory requests served")
    assert host.command("event newdo 1").startswith("result 0")
    working = host.drive("A") / "USER/QUORVANT/RUVO/USERDATABASE.XML"
    host.wait_for(rf"HTTP port = {host.http_port}, HTTPS port = {host.https_port}")
    # The server, starting meanwhile in the background, may be replacing the
    # copy (the old one renamed aside for a moment).
    deadline = time.monotonic() + 20
    while not working.exists():
        assert time.monotonic() < deadline, host.log()
        time.sleep(0.05)
    assert host.command("event save 2") == "result 0, answer 0 0"
    assert (host.drive("C") / "USER/QUORVANT/RUVO/USERDATABASE.XML").read_bytes() == working.read_bytes()

    assert host.stop() == 0


def recoverable(folder, before, after):
    """What the next start would find: the old or the new copy, whole."""
    files = {p.name: p.read_text() for p in folder.iterdir()}
    name = "USERDATABASE.XML"
    if name in files:
        return files[name] in (before, after)
    if name + ".old" in files:
        return files.get(name + ".new", files[name + ".old"]) in (before, after)
    return False


def test_save_refused_at_every_allocation_keeps_a_complete_copy(controller):
    host = controller()
    working = host.drive("A") / "USER/QUORVANT/RUVO/USERDATABASE.XML"
    folder = host.drive("C") / "USER/QUORVANT/RUVO"
    assert host.command("event save 2") == "result 0, answer 0 0"
    before = working.read_text()
    answers = set()
    for n in range(40):
        after = f"<USERDATABASE SAVE=\"{n}\"/>\n"
        working.write_text(after)
        host.command(f"memory refuse {n}")
        answer = host.command("event save 2")
        host.command("memory allow")
        answers.add(answer)
        assert answer in ("result 0, answer 0 0", "result 0, answer 1 0"), answer
        assert recoverable(folder, before, after), (n, sorted(folder.iterdir()))
        # The next save (memory back) finishes or undoes what was cut short.
        assert host.command("event save 2") == "result 0, answer 0 0"
        assert [p.name for p in folder.iterdir()] == ["USERDATABASE.XML"]
        assert (folder / "USERDATABASE.XML").read_text() == after
        before = after
    assert answers == {"result 0, answer 0 0", "result 0, answer 1 0"}
    assert host.stop() == 0
