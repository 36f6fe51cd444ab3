"""The web server switched, moved and restricted through the module's own
parameters on the simulated controller's console: p8986 (on, HTTPS only),
p8987 (ports), p8394 (interfaces), and the methods refused before any
application sees them."""

import os
import re
import socket
import ssl
import subprocess
import time

import conftest
import h2client
from conftest import EVERY_INTERFACE, free_port, listening

PAGE = "<html><body>switch test</body></html>\n"


def curl(url, *args, source=None, timeout=10):
    """The HTTP status as text, or "curl <exit code>" when no answer came."""
    cmd = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", str(timeout)]
    if source:
        cmd += ["--interface", source]
    result = subprocess.run(cmd + list(args) + [url], capture_output=True, text=True)
    return result.stdout if result.returncode == 0 else f"curl {result.returncode}"


def started(controller, extra_args=()):
    host = controller(start=False, extra_args=extra_args)
    page = host.drive("C") / "KORVANE/QUORVANT/WEBAPP/switch.html"
    page.parent.mkdir(parents=True, exist_ok=True)
    page.write_text(PAGE)
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End")
    return host


# Refused, or accepted and closed at once (empty reply or reset: a listener
# not rebound yet).
NOT_SERVED = ("curl 7", "curl 52", "curl 56")


def url(port, address="127.0.0.1", path="/switch.html"):
    return f"http://{address}:{port}{path}"


def wait_records(host, text, count, timeout=30):
    """Waits until the output holds `count` lines with the text."""
    deadline = time.monotonic() + timeout
    while host.log().count(text) < count:
        assert time.monotonic() < deadline, f"{count} x '{text}' not seen:\n{host.log()}"
        time.sleep(0.05)


def set_param(host, param, index, value):
    return host.command(f"param set 1 {param} {index} {value}")


def test_server_switch_on_and_off(controller):
    host = started(controller)
    # The library's information records tell how its packages stopped.
    assert "harlune tracelevel set successfully" in host.command("websrv hr_tracelevel 7")
    assert curl(url(host.http_port)) == "200"
    assert set_param(host, 8986, 0, 0) == "result 255 (accepted)"
    wait_records(host, "[WEB] TurnOFF - End", 1)
    assert curl(url(host.http_port)) == "curl 7"
    # Every service the module held went back: the library's packages all
    # stopped without being forced.
    off = host.log()[host.log().rfind("TurnOFF - Start"):]
    assert "All modules unloaded successfully" in off and "FORCE to unload" not in off
    assert set_param(host, 8986, 0, 1) == "result 255 (accepted)"
    wait_records(host, "[WEB] Core initialization - End", 2)
    assert curl(url(host.http_port)) == "200"
    assert host.stop() == 0


def test_port_change_moves_http(controller):
    host = started(controller)
    new_port = free_port()
    assert set_param(host, 8987, 0, new_port) == "result 255 (accepted)"
    wait_records(host, "[WEB] Restart - End", 1)
    assert curl(url(new_port)) == "200"
    assert curl(url(host.http_port)) == "curl 7"
    assert host.log().count("[WEB] TurnOFF - Start") == 0, "only the HTTP layer restarts"
    assert host.stop() == 0


def test_refused_port_writes_change_nothing(controller):
    host = started(controller)
    cases = [(0, host.https_port), (1, host.http_port), (0, 1023), (0, 443), (1, 80), (1, 0)]
    for index, port in cases:
        assert set_param(host, 8987, index, port) == "result 20 (refused)", (index, port)
    assert host.command("param get 1 8987 0") == str(host.http_port)
    assert host.command("param get 1 8987 1") == str(host.https_port)
    host.command("background once")
    assert "Restart" not in host.log()
    assert curl(url(host.http_port)) == "200"
    assert host.stop() == 0


def test_https_only_stops_the_http_listener(controller):
    host = started(controller)
    assert set_param(host, 8986, 0, 3) == "result 255 (accepted)"
    wait_records(host, "[WEB] Restart - End", 1)
    assert curl(url(host.http_port)) == "curl 7"
    assert curl(url(host.loopback_port)) == "200", "other servers keep serving"
    assert set_param(host, 8986, 0, 1) == "result 255 (accepted)"
    wait_records(host, "[WEB] Restart - End", 2)
    assert curl(url(host.http_port)) == "200"
    assert host.stop() == 0


def test_methods_other_than_get_put_post_delete_are_refused(controller):
    host = started(controller)
    for args in (["-X", "OPTIONS"], ["-I"], ["-X", "PATCH"], ["-X", "PROPFIND"]):
        assert curl(url(host.http_port), *args) == "405", args
    assert curl(url(host.http_port)) == "200"
    assert curl(url(host.http_port, path="/missing.html")) == "404"
    # Refused before the user is looked up or the request logged.
    answer = subprocess.run(["curl", "-s", "-i", "-X", "OPTIONS", url(host.http_port)], capture_output=True, text=True)
    assert answer.stdout.startswith("HTTP/1.1 405")
    assert host.stop() == 0


def test_access_bits_limit_http_to_the_commissioning_interface(controller):
    # Commissioning interface 127.0.0.2, fieldbus interface 127.0.0.3.
    host = started(controller, EVERY_INTERFACE)
    port = host.http_port

    def served_after_rebind(address):
        # The listener moves at the next background call.
        deadline = time.monotonic() + 30
        while curl(url(port, address)) != "200":
            assert time.monotonic() < deadline, host.log()
            time.sleep(0.1)

    assert set_param(host, 8394, 0, 0x26) == "result 255 (accepted)"  # HTTP on the commissioning interface only
    served_after_rebind("127.0.0.2")
    assert curl(url(port, "127.0.0.3")) in NOT_SERVED
    assert curl(url(host.loopback_port)) == "200", "the loopback server serves whatever p8394 says"
    # HTTP on neither interface: the HTTP port serves 127.0.0.1 alone.
    assert set_param(host, 8394, 0, 0x22) == "result 255 (accepted)"
    served_after_rebind("127.0.0.1")
    assert curl(url(port, "127.0.0.2")) in NOT_SERVED
    assert curl(url(port, "127.0.0.3")) in NOT_SERVED
    # On both.
    assert set_param(host, 8394, 0, 0x66) == "result 255 (accepted)"
    served_after_rebind("127.0.0.3")
    assert curl(url(port, "127.0.0.2")) == "200"
    assert host.stop() == 0


def set_commissioning_address(host, address):
    for index, byte in enumerate(address.split(".")):
        assert set_param(host, 8911, index, byte) == "result 255 (accepted)"


def test_a_refused_interface_address_leaves_its_listeners_down(controller):
    # On every interface, so that a listener widened to "any" would show.
    host = started(controller, EVERY_INTERFACE)
    set_commissioning_address(host, "192.0.2.1")  # no interface here has it
    assert set_param(host, 8394, 0, 0x2E) == "result 255 (accepted)"  # HTTP and HTTPS there only
    wait_records(host, f"port {host.https_port} on 192.0.2.1 refused, the listener stays down", 1)
    for address in ("127.0.0.1", "127.0.0.2", "127.0.0.3"):
        for port in (host.http_port, host.https_port):
            assert not listening(address, port), (address, port)
    assert "Trying with ANY" not in host.log()
    assert curl(url(host.loopback_port)) == "200", "other servers keep serving"
    # The interface gets its address back: a recomputation rebinds both.
    set_commissioning_address(host, "127.0.0.2")
    assert set_param(host, 8394, 0, 0x2F) == "result 255 (accepted)"
    deadline = time.monotonic() + 30
    while curl(url(host.http_port, "127.0.0.2")) != "200":
        assert time.monotonic() < deadline, host.log()
        time.sleep(0.1)
    assert curl(f"https://127.0.0.2:{host.https_port}/switch.html", "-k") == "200"
    assert not listening("127.0.0.3", host.http_port)
    assert host.stop() == 0


def test_first_remote_request_starts_the_restore_point_upload(controller):
    host = started(controller)
    assert curl(url(host.http_port)) == "200"
    time.sleep(0.5)
    assert "Initializing rtp" not in host.log(), "not for 127.0.0.1"
    assert curl(url(host.http_port), source="127.0.0.2") == "200"
    assert curl(url(host.http_port), source="127.0.0.3") == "200"
    host.wait_for(r"Initializing rtp, triggered by first request from client")
    deadline = time.monotonic() + 30
    while "PartialUpload" not in host.command("cci log"):
        assert time.monotonic() < deadline, host.command("cci log")
        time.sleep(0.1)
    assert host.log().count("Initializing rtp, triggered by first request from client") == 1
    assert host.stop() == 0


def test_tracelevel_command(controller):
    host = started(controller)
    access = re.compile(r"h1 GET /switch\.html \(Anonymous\) from 127\.0\.0\.1")
    assert "harlune tracelevel set successfully" in host.command("websrv hr_tracelevel 3")  # 500: no access log
    assert "unknown tracelevel, possible choices: 0..12" in host.command("websrv hr_tracelevel 13")
    assert "unknown tracelevel" in host.command("websrv hr_tracelevel -1")
    assert curl(url(host.http_port)) == "200"
    time.sleep(0.5)
    assert not access.search(host.log()), "the level stayed at 500"
    assert "harlune tracelevel set successfully" in host.command("websrv hr_tracelevel 7")  # 800
    assert curl(url(host.http_port)) == "200"
    host.wait_for(access.pattern)
    assert host.stop() == 0


def served_soon(port, timeout=30):
    """Waits until the port serves the page; answers whether it did."""
    deadline = time.monotonic() + timeout
    while curl(url(port), timeout=2) != "200":
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def test_failed_restart_leaves_a_server_that_starts_again(controller):
    host = started(controller)
    old_port = host.http_port
    with socket.socket() as holder:
        busy_port = free_port()
        holder.bind(("0.0.0.0", busy_port))
        holder.listen()
        assert set_param(host, 8987, 0, busy_port) == "result 255 (accepted)"
        wait_records(host, "[WEB] Restart - End", 1)
        # Reported once, and the background task goes quiet instead of
        # spinning on a server it counts as running.
        size = len(host.log())
        time.sleep(1)
        assert len(host.log()) - size < 2000, host.log()[size:][:3000]
        assert host.log().count("HRLN_HTTP_Restart() FAILED!") == 1
        assert curl(url(old_port)) in NOT_SERVED
    # The next port write starts the server again, on the old port.
    assert set_param(host, 8987, 0, old_port) == "result 255 (accepted)"
    assert served_soon(old_port), host.log()
    assert curl(url(host.loopback_port)) == "200"
    assert "Server already registered" not in host.log()
    assert host.stop() == 0


def port_and_switch_between_two_calls(host, port, switch):
    """Writes the HTTP port and then p8986 while no background call runs."""
    assert host.command("background hold") == "background held"
    assert set_param(host, 8987, 0, port) == "result 255 (accepted)"
    assert set_param(host, 8986, 0, switch) == "result 255 (accepted)"
    assert host.command("background run") == "background runs"


def test_switch_off_is_not_lost_behind_a_port_change(controller):
    # Switched on behind a port write, the port still moves; p8986 = 0 then
    # switches the server off.
    host = started(controller)
    new_port = free_port()
    port_and_switch_between_two_calls(host, new_port, 1)
    assert served_soon(new_port), host.log()
    assert curl(url(host.http_port)) in NOT_SERVED
    assert set_param(host, 8986, 0, 0) == "result 255 (accepted)"
    wait_records(host, "[WEB] TurnOFF - End", 1)
    assert curl(url(new_port)) in NOT_SERVED
    assert curl(url(host.loopback_port)) in NOT_SERVED
    assert host.command("param get 1 8986 0") == "0"
    assert host.stop() == 0


def test_switch_off_drops_a_pending_restart(controller):
    host = started(controller)
    new_port = free_port()
    port_and_switch_between_two_calls(host, new_port, 0)
    wait_records(host, "[WEB] TurnOFF - End", 1)
    time.sleep(0.5)
    assert "[WEB] Restart - Start" not in host.log()
    assert curl(url(new_port)) in NOT_SERVED
    # Switched on again, it serves on the port written while it was going off.
    assert set_param(host, 8986, 0, 1) == "result 255 (accepted)"
    assert served_soon(new_port), host.log()
    assert host.stop() == 0


def open_files(host):
    """The controller's open descriptors: {fd: target} (a socket by its kind alone)."""
    folder = f"/proc/{host.proc.pid}/fd"
    files = {}
    for fd in os.listdir(folder):
        try:
            files[fd] = re.sub(r"\[\d+\]$", "", os.readlink(f"{folder}/{fd}"))
        except FileNotFoundError:
            pass
    return files


def blocks_held(host):
    return int(re.search(r"(\d+) blocks held", host.command("memory")).group(1))


def test_restarts_leave_the_process_as_they_found_it(controller):
    host = started(controller)

    def restart(count):
        assert set_param(host, 8986, 0, 0) == "result 255 (accepted)"
        wait_records(host, "[WEB] TurnOFF - End", count)
        assert set_param(host, 8986, 0, 1) == "result 255 (accepted)"
        wait_records(host, "[WEB] Core initialization - End", count + 1)
        # Each start reads the certificate stores (the trusted clients among them) on its first TLS client.
        assert curl(f"https://127.0.0.1:{host.https_port}/switch.html", "-k") == "200"
        host.command("background once")

    for count in (1, 2):
        restart(count)
    files, blocks = sorted(open_files(host).values()), blocks_held(host)
    for count in range(3, 9):
        restart(count)
    # The controller keeps one descriptor per folder and file it serves; a
    # start's search of a certificate store left its folder open besides.
    assert sorted(open_files(host).values()) == files
    assert blocks_held(host) <= blocks, "memory of the runtime kept by restarts"
    assert host.stop() == 0


BIG = bytes(i * 7 % 253 for i in range(1 << 20))


class Downloads:
    """Downloads of a large file that read nothing: two HTTP/2 streams each over h2c and over TLS,
    one HTTP/1.1 request each over plain and TLS connections."""

    def __init__(self, host):
        self.h2 = []
        for port, tls in ((host.http_port, False), (host.https_port, True)):
            client = h2client.RawH2(port, tls=tls, rcvbuf=8192).handshake()
            for sid in (1, 3):
                client.headers(sid, client.request_fields("/big.bin"))
            client.wait_for(h2client.DATA)
            self.h2.append(client)
        self.h1 = []
        for port, tls in ((host.http_port, False), (host.https_port, True)):
            sock = socket.create_connection(("127.0.0.1", port), timeout=10)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
            if tls:
                context = ssl.create_default_context()
                context.check_hostname = False
                context.verify_mode = ssl.CERT_NONE
                sock = context.wrap_socket(sock)
            sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            assert sock.recv(64).startswith(b"HTTP/1.1 200")
            self.h1.append(sock)

    def end(self, how):
        for client in self.h2:
            if how == "goaway":
                client.send(h2client.GOAWAY, 0, 0, (0).to_bytes(8, "big"))
            elif how == "reset":
                for sid in (1, 3):
                    client.send(h2client.RST_STREAM, 0, sid, (h2client.CANCEL).to_bytes(4, "big"))
        if how in ("goaway", "reset", "peer-gone"):
            for sock in self.h1:
                sock.close()
        if how in ("goaway", "peer-gone"):
            for client in self.h2:
                client.close()

    def close(self):
        for client in self.h2:
            client.close()
        for sock in self.h1:
            sock.close()


def test_every_end_of_a_download_returns_its_file(controller):
    """Downloads over HTTP/2 (h2c, TLS) and HTTP/1.1 that the client does not read, ended by a
    restart of the web server, its switch-off, the client's GOAWAY, its RST_STREAM, its leaving, or the
    connection time-out: each returns its file, so the controller's descriptors come back to what
    they were, restart after restart."""
    host = controller(start=False)
    web = host.drive("C") / "KORVANE/QUORVANT/WEBAPP"
    web.mkdir(parents=True, exist_ok=True)
    (web / "big.bin").write_bytes(BIG)
    host.write_config()
    config = host.config_path().read_text()
    host.config_path().write_text(re.sub(r'<HTTP_CONN_TIMEOUT VALUE="\d+"/>', '<HTTP_CONN_TIMEOUT VALUE="2000"/>', config))
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End")
    # What serving the file and a TLS client keep for good (the file's place, the certificate stores).
    for scheme in ("http", "https"):
        assert curl(f"{host.url(scheme)}/big.bin", "-k", "--http2") == "200"
    def served():
        """The descriptors of what the server serves and its connections; a start's reading of its
        configuration and certificate stores keeps folders and files of its own."""
        return sorted(f for f in open_files(host).values() if "/WEBCONF/" not in f)

    baseline = served()
    restarts = {"Restart - End": 0, "TurnOFF - End": 0, "Core initialization - End": 1}

    def switch(value, record):
        assert set_param(host, 8986, 0, value) == "result 255 (accepted)"
        restarts[record] += 1
        wait_records(host, "[WEB] " + record, restarts[record])

    for how in ("restart", "switch-off", "goaway", "reset", "time-out", "restart", "peer-gone"):
        downloads = Downloads(host)
        if how == "restart":
            switch(3, "Restart - End")
            switch(1, "Restart - End")
        elif how == "switch-off":
            switch(0, "TurnOFF - End")
            switch(1, "Core initialization - End")
        else:
            downloads.end(how)
        deadline = time.monotonic() + 20
        while served() != baseline and time.monotonic() < deadline:
            host.command("background once")
            time.sleep(0.2)
        downloads.close()
        left = served()
        assert left == baseline, (how, left)
        assert curl(f"{host.url('https')}/big.bin", "-k", "--http2") == "200", how
    assert host.stop() == 0


def test_a_stopping_server_ends_open_event_streams_properly(tmp_path):
    """The status stream of a drive, open over plain HTTP/1.1 and over TLS,
    when the web server restarts for a new port: each ends as a whole answer
    (its last chunk, then the close), so curl reports no cut-off transfer.
    Over HTTP/2 the peer hears GOAWAY (NO_ERROR) when the controller quits,
    which it does cleanly with a stream open."""
    host = conftest.drive_with_users(tmp_path / "host")
    jars = {}
    for scheme, user in (("http", conftest.GUEST), ("https", conftest.ADMIN)):
        jars[scheme] = tmp_path / f"jar-{scheme}"
        conftest.form_login(host.url(scheme), *user, jars[scheme], host)

    def stream(scheme, *args):
        return subprocess.Popen(["curl", "-sk", "-N", "--max-time", "30", "-b", str(jars[scheme]), *args,
                                 host.url(scheme) + "/STATUSAPP?type=GENERAL_SYSINFO_SSE"], stdout=subprocess.PIPE)

    readers = {scheme: stream(scheme, "--http1.1") for scheme in jars}
    for reader in readers.values():
        assert reader.stdout.readline() == b": KeepAlive\n"
    host.http_port = free_port()
    assert set_param(host, 8987, 0, host.http_port) == "result 255 (accepted)"
    for scheme, reader in readers.items():
        reader.stdout.read()
        assert reader.wait(15) == 0, scheme  # 18: the stream ended without its last chunk
    wait_records(host, "[WEB] Restart - End", 1)

    cookie = (tmp_path / "jar-http").read_text().split()[-1]
    h2 = subprocess.Popen(["nghttp", "-nv", "-H", f"cookie: korvane_vx_session={cookie}",
                           host.url() + "/STATUSAPP?type=GENERAL_SYSINFO_SSE"], stdout=subprocess.PIPE, text=True)
    seen = ""
    while "recv DATA" not in seen:  # the stream is open
        line = h2.stdout.readline()
        assert line, seen
        seen += line
    assert host.stop() == 0, host.log()[-3000:]
    frames = h2.communicate(timeout=15)[0]
    assert "recv GOAWAY" in frames and "error_code=NO_ERROR" in frames.split("recv GOAWAY")[-1], frames[-800:]


def test_an_event_stream_over_http2_is_not_chunked(tmp_path):
    # HTTP/2 frames the stream itself: chunk sizes would reach the client as data.
    host = conftest.drive_with_users(tmp_path / "host")
    jar = tmp_path / "jar"
    conftest.form_login(host.url(), *conftest.GUEST, jar, host)
    reader = subprocess.run(["curl", "-s", "-N", "--http2-prior-knowledge", "--max-time", "4", "-b", str(jar),
                             host.url() + "/STATUSAPP?type=GENERAL_SYSINFO_SSE"], capture_output=True)
    events = [event for event in reader.stdout.split(b"\n\n") if event != b": KeepAlive"]
    assert len(events) >= 2 and all(event.startswith(b"data: {") for event in events[:-1]), reader.stdout[:200]
    assert host.stop() == 0


def heads(host, path):
    """The answer heads of one path over HTTP/1.1 (two on one connection) and HTTP/2 over TLS, as
    lists of (name in lower case, value) in the order sent, without the date."""
    found = []
    for args in (["--http1.1", url(host.http_port, path=path), "-o", "/dev/null", url(host.http_port, path=path)],
                 ["--http2", "-k", f"https://127.0.0.1:{host.https_port}{path}"]):
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-D", "-", "--max-time", "10", *args],
                             capture_output=True).stdout.decode()
        for head in out.strip().split("\r\n\r\n"):
            lines = head.split("\r\n")
            assert " 200" in lines[0], out
            fields = [line.split(": ", 1) for line in lines[1:]]
            found.append([(name.lower(), value) for name, value in fields if name.lower() != "date"])
    return found


def same_heads(host):
    """The three heads of /kept.txt (two on one HTTP/1.1 connection, one over HTTP/2), alike, with their names."""
    found = heads(host, "/kept.txt")
    assert len(found) == 3 and found[0] == found[1] == found[2], found
    return [(head, [name for name, _ in head]) for head in found]


def test_configured_headers_follow_the_configuration_of_each_start(controller):
    """Headers the configuration adds, changed in WebCfg.xml and taken up by a restart of the web server:
    the first answer after it carries the new ones, over both protocols, and never an old one."""
    host = controller(start=False)
    page = host.drive("C") / "KORVANE/QUORVANT/WEBAPP/kept.txt"
    page.parent.mkdir(parents=True, exist_ok=True)
    page.write_text("kept\n")
    host.write_config()
    factory = host.config_path().read_text()

    def configure(extra, txt_type, first=False):
        # Without scopes of the server, requests alike in their path alone share a kept list.
        text = re.sub(r'<FAMILY Value="HTTPS">.*?</FAMILY>', "", factory, count=1, flags=re.S)
        text = text.replace("<HEADERS>", "<HEADERS>" + extra, 1) if first else text.replace("</HEADERS>", extra + "</HEADERS>", 1)
        text = text.replace('<EXTENSION Value="txt"><HEADER Name="Content-Type" Value="text/plain; charset=utf-8"/>',
                            f'<EXTENSION Value="txt"><HEADER Name="Content-Type" Value="{txt_type}"/>', 1)
        assert text.count(txt_type) == 1
        host.config_path().write_text(text)

    configure('<EXTENSION Value="txt"><HEADER Name="X-First" Value="one"/><HEADER Name="X-Gone" Value="1"/>'
              '</EXTENSION>', "text/plain; charset=utf-8")
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End")
    for head, names in same_heads(host):
        assert ("x-first", "one") in head and ("x-gone", "1") in head, head
        assert ("content-type", "text/plain; charset=utf-8") in head, head
        assert names.index("x-first") < names.index("x-gone"), head

    # Entries before all others and fewer of them: every kept position moves.
    configure('<PATH Value="*"><HEADER Name="X-New" Value="new"/></PATH>'
              '<EXTENSION Value="txt"><HEADER Name="X-First" Value="two"/></EXTENSION>', "text/x-changed", first=True)
    for value, record in ((0, "TurnOFF - End"), (1, "Core initialization - End")):
        assert set_param(host, 8986, 0, value) == "result 255 (accepted)"
        wait_records(host, "[WEB] " + record, 2 if value else 1)
    for head, names in same_heads(host):
        assert ("x-first", "two") in head and ("x-new", "new") in head, head
        assert ("content-type", "text/x-changed") in head, head
        assert "x-gone" not in names and ("x-first", "one") not in head, head
        assert [name for name in names if name == "content-type"] == ["content-type"], head
    assert host.stop() == 0
