"""What an operator meets on the simulated controller: where it listens and
what the terminal says, its options, the trace at its default level, and a
second controller on the same machine."""

import http.client
import json
import os
import re
import socket
import subprocess
import time

import pytest

import conftest
from conftest import HOST, INPROC, MODULE, SOURCE_DIR, curl, free_port, listening, read_log

WEB_ROOT = "KORVANE/QUORVANT/WEBAPP"
RECORD = re.compile(r"^\[\s*\d+\] ", re.M)


def place(host, name, body):
    path = host.drive("C") / WEB_ROOT / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(body)


def tree(folder):
    """Every entry below a folder: a file's bytes, None for a folder."""
    return {str(p.relative_to(folder)): None if p.is_dir() else p.read_bytes() for p in sorted(folder.rglob("*"))}


def wait_log_settles(host, seconds=1.0, timeout=20):
    """The log once nothing was added to it for a while."""
    deadline = time.monotonic() + timeout
    last, since = host.log(), time.monotonic()
    while time.monotonic() - since < seconds:
        assert time.monotonic() < deadline, "the trace does not settle"
        time.sleep(0.1)
        now = host.log()
        if now != last:
            last, since = now, time.monotonic()
    return last


def test_a_static_request_writes_one_short_record_at_the_default_level(controller):
    host = controller(full_trace=False)
    host.wait_for(r"websrv2-host: the web server listens on", 60)
    place(host, "static.txt", b"x" * 1024)
    # The first request of a client starts work of its own (the restore point's upload).
    assert curl(host.url() + "/static.txt")[0] == 200
    before = wait_log_settles(host)
    count = 20
    # One kept-alive connection, as a browser's: its opening and its end are
    # the connection's records.
    connection = http.client.HTTPConnection("127.0.0.1", host.http_port, timeout=20)
    for _ in range(count):
        connection.request("GET", "/static.txt")
        response = connection.getresponse()
        assert response.status == 200 and len(response.read()) == 1024
    connection.close()
    added = wait_log_settles(host)[len(before):]
    assert added.count("GET /static.txt") == count, added
    assert len(RECORD.findall(added)) <= count + 2, added
    assert len(added.encode()) <= 256 * count, added
    # Connections of one request each (a script's, a missing file's): one record a request.
    before = wait_log_settles(host)
    for path, status in (("/static.txt", 200), ("/missing.txt", 404)):
        for _ in range(count // 2):
            assert curl("-H", "Connection: close", host.url() + path)[0] == status
    added = wait_log_settles(host)[len(before):]
    assert added.count("GET /static.txt") == count // 2 and added.count("GET /missing.txt") == count // 2, added
    assert len(RECORD.findall(added)) == count, added
    # The file adapter's records are there when asked for.
    host.command("trace mask 0xFFFFFFFF")
    assert curl(host.url() + "/static.txt")[0] == 200
    host.wait_for(r"isFileExisting:0 \(C:/KORVANE/QUORVANT/WEBAPP/static\.txt\)")
    assert host.stop() == 0


def test_at_the_default_level_the_start_shows_where_it_listens_and_a_login_is_one_record(controller, tmp_path):
    host = controller(full_trace=False)
    host.wait_for(r"websrv2-host: the web server listens on", 60)
    start = wait_log_settles(host)
    # A line each for the servers, the controller's ports and where to go; the module's version on its console.
    shown = ("Server UP: ", "host: control port ", "host: loopback port ", "websrv2-host: the web server listens on ",
             "console:  WEBSRV: Version")
    assert [line for line in start.splitlines() if not any(text in line for text in shown)] == [], start
    assert len(re.findall("Server UP: ", start)) == 3, start
    # The first setup, a login, a read of the session and the logout: a record each.
    jar = tmp_path / "jar"
    json_body = ("-H", "Content-Type: application/json", "--data-binary")
    assert curl(*json_body, '{"user":"admin","pw":"AdminPass123"}', host.url() + "/SETUPAPP/ISETUP")[0] == 200
    assert curl("-c", str(jar), "-H", f"Origin: {host.url()}", *json_body, '{"Login":"admin","Password":"AdminPass123"}',
                host.url() + "/FormLogin")[0] == 200
    token = json.loads(curl("-b", str(jar), host.url() + "/STATUSAPP?type=LOGGEDINUSER")[2])["token"]
    assert curl("-b", str(jar), "--data-urlencode", f"MultiUseToken={token}", host.url() + "/FormLogin?LOGOUT")[0] in (200, 302)
    added = wait_log_settles(host)[len(start):]
    requests = ["POST /SETUPAPP/ISETUP (", "POST /FormLogin (", "GET /STATUSAPP?", "POST /FormLogin?LOGOUT ("]
    assert [next((r for r in requests if f" {r}" in line), line) for line in added.splitlines()] == requests, added
    assert host.stop() == 0


def test_a_second_controller_serves_beside_the_first(controller):
    first = controller()
    second = controller()
    for host in (first, second):
        host.wait_for(r"\[WEB\] Core initialization - End", 60)
    place(first, "who.txt", b"first")
    place(second, "who.txt", b"second")
    for host, name in ((first, b"first"), (second, b"second")):
        assert curl(host.url() + "/who.txt")[2] == name
        # Each one's loopback server, where the controller has it at 5001.
        assert curl(f"http://127.0.0.1:{host.loopback_port}/who.txt")[2] == name
    assert "failed at bind" not in first.log() + second.log()
    for host in (first, second):
        assert host.stop() == 0


@pytest.mark.parametrize("second", ["same-ports", "other-ports", "in-process-server"])
def test_a_second_start_on_a_running_controllers_state_folder_is_refused_and_changes_nothing(controller, second):
    first = controller()
    first.wait_for(r"\[WEB\] Core initialization - End", 60)
    # The drive's first setup: its administrator lives on the RAM drive until a save.
    assert curl("-H", "Content-Type: application/json", "--data-binary", '{"user":"admin","pw":"AdminPass123"}',
                first.url() + "/SETUPAPP/ISETUP")[0] == 200
    # What the first controller still writes after the setup (its automatic save) comes before the picture.
    wait_log_settles(first)
    before = tree(first.state)
    assert any("RUVO" in name.upper() for name in before if name.startswith("A/")), sorted(before)
    if second == "in-process-server":
        args = [INPROC, "--factory", str(SOURCE_DIR / "data"), "--state", str(first.state), "--http-port", str(free_port())]
        expected = f"websrv2-inproc: the state folder {first.state} is in use by another controller (process {first.proc.pid})"
    else:
        ports = ((first.http_port, first.https_port, first.loopback_port) if second == "same-ports"
                 else (free_port(), free_port(), free_port()))
        args = [HOST, "--module", str(MODULE), "--state", str(first.state), "--factory", str(SOURCE_DIR / "data"),
                "--http-port", str(ports[0]), "--https-port", str(ports[1]), "--loopback-port", str(ports[2]),
                "--control-port", "0", "--no-stdin"]
        expected = (f"websrv2-host: the state folder {first.state} is in use by another controller "
                    f"(process {first.proc.pid}): stop it, or choose another with --state DIR")
    result = subprocess.run(args, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    assert (result.returncode, result.stderr.splitlines(), result.stdout) == (4, [expected], ""), result
    assert tree(first.state) == before
    # The drive the first one serves keeps its administrator through a save and a restart.
    assert curl(first.url() + "/STATUSAPP?type=ISINITIALSETUP")[2].startswith(b'"NO"')
    assert first.command("event save 2").startswith("result 0")
    assert first.stop() == 0
    again = conftest.Controller(first.workdir)
    try:
        again.start()
        again.wait_for(r"\[WEB\] Core initialization - End", 60)
        assert curl(again.url() + "/STATUSAPP?type=ISINITIALSETUP")[2].startswith(b'"NO"')
        assert again.stop() == 0
    finally:
        again.kill()


def test_a_taken_control_port_is_named_and_ends_the_start_before_the_drives_are_set_up(controller):
    host = controller(start=False)
    host.write_config()
    port = free_port()
    before = tree(host.state)
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", port))
        holder.listen()
        host.extra_args += ["--control-port", str(port)]
        code = host.launch().wait(90)
    log = read_log(host.log_path)
    assert code == 4, log[-3000:]
    expected = (f"websrv2-host: port {port} is in use by another program (127.0.0.1:{port}): "
                "choose another with --control-port N (0: any free one)")
    assert log.splitlines() == [expected], log[-3000:]
    # Only the controller's claim on the folder is new.
    assert tree(host.state) == {**before, "controller.lock": b""}


@pytest.mark.parametrize("listen, shown, served, refused", [
    ((), "127.0.0.1", ("127.0.0.1",), ("127.0.0.2",)),
    (("--listen", "127.0.0.2"), "127.0.0.2", ("127.0.0.2",), ("127.0.0.1",)),
    (("--listen", "0.0.0.0"), "0.0.0.0", ("127.0.0.1", "127.0.0.2"), ()),
], ids=["loopback-by-default", "one-address", "every-interface"])
def test_the_controller_listens_where_it_is_told(controller, listen, shown, served, refused):
    host = controller(extra_args=listen)
    line = host.wait_for(r"websrv2-host: the web server listens on (.*)", 60).group(1)
    assert line.startswith(f"http://{shown}:{host.http_port}/ and https://{shown}:{host.https_port}/"), line
    assert ("every interface" in line) == (shown == "0.0.0.0"), line
    assert line.endswith("stop with 'quit' or Ctrl-C"), line
    ports = (host.http_port, host.https_port)
    assert [listening(a, p) for a in served for p in ports] == [True] * len(served) * 2
    assert [listening(a, p) for a in refused for p in ports] == [False] * len(refused) * 2
    # The controller's loopback server is bound to 127.0.0.1 by name.
    assert listening("127.0.0.1", host.loopback_port)
    # The trace says where each server listens, not the configuration's "any address", and so
    # does it when the server goes down.
    for port in ports:
        assert re.search(rf"Server UP: HTTPS? {re.escape(shown)}:{port} ", host.log()), host.log()[-3000:]
    assert host.stop() == 0
    for port in ports:
        assert re.search(rf"Server DOWN: HTTPS? {re.escape(shown)}:{port} ", host.log()), host.log()[-3000:]


# p8911 (the commissioning interface) on an address of no interface here, and
# p8394 = 46: HTTP and HTTPS on that interface only.
UNREACHABLE_INTERFACE = "".join(f"1 8911 {i} {b}\n" for i, b in enumerate((192, 0, 2, 1))) + "1 8394 0 46\n"


@pytest.mark.parametrize("case", ["http-port-taken", "https-port-taken", "interface-address-missing"])
def test_a_web_server_that_cannot_listen_is_named_and_ends_the_controller(controller, case):
    host = controller(start=False, extra_args=("--listen", "0.0.0.0"))
    port = host.https_port if case == "https-port-taken" else host.http_port
    if case == "interface-address-missing":
        saved = host.drive("C") / "SIMDRIVE/PARAMS.SAV"
        saved.parent.mkdir(parents=True, exist_ok=True)
        saved.write_text(UNREACHABLE_INTERFACE)
        expected = (f"websrv2-host: the web server cannot listen on 192.0.2.1:{port}: Cannot assign requested "
                    "address (no interface of this machine has that address)")
    else:
        option = "--https-port" if case == "https-port-taken" else "--http-port"
        expected = f"websrv2-host: port {port} is in use by another program (0.0.0.0:{port}): choose another with {option} N"
    host.write_config()
    before = tree(host.state)
    with socket.socket() as holder:
        if case != "interface-address-missing":
            holder.bind(("127.0.0.1", port))
            holder.listen()
        code = host.launch().wait(90)
    log = read_log(host.log_path)
    assert code == 4, log[-3000:]
    assert [line for line in log.splitlines() if line.startswith("websrv2-host:")] == [expected], log[-3000:]
    if case != "interface-address-missing":
        # Refused before the drives were set up: only the controller's claim on the folder is new.
        assert tree(host.state) == {**before, "controller.lock": b""}
    # Nothing widened to every interface on the way.
    assert "Trying with ANY" not in log


def test_a_taken_loopback_port_is_named_and_ends_the_controller(controller):
    host = controller(start=False)
    host.write_config()
    before = tree(host.state)
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", host.loopback_port))
        holder.listen()
        code = host.launch().wait(90)
    log = read_log(host.log_path)
    assert code == 4, log[-3000:]
    expected = (f"websrv2-host: port {host.loopback_port} is in use by another program "
                f"(127.0.0.1:{host.loopback_port}): choose another with --loopback-port N (0: any free one)")
    assert [line for line in log.splitlines() if line.startswith("websrv2-host:")] == [expected], log[-3000:]
    assert tree(host.state) == {**before, "controller.lock": b""}


@pytest.mark.parametrize("case", ["factory-missing", "factory-without-configuration", "factory-is-a-file",
                                  "params-missing", "params-unreadable", "state-unwritable", "module-missing"])
def test_a_missing_start_up_resource_is_named_with_its_option(tmp_path, case):
    factory, params, state = SOURCE_DIR / "data", SOURCE_DIR / "data/host/parameters.txt", tmp_path / "state"
    module = MODULE
    if case == "factory-missing":
        factory = tmp_path / "no-such-folder"
        expected = f"the factory folder {factory} cannot be read (it does not exist): choose another with --factory DIR"
    elif case == "factory-without-configuration":
        factory = tmp_path / "empty-factory"
        factory.mkdir()
        expected = (f"the factory folder {factory} holds no web server configuration "
                    "(KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml): choose another with --factory DIR")
    elif case == "factory-is-a-file":
        factory = tmp_path / "factory.txt"
        factory.write_text("x")
        expected = f"the factory folder {factory} cannot be read (it is not a folder): choose another with --factory DIR"
    elif case == "params-missing":
        params = tmp_path / "params.txt"
        expected = f"the parameter file {params} cannot be read (it does not exist): choose another with --params FILE"
    elif case == "params-unreadable":
        params = tmp_path
        expected = f"the parameter file {params} cannot be read (it is a folder): choose another with --params FILE"
    elif case == "state-unwritable":
        (tmp_path / "file").write_text("x")
        state = tmp_path / "file" / "state"
        expected = f"the state folder {state} cannot be written ("
    else:
        module = tmp_path / "libnone.so"
        expected = f"the module {module} cannot be read (it does not exist): choose another with --module FILE"
    result = subprocess.run([HOST, "--module", str(module), "--factory", str(factory), "--params", str(params),
                             "--state", str(state), "--http-port", "1", "--no-stdin"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 4, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("websrv2-host: " + expected), result.stderr
    if case == "state-unwritable":
        assert lines[0].endswith("): choose another with --state DIR"), result.stderr


@pytest.mark.parametrize("args, named", [
    (["--http-port", "abc"], "--http-port: 'abc' is not a port number (1..65535)"),
    (["--https-port", "70000"], "--https-port: '70000' is not a port number (1..65535)"),
    (["--state"], "--state: needs a value"),
    (["--state", "--http-port", "25991"], "--state: needs a value"),
    (["--listen", "plant-network"], "--listen: 'plant-network' is not an IPv4 address"),
    (["--trace-level", "7"], "--trace-level: '7' is not a trace level (0..4)"),
    (["--bogus"], "--bogus: unknown option"),
])
def test_a_bad_option_is_named(args, named):
    result = subprocess.run([HOST, *args], capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    assert result.stderr.startswith(named) and result.stderr.count("\n") == 1, result.stderr
    assert result.stdout == ""


def test_help_gives_each_default_and_how_to_stop():
    text = subprocess.run([HOST, "--help"], capture_output=True, text=True, timeout=60).stdout
    for option in re.findall(r"^  (--[a-z-]+) [A-Z]", text, re.M):
        line = text[text.index(f"  {option} "):].split("\n  --")[0]
        assert "default" in line, line
    for words in ("--listen ADDR", "127.0.0.1", "0.0.0.0", "8080", "8443", "'quit'", "Ctrl-C"):
        assert words in text, words


def test_the_run_script_lists_the_controllers_options_without_building(tmp_path):
    # Any build or package step would call one of these.
    tools = tmp_path / "bin"
    tools.mkdir()
    for tool in ("cmake", "ninja", "dpkg-query", "apt-get"):
        (tools / tool).write_text(f"#!/bin/sh\necho {tool} >> {tmp_path}/called\nexit 1\n")
        (tools / tool).chmod(0o755)
    env = {**os.environ, "PATH": f"{tools}:{os.environ['PATH']}"}
    result = subprocess.run([SOURCE_DIR / "scripts/run", "--help"], capture_output=True, text=True, timeout=60, env=env)
    assert result.returncode == 0 and not (tmp_path / "called").exists(), result
    assert result.stdout.startswith("usage: scripts/run [options]\n"), result.stdout
    options = re.compile(r"^  (--[a-z-]+)", re.M)
    host_help = subprocess.run([HOST, "--help"], capture_output=True, text=True, timeout=60).stdout
    assert options.findall(result.stdout) == options.findall(host_help) != []


def test_with_a_log_file_the_terminal_says_where_to_go_and_where_the_trace_is(controller, tmp_path):
    trace = tmp_path / "trace.log"
    host = controller(start=False, extra_args=("--log", str(trace)))
    proc = host.launch()
    host.wait_for(rf"websrv2-host: the web server listens on http://127\.0\.0\.1:{host.http_port}/ and "
                  rf"https://127\.0\.0\.1:{host.https_port}/ \(this address only\); the trace goes to {re.escape(str(trace))}; "
                  r"stop with 'quit' or Ctrl-C", 60)
    proc.terminate()  # as Ctrl-C does
    assert proc.wait(60) == 0
    terminal = read_log(host.log_path)
    assert terminal.count("\n") == 1, terminal
    assert "host: stopped" in trace.read_text()
