"""Shared fixture of the end-to-end tests: the simulated controller as a
process, on free ports, with a fresh state folder that is removed afterwards.

    def test_something(controller):
        host = controller()                  # starts it and waits until ready
        assert "ok" in host.command("medium out")
        host.wait_for("state: 0")            # a record in its output
        assert host.stop() == 0

A test may fill the state folder (host.drive("C") and so on) before start:

    host = controller(start=False)
    (host.drive("C") / "USER").mkdir()
    host.start()
"""

import fcntl
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

HOST = os.environ.get("WEBSRV2_HOST", "")
MODULE = os.environ.get("WEBSRV2_MODULE", "")
BAD_MODULES = Path(os.environ.get("WEBSRV2_BAD_MODULES", "."))
SOURCE_DIR = Path(os.environ.get("WEBSRV2_SOURCE_DIR", Path(__file__).resolve().parents[2]))
# Sanitizer builds start slowly.
START_TIMEOUT = 60


# Servers of the tests listen below the kernel's range of ephemeral ports, so
# that no client connection of a test running beside them takes a port between
# its choice and the server's bind; one counter, shared by every test process
# through a locked file, hands each port out once per round.
PORT_RANGE = (20000, 32000)
PORT_COUNTER = Path(tempfile.gettempdir()) / "websrv2-e2e-next-port"


def free_port():
    with open(PORT_COUNTER, "a+") as counter:
        fcntl.flock(counter, fcntl.LOCK_EX)
        counter.seek(0)
        text = counter.read().strip()
        port = int(text) if text.isdigit() else PORT_RANGE[0] + os.getpid() % (PORT_RANGE[1] - PORT_RANGE[0])
        for _ in range(PORT_RANGE[1] - PORT_RANGE[0]):
            if not PORT_RANGE[0] <= port < PORT_RANGE[1]:
                port = PORT_RANGE[0]
            candidate, port = port, port + 1
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                try:
                    s.bind(("127.0.0.1", candidate))
                except OSError:
                    continue
            counter.seek(0)
            counter.truncate()
            counter.write(str(port))
            return candidate
        raise AssertionError("no free port left for a test server")


def read_log(path):
    """What a server wrote so far (empty before it started)."""
    try:
        return path.read_text(errors="replace")
    except FileNotFoundError:
        return ""


def curl(*args):
    """Runs curl; returns (status, headers as a dict of lower-case names, body)."""
    out = subprocess.run(["curl", "-s", "-D", "-", "--max-time", "20", *args], capture_output=True, check=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


def listening(address, port):
    """Whether a TCP connection to the address and port is taken at all (a
    listener takes it before any check of the server can close it)."""
    try:
        with socket.create_connection((address, port), timeout=2):
            return True
    except OSError:
        return False


def assert_serves(port, timeout=1.0):
    """A new connection to the port gets an answer within the time: the server
    still serves (after a hostile or careless client)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(b"OPTIONS / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        answer = s.recv(64)
    assert answer.startswith(b"HTTP/1.1 "), answer


class Reader:
    """Whole responses off one socket (plain or TLS): (status line, headers of
    lower-case names, body), bodies framed by content-length or chunks."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        try:
            chunk = self.sock.recv(65536)
        except ssl.SSLEOFError:
            chunk = b""
        if not chunk:
            raise EOFError(f"connection closed; unread: {self.buffer[:200]!r}")
        self.buffer += chunk

    def _line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line

    def take(self, n):
        """The next n bytes as they come."""
        while len(self.buffer) < n:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def response(self):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if headers.get("transfer-encoding") == "chunked":
            body = b""
            while size := int(self._line().split(b";")[0], 16):
                body += self.take(size)
                self.take(2)
            self._line()
            return lines[0], headers, body
        return lines[0], headers, self.take(int(headers.get("content-length", "0")))

    def closed(self, timeout=5):
        """True once the server closed the connection (nothing more came)."""
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except (ConnectionResetError, socket.timeout):
            return False
# The controller listens on 127.0.0.1 unless told otherwise; tests that reach
# it as a client of another interface would (127.0.0.2, 127.0.0.3) open it.
EVERY_INTERFACE = ("--listen", "0.0.0.0")


class Controller:
    def __init__(self, workdir, module=None, extra_args=(), full_trace=True):
        self.workdir = Path(workdir)
        self.state = self.workdir / "state"
        self.state.mkdir(parents=True, exist_ok=True)
        self.log_path = self.workdir / "host.log"
        self.module = module or MODULE
        self.http_port = free_port()
        self.https_port = free_port()
        # Where this machine reaches the controller's loopback server 5001, so
        # that controllers run side by side.
        self.loopback_port = free_port()
        self.extra_args = list(extra_args)
        self.full_trace = full_trace
        self.proc = None
        self.control = None
        self.control_port = None
        self._buffer = b""

    def url(self, scheme="http"):
        """Base URL of its HTTP or HTTPS server."""
        return f"{scheme}://127.0.0.1:{self.http_port if scheme == 'http' else self.https_port}"

    def drive(self, letter):
        """Host folder of a drive letter of the state folder (not B:)."""
        path = self.state / letter.upper()
        path.mkdir(parents=True, exist_ok=True)
        return path

    def config_path(self):
        """The working copy of WebCfg.xml on C:, which the server reads before B:."""
        return self.drive("C") / "KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml"

    def write_config(self, text=None):
        """Writes the working WebCfg.xml (default: the factory one on the test's ports)."""
        if text is None:
            text = (SOURCE_DIR / "data/KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml").read_text()
        self.config_path().parent.mkdir(parents=True, exist_ok=True)
        self.config_path().write_text(text)

    def args(self):
        return [HOST, "--module", str(self.module), "--state", str(self.state),
                "--factory", str(SOURCE_DIR / "data"),
                "--http-port", str(self.http_port), "--https-port", str(self.https_port),
                "--loopback-port", str(self.loopback_port),
                # Tests read every component's records, unless they look at the operator's default.
                *(["--trace-level", "4"] if self.full_trace else []),
                "--control-port", "0", "--no-stdin"] + self.extra_args

    def launch(self):
        """Starts the process without waiting; returns it."""
        if not self.config_path().exists():
            self.write_config()
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(self.args(), stdout=self._log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        return self.proc

    def start(self):
        self.launch()
        match = self.wait_for(r"host: control port 127\.0\.0\.1:(\d+)", START_TIMEOUT)
        self.control_port = int(match.group(1))
        # At the operator's default level the controller's progress is not shown.
        if self.full_trace:
            self.wait_for(r"host: ready", START_TIMEOUT)
        self.control = socket.create_connection(("127.0.0.1", self.control_port), timeout=30)
        return self

    def log(self):
        """The output so far, with the records a background cycle still holds
        back (it writes them when it ends): a request's records are there once
        its answer is."""
        if self.control is not None and self.proc.poll() is None:
            try:
                self.command("trace flush")
            except (OSError, AssertionError):
                pass  # the controller is stopping: it writes everything on its way out
        return read_log(self.log_path)

    def wait_for(self, pattern, timeout=20):
        """Waits until a line of the output matches; returns the match."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.log())
            if match:
                return match
            if self.proc is not None and self.proc.poll() is not None:
                match = regex.search(self.log())
                if match:
                    return match
                raise AssertionError(f"controller ended ({self.proc.returncode}) before '{pattern}':\n{self.log()}")
            if time.monotonic() > deadline:
                raise AssertionError(f"no '{pattern}' within {timeout} s:\n{self.log()}")
            time.sleep(0.05)

    def command(self, line):
        """Sends one console command over the control port; returns its answer."""
        self.control.sendall(line.encode() + b"\n")
        lines = []
        while True:
            while b"\n" not in self._buffer:
                chunk = self.control.recv(4096)
                if not chunk:
                    raise AssertionError("control port closed")
                self._buffer += chunk
            raw, self._buffer = self._buffer.split(b"\n", 1)
            text = raw.decode(errors="replace")
            if text == ".":
                return "\n".join(lines)
            lines.append(text[1:] if text.startswith("..") else text)

    def stop(self, timeout=60):
        """Asks the controller to quit; returns its exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None and self.control is not None:
            try:
                self.command("quit")
            except (OSError, AssertionError):
                pass
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        if self.control is not None:
            self.control.close()
            self.control = None
        self._log.close()
        return code

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if getattr(self, "_log", None):
            self._log.close()


@pytest.fixture
def controller():
    workdirs = []
    hosts = []

    def make(start=True, module=None, extra_args=(), full_trace=True):
        workdir = tempfile.mkdtemp(prefix="websrv2-e2e-")
        workdirs.append(workdir)
        host = Controller(workdir, module, extra_args, full_trace)
        hosts.append(host)
        return host.start() if start else host

    yield make
    for host in hosts:
        host.kill()
    for workdir in workdirs:
        shutil.rmtree(workdir, ignore_errors=True)


# ---- the web server in-process ----------------------------------------------------
# Until the module's background task runs the server inside the simulated
# controller, the HTTP engine's tests run websrv2-inproc: the library started as
# that task will start it, on a simulated controller in one process, serving
# real sockets. Its factory content is a copy of data/ with the test's files in
# the web root and the servers cut down to one HTTP server on 127.0.0.1.

INPROC = os.environ.get("WEBSRV2_INPROC", "")
# The same server with the test applications ("/wsecho", "/sse") registered.
INPROC_APPS = os.environ.get("WEBSRV2_INPROC_APPS", "")
WEB_ROOT = Path("KORVANE/QUORVANT/WEBAPP")


class InprocServer:
    def __init__(self, workdir, apps=False, https=False):
        self.workdir = Path(workdir)
        self.binary = INPROC_APPS if apps else INPROC
        self.factory = self.workdir / "factory"
        self.state = self.workdir / "state"
        shutil.copytree(SOURCE_DIR / "data", self.factory)
        self.port = free_port()
        # An HTTPS server beside the HTTP one, with the certificate the drive makes.
        self.https_port = free_port() if https else None
        self.log_path = self.workdir / "server.log"
        self.proc = None

    def web(self, relative):
        """Host path of a file in the web root (parents made)."""
        path = self.factory / WEB_ROOT / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        return path

    def written(self, relative):
        """Host path of a file the server wrote in the web root (drive C: lies over
        the factory content)."""
        return self.state / "C" / WEB_ROOT / relative

    def config_path(self):
        return self.factory / WEB_ROOT / "WEBCONF/WebCfg.xml"

    def configure(self, httpcore=None, sections=None):
        """Replaces HTTPCORE values and whole top-level sections of WebCfg.xml."""
        text = self.config_path().read_text()
        listen = f'<LISTEN Address="127.0.0.1" Port="{self.port}" Family="HTTP" Id="primary-http"/>'
        if self.https_port:
            listen += (f'<LISTEN Address="127.0.0.1" Port="{self.https_port}" Family="HTTPS" Id="primary-https" '
                       'IsSslServer="true"/>')
        text = re.sub(r"<SERVERS>.*?</SERVERS>", lambda _m: f"<SERVERS>{listen}</SERVERS>", text, flags=re.S)
        for name, value in (httpcore or {}).items():
            text = re.sub(rf'<{name} VALUE="[^"]*"/>', f'<{name} VALUE="{value}"/>', text)
        for tag, section in (sections or {}).items():
            text = re.sub(rf"<{tag}>.*?</{tag}>", lambda _m, s=section: s, text, flags=re.S)
        self.config_path().write_text(text)

    def start(self, trace_level=800):
        if "<LISTEN Address=\"127.0.0.1\"" not in self.config_path().read_text():
            self.configure()
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([self.binary, "--factory", str(self.factory), "--state", str(self.state),
                                      "--http-port", str(self.port),
                                      *(["--https-port", str(self.https_port)] if self.https_port else []),
                                      "--trace-level", str(trace_level)],
                                     stdout=self._log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + START_TIMEOUT
        while "inproc: ready" not in self.log():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError(f"in-process server did not start:\n{self.log()}")
            time.sleep(0.05)
        return self

    def log(self):
        return read_log(self.log_path)

    def connect(self, timeout=10, tls=False):
        """A connection to the HTTP port, or over TLS to the HTTPS port (the drive's own certificate taken)."""
        if not tls:
            return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        return context.wrap_socket(socket.create_connection(("127.0.0.1", self.https_port), timeout=timeout))

    def url(self, path=""):
        return f"http://127.0.0.1:{self.port}{path}"

    def https_url(self, path):
        return f"https://127.0.0.1:{self.https_port}{path}"

    def stop(self):
        """Stops the server; returns its exit code."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            code = self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self._log.close()
        self.proc = None
        return code


def inproc_with_pages(pages, prepare=None, apps=False):
    """For a module fixture (`yield from`): an in-process server (with the test
    applications when apps) with the pages under /e2e/ of its web root,
    prepare(server) run on its folders, started; stopped and removed afterwards."""
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = InprocServer(workdir, apps)
    for name, text in pages.items():
        srv.web("e2e/" + name).write_text(text)
    if prepare is not None:
        prepare(srv)
    srv.start()
    yield srv
    assert srv.stop() == 0, srv.log()
    shutil.rmtree(workdir, ignore_errors=True)


@pytest.fixture
def inproc():
    workdirs = []
    servers = []

    def make(apps=False, https=False):
        workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
        workdirs.append(workdir)
        server = InprocServer(workdir, apps, https)
        servers.append(server)
        return server

    yield make
    for server in servers:
        code = server.stop()
        assert code in (0, None), server.log()
    for workdir in workdirs:
        shutil.rmtree(workdir, ignore_errors=True)


# ---- logging in through the form --------------------------------------------------
# A session of the form login, kept in a curl cookie jar:
#
#     add_user(host, "op", "OpPass123", "Administrator")   # the simulated controller's console
#     s = form_login(host.url("http"), "op", "OpPass123", tmp_path / "jar", session_page_root(host))
#     status, headers, body = s.curl("/ruvo/users")          # runs as "op"
#     s.curl("/e2e/upload", "-H", f"X-CSRF-Token: {s.token}", ...)
#
# Over HTTPS (host.url("https")) the jar holds both session cookies; curl runs
# with -k (the drive's own certificate).

SESSION_PAGE = "e2e/session.html"
# The session's user name and its multi-use token, one a line (empty without a login).
SESSION_PAGE_TEXT = ":=Username!HTTP!:\n:=RawMultiUseToken!HTTP!:\n"


def add_user(host, name, password, *groups):
    """Adds a user through the runtime's user table (console "kvtr")."""
    answer = host.command(f"kvtr add-user system NAME={name} PASSWORD={password} groups {' '.join(groups or ('User',))}")
    assert answer == "result 0", answer


def session_page_root(server):
    """Writes the session page into the web root of a controller (drive C:)
    or an in-process server; returns the server for form_login."""
    root = server.web("") if isinstance(server, InprocServer) else server.drive("C") / WEB_ROOT
    (root / SESSION_PAGE).parent.mkdir(parents=True, exist_ok=True)
    (root / SESSION_PAGE).write_text(SESSION_PAGE_TEXT)
    return server


class FormSession:
    def __init__(self, base, jar):
        self.base = base
        self.jar = Path(jar)
        self.user = ""
        self.token = ""

    def curl(self, path, *args):
        """curl() with the session's cookie jar; path is relative to the server."""
        return curl("-k", "-b", str(self.jar), "-c", str(self.jar), *args, self.base + path)

    def whoami(self):
        """(user name, multi-use token) of the session, from the session page."""
        status, _, body = self.curl("/" + SESSION_PAGE)
        assert status == 200, body
        lines = body.decode().split("\n")
        return lines[0], lines[1]

    def cookies(self):
        """Names and values of the cookies in the jar."""
        found = {}
        if self.jar.exists():
            for line in self.jar.read_text().splitlines():
                fields = line.split("\t")
                if len(fields) == 7:
                    found[fields[5]] = fields[6]
        return found


def form_login(base, user, password, jar, server=None, origin=True):
    """Logs in through /FormLogin with a JSON body (Origin = the server, as a
    browser sends it); returns the FormSession, its .user and .token filled
    from the session page when `server` had session_page_root() run. The
    login's own answer is in .answer (status, headers, body)."""
    session = FormSession(base, jar)
    body = '{"Login": "%s", "Password": "%s"}' % (user, password)
    headers = ["-H", "Content-Type: application/json"]
    if origin:
        headers += ["-H", f"Origin: {base}"]
    session.answer = session.curl("/FormLogin", *headers, "--data-binary", body)
    if server is not None and session.answer[0] == 200:
        session.user, session.token = session.whoami()
    return session


# ---- the simulated controller with the drive's users ------------------------------
# A user database written as the permanent copy before start (the module copies
# it to its working copy on A:): the administrator in "Drive Administrator", a
# guest in "Drive Guest" (privilege 1) and a plain user of no drive role, with
# passwords of the tests only.
#
#     host = drive_with_users(tmp_path_factory.mktemp("x"))
#     s = login(host)                         # the administrator, through /FormLogin
#     s.curl("/certapi/stores", "-H", f"X-CSRF-Token: {s.token}")
#     login(host, PLAIN)                      # the plain user

ADMIN = ("admin", "AdminPass1")
PLAIN = ("user", "UserPass1")
GUEST = ("guest", "GuestPass1")
USER_DATABASE_PATH = "USER/QUORVANT/RUVO/USERDATABASE.XML"


def user_database(users="", groups=""):
    """Text of a user database: Anonymous, ADMIN, PLAIN, GUEST, then `users`
    (USER elements) and `groups` (GROUP elements of GROUPS)."""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="{ADMIN[0]}" PASSWORD="{ADMIN[1]}"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Drive Administrator"/></USER>
  <USER NAME="{PLAIN[0]}" PASSWORD="{PLAIN[1]}"><GROUP NAME="harlune"/><GROUP NAME="User"/></USER>
  <USER NAME="{GUEST[0]}" PASSWORD="{GUEST[1]}"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Drive Guest"/></USER>
  {users}
  <GROUPS>{groups}</GROUPS>
  <GROUPMAPPING/>
</USERDATABASE>
"""


def drive_with_users(workdir, database=None, prepare=None, extra_args=()):
    """A started Controller in workdir whose user database is `database`
    (default user_database()), with the session page; prepare(host) runs on
    its state folder before start. Stop it with host.stop()."""
    host = Controller(workdir, extra_args=extra_args)
    path = host.drive("C") / USER_DATABASE_PATH
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(database if database is not None else user_database())
    session_page_root(host)
    if prepare is not None:
        prepare(host)
    if not host.config_path().exists():
        host.write_config()
    # The sessions of a test outlive the pauses of a loaded machine.
    text = host.config_path().read_text()
    host.config_path().write_text(re.sub(r'INACTIVITY_TIMEOUT="\d+"', 'INACTIVITY_TIMEOUT="3600000"', text))
    return start_serving(host)


def start_serving(host):
    """Starts a controller (again) and waits until its web core serves."""
    host.start()
    host.wait_for(r"\[WEB\] Core initialization - End" if host.full_trace else r"websrv2-host: the web server listens on",
                  START_TIMEOUT)
    return host


@pytest.fixture(scope="module")
def users_host(tmp_path_factory):
    """A controller of the module's tests with the default user database."""
    host = drive_with_users(tmp_path_factory.mktemp("drive-users"))
    yield host
    assert host.stop() == 0, host.log()


def login(host, user=ADMIN, scheme="http", jar=None):
    """A FormSession of `user` (name, password) logged in through /FormLogin,
    its .token the session's multi-use token."""
    if jar is None:
        jar = Path(tempfile.mkdtemp(prefix="websrv2-jar-", dir=host.workdir)) / "jar"
    session = form_login(host.url(scheme), user[0], user[1], jar, host)
    assert session.answer[0] == 200 and session.user == user[0] and session.token, (session.answer, host.log()[-4000:])
    return session


# ---- the drive's command channel ----------------------------------------------------

PATH_INFO = 0x01000002
PARTIAL_DOWNLOAD = 0x01000044


def wait_for_cci(host, pattern, timeout=20):
    """Waits until the drive's command log ("cci log") matches the pattern."""
    deadline = time.monotonic() + timeout
    while not re.search(pattern, host.command("cci log")):
        assert time.monotonic() < deadline, host.command("cci log")
        time.sleep(0.1)


def leave_before_the_path(host, head, body, source="127.0.0.1"):
    """Sends a request that starts a download into the drive and closes the
    connection while the drive is slow to give its path; asserts that the
    drive got no PartialDownload for it."""
    assert host.command(f"cci busy {PATH_INFO} 1500") == "ok"
    assert host.command("cci clear") == "ok"
    with socket.create_connection((source, host.http_port), source_address=(source, 0)) as sock:
        sock.sendall(f"{head}Content-Length: {len(body)}\r\n\r\n".encode() + body)
        time.sleep(0.5)
    wait_for_cci(host, "PathInfo done")
    time.sleep(1)
    assert host.command(f"cci busy {PATH_INFO} 0") == "ok"
    assert "PartialDownload" not in host.command("cci log")
