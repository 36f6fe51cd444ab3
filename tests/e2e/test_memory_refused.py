"""The runtime refusing memory: the module reports it and keeps running."""

import json
import re
import socket
import subprocess
import time

import conftest
from conftest import ADMIN, WEB_ROOT, FormSession, drive_with_users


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


def test_requests_of_every_kind_under_refused_memory(tmp_path):
    """Memory refused at any point of a request costs that request, never the
    controller: it answers within a second after each, and every kind is
    answered as before once memory is served again."""

    def prepare(host):
        (host.drive("C") / WEB_ROOT / "plain.txt").write_text("plain\n")

    host = drive_with_users(tmp_path / "host", prepare=prepare)
    jar = tmp_path / "jar"

    def status(*args, max_time="5"):
        return subprocess.run(["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", max_time, *args],
                              capture_output=True, text=True).stdout

    def upgrade():
        # The controller has no WebSocket application: the handshake is read
        # and answered as a request.
        try:
            with socket.create_connection(("127.0.0.1", host.http_port), timeout=5) as sock:
                sock.sendall(b"GET /ruvo/me HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
                return sock.recv(12).decode(errors="replace")
        except OSError as error:
            return type(error).__name__

    kinds = {
        "static file": lambda: status(host.url() + "/plain.txt"),
        "application": lambda: status(host.url() + "/ruvo/me"),
        # Privilege 1 by the route guard: refused to anonymous clients.
        "guarded application": lambda: status(host.url() + "/SUPPORTAPP"),
        "template page": lambda: status(host.url() + "/test/hrsl/index.html"),
        "HTTP/2 over TLS": lambda: status("--http2", host.url("https") + "/plain.txt"),
        "HTTP/2 plain": lambda: status("--http2-prior-knowledge", host.url() + "/ruvo/me"),
        "WebSocket handshake": upgrade,
        "TLS": lambda: status(host.url("https") + "/ruvo/me"),
    }
    login = '{"Login": "%s", "Password": "%s"}' % ADMIN
    session_kinds = {
        "login": lambda: status("-c", str(jar), "-H", "Content-Type: application/json", "-H", f"Origin: {host.url()}",
                                "--data-binary", login, host.url() + "/FormLogin"),
        "logged-in request": lambda: status("-b", str(jar), host.url("https") + "/ruvo/me"),
    }

    def under_refusal(requests, served_again=lambda where: None):
        for refuse_after in (0, 1, 2, 3, 5, 8, 13, 20, 30, 50, 80, 130):
            for name, request in requests.items():
                assert host.command(f"memory refuse {refuse_after}").startswith("memory requests refused")
                answer = request()
                assert host.proc.poll() is None, (refuse_after, name, host.log()[-3000:])
                # A check cut short by the refusal never lets the request through.
                assert not (name == "guarded application" and answer.startswith("2")), (refuse_after, answer)
                assert host.command("memory allow").startswith("memory requests served")
                assert status(host.url() + "/plain.txt", max_time="1") != "000", (refuse_after, name)
                served_again((refuse_after, name))

    def users_served(where):
        # A login's change the file could not take is undone without losing
        # a user: anonymous pages are not sent to the login, the administrator
        # logs in. Each session ends again, so that none run out.
        assert kinds["application"]() == before["application"], where
        for session in (FormSession(host.url(), jar), conftest.login(host)):
            user, token = session.whoami()
            if user:
                assert session.curl("/FormLogin?LOGOUT", "--data-urlencode", f"MultiUseToken={token}")[0] == 200, where

    before = {name: request() for name, request in kinds.items()}
    assert before["guarded application"] == "403", before
    assert session_kinds["login"]() == "200" and session_kinds["logged-in request"]() == "200"
    under_refusal(kinds)
    assert {name: request() for name, request in kinds.items()} == before
    under_refusal(session_kinds, users_served)
    assert {name: request() for name, request in kinds.items()} == before
    assert session_kinds["login"]() == "200" and session_kinds["logged-in request"]() == "200"
    # The working copy the logins saved to still holds every user.
    stored = (host.drive("A") / "USER/QUORVANT/RUVO/UserDataBase.xml").read_text()
    assert all(f'NAME="{name}"' in stored for name in ("Anonymous", "admin", "user", "guest")), stored
    assert host.stop() == 0


def test_a_user_made_under_refused_memory_is_answered_as_it_was_made(tmp_path):
    """Memory refused at any point of a new user's request: the answer, the
    served user and the stored one agree, also after a save and a restart."""
    host = drive_with_users(tmp_path / "host")
    session = conftest.login(host)
    cookie = "Cookie: korvane_vx_session=" + session.cookies()["korvane_vx_session"]

    def request(method, path, body=None):
        args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-X", method,
                "-H", cookie, "-H", f"X-CSRF-Token: {session.token}"]
        if body is not None:
            args += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
        return subprocess.run(args + [host.url() + path], capture_output=True, text=True).stdout

    made = {}
    for refuse_after in range(0, 60, 2):
        name = f"new{refuse_after}"
        assert host.command(f"memory refuse {refuse_after}").startswith("memory requests refused")
        answer = request("POST", "/userapi/users", {"NAME": name, "PASSWORD": "NewPass1234", "GROUPS": ["User"],
                                                     "REAL_NAME": "New One"})
        assert host.command("memory allow").startswith("memory requests served")
        served = request("GET", f"/userapi/users/{name}")
        assert served in ("200", "404"), (refuse_after, answer, served)
        assert (answer == "201") == (served == "200"), (refuse_after, answer, served)
        made[name] = served == "200"
    assert True in made.values() and False in made.values(), made
    assert host.command("event save 2") == "result 0, answer 0 0"
    assert host.stop() == 0
    conftest.start_serving(host)
    session = conftest.login(host)
    cookie = "Cookie: korvane_vx_session=" + session.cookies()["korvane_vx_session"]
    assert {name: request("GET", f"/userapi/users/{name}") == "200" for name in made} == made
    assert host.stop() == 0


def test_every_client_kind_is_answered_while_memory_is_refused(tmp_path):
    """Memory refused at any point of a request of a logged-in client, over
    every protocol: each gets an answer, never a closed connection or a hang;
    a refusal before its answer began is a 503 with Retry-After (prebuilt over
    HTTP/1, a stream's own answer over HTTP/2, the connection kept); and once
    memory is back each kind is answered as before, at once."""
    host = drive_with_users(tmp_path / "host")
    jars = {}
    tokens = {}
    for scheme, user in (("http", conftest.GUEST), ("https", ADMIN)):
        jars[scheme] = tmp_path / f"jar-{scheme}"
        tokens[scheme] = conftest.form_login(host.url(scheme), *user, jars[scheme], host).token

    def answer(scheme, path, *args, max_time="5"):
        """(status, Retry-After) of one request, or (curl's exit code, None) without an answer."""
        out = subprocess.run(["curl", "-sk", "-N", "-o", "/dev/null", "-D", "-", "--max-time", max_time, "-b",
                              str(jars[scheme]), *args, host.url(scheme) + path], capture_output=True, text=True)
        status = re.match(r"HTTP/[\d.]+ (\d+)", out.stdout)
        retry = re.search(r"(?im)^retry-after: *(\S+)", out.stdout)
        return (status.group(1) if status else f"curl {out.returncode}", retry and retry.group(1))

    login = '{"Login": "%s", "Password": "%s"}' % conftest.PLAIN
    change = ["-H", f"X-CSRF-Token: {tokens['https']}", "-H", "Content-Type: application/json"]
    kinds = {
        "HTTP/1.1": lambda: answer("http", "/ruvo/me"),
        "HTTP/1.1 over TLS": lambda: answer("https", "/ruvo/me", "--http1.1"),
        "HTTP/2 plain": lambda: answer("http", "/ruvo/me", "--http2-prior-knowledge"),
        "HTTP/2 over TLS": lambda: answer("https", "/ruvo/me", "--http2"),
        # The stream's first bytes are its answer; curl ends it after a moment.
        "event stream": lambda: answer("http", "/STATUSAPP?type=GENERAL_SYSINFO_SSE", max_time="2"),
        "login over TLS": lambda: answer("https", "/FormLogin", "--http1.1", "-H", "Content-Type: application/json",
                                         "-H", f"Origin: {host.url('https')}", "--data-binary", login),
        "login over HTTP/2": lambda: answer("https", "/FormLogin", "--http2", "-H", "Content-Type: application/json",
                                            "-H", f"Origin: {host.url('https')}", "--data-binary", login),
        # Interfaces that answer their failures as problem documents: a body
        # they could not take for want of memory is no bad request.
        "user editor body": lambda: answer("https", f"/userapi/users/{conftest.PLAIN[0]}", "--http1.1", "-X", "PUT",
                                           *change, "--data-binary", '{"REAL_NAME": "Plain User"}'),
        "user editor body over HTTP/2": lambda: answer("https", f"/userapi/users/{conftest.PLAIN[0]}", "--http2", "-X", "PUT",
                                                       *change, "--data-binary", '{"REAL_NAME": "Plain User"}'),
        "password rules body": lambda: answer("https", "/ruvo/pwrules", "--http1.1", "-X", "PUT", *change,
                                              "--data-binary", '{"maxAge": 90, "preWarning": 30}'),
    }
    before = {name: request() for name, request in kinds.items()}
    assert all(status == "200" for status, _ in before.values()), before
    refused = set()
    refused_kinds = set()
    for refuse_after in (0, 1, 2, 3, 5, 8, 13, 30):
        for name, request in kinds.items():
            assert host.command(f"memory refuse {refuse_after}").startswith("memory requests refused")
            status, retry = request()
            assert host.command("memory allow").startswith("memory requests served")
            where = (refuse_after, name, status)
            assert status.isdigit(), where
            assert status != "503" or retry == "1", where
            # Refused memory is never the client's mistake nor the server's fault.
            assert status in (before[name][0], "503"), where
            refused.add(status == "503")
            refused_kinds.add(name if status == "503" else None)
            assert request() == before[name], where
    # A request asks the runtime for memory only where a pool must grow: these
    # kinds may meet no refusal at all (the session check no longer copies the
    # cookie); where one does, its answer is checked above.
    assert False in refused
    assert {"user editor body", "password rules body"} <= refused_kinds, refused_kinds
    assert host.stop() == 0
