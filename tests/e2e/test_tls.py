"""HTTPS of the simulated controller through real clients (curl, openssl
s_client, Python's ssl): the certificate the drive makes for itself on an empty
store, protocol versions, ALPN, resumption, renegotiation, a renamed drive, a
certificate reload while a connection is open, and a port that asks for client
certificates."""

import hashlib
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import conftest

WEBCONF = "KORVANE/QUORVANT/WEBAPP/WEBCONF"
BIG = bytes((i * 31) % 251 for i in range(1 << 20))
MID = BIG[:100 << 10]


def s_client(port, *args, stdin="", timeout=20):
    """openssl s_client against the drive; its whole output."""
    out = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", *args], input=stdin,
                         capture_output=True, text=True, timeout=timeout)
    return out.stdout + out.stderr


def pem_chain(port):
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n",
                      s_client(port, "-showcerts"), re.S)


def x509_text(pem, *args):
    return subprocess.run(["openssl", "x509", "-noout", *args], input=pem, capture_output=True, text=True,
                          check=True).stdout


def client_context(**settings):
    """A client context that takes the drive's certificate, with the given attributes set."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    for name, value in settings.items():
        setattr(context, name, value)
    return context


def tls_connect(port, **wrap):
    return client_context(**wrap).wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=20))


def fetch_through_memory_bio(raw, path, context, send=socket.socket.sendall, read_size=1 << 16, before=()):
    """GET path with "Connection: close" over the connected raw socket by a client whose records leave
    through send(raw, data) and whose reads take read_size bytes of the socket at a time; the answers
    received up to the server's close_notify. The paths in before are asked for first on the same
    connection, each request in a record of its own, all leaving in one send."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing)
    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            send(raw, outgoing.read())
            data = raw.recv(1 << 16)
            assert data, "the server ended the handshake"
            incoming.write(data)
    for earlier in before:
        tls.write(f"GET {earlier} HTTP/1.1\r\nHost: drive\r\n\r\n".encode())
    tls.write(f"GET {path} HTTP/1.1\r\nHost: drive\r\nConnection: close\r\n\r\n".encode())
    send(raw, outgoing.read())
    received = b""
    while True:
        try:
            chunk = tls.read(1 << 16)
        except ssl.SSLWantReadError:
            data = raw.recv(read_size)
            assert data, f"an end without close_notify after {len(received)} bytes"
            incoming.write(data)
            continue
        if not chunk:  # the close_notify
            return received
        received += chunk


def fetch_big(conn):
    """GET /big.bin on a kept-alive connection; the whole answer, head and 1 MB body."""
    conn.sendall(b"GET /big.bin HTTP/1.1\r\nHost: drive\r\n\r\n")
    received = b""
    while b"\r\n\r\n" not in received or len(received) < received.index(b"\r\n\r\n") + 4 + len(BIG):
        chunk = conn.recv(1 << 16)
        assert chunk, received[:200]
        received += chunk
    return received


def fingerprint(port):
    with tls_connect(port) as conn:
        return hashlib.sha256(conn.getpeercert(binary_form=True)).hexdigest()


def cert_log(host):
    path = host.drive("C") / WEBCONF / "Log/Cert.log"
    return path.read_text() if path.exists() else ""


def serving(host):
    """Waits until the HTTPS listener of a started controller is open."""
    host.wait_for(rf"Server UP: HTTPS [0-9.]+:{host.https_port} ")
    return host


def https(host, path, *args):
    return conftest.curl("-k", *args, f"https://127.0.0.1:{host.https_port}{path}")


@pytest.fixture(scope="module")
def drive():
    """One controller on an empty certificate store with a 1 MB file and the
    cipher-suite grades; its first TLS connection is made here and kept as
    drive.first."""
    workdir = tempfile.mkdtemp(prefix="websrv2-e2e-")
    host = conftest.Controller(workdir)
    web = host.drive("C") / "KORVANE/QUORVANT/WEBAPP"
    web.mkdir(parents=True)
    (web / "big.bin").write_bytes(BIG)
    (web / "mid.bin").write_bytes(MID)
    (web / "internal_tests").mkdir()
    (web / "internal_tests/cipherSuiteGrades.json").write_text('{"cipherSuiteGrades": {"TLS_AES_256_GCM_SHA384": 5}}')
    serving(host.start())
    host.first = subprocess.run(["curl", "-sk", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}",
                                 f"https://127.0.0.1:{host.https_port}/big.bin"], capture_output=True, text=True)
    yield host
    assert host.stop() == 0, host.log()
    shutil.rmtree(workdir, ignore_errors=True)


def test_the_first_connection_gets_the_certificate_the_drive_made_with_its_ca_in_the_chain(drive):
    # The certificate is made while the first client waits: that client is served.
    assert (drive.first.returncode, drive.first.stdout) == (0, "200"), drive.log()
    chain = pem_chain(drive.https_port)
    assert len(chain) == 2
    leaf, ca = chain
    subject = x509_text(leaf, "-subject")
    assert "CN = drive-sim.local" in subject and "serialNumber = SIM0000000001" in subject
    # Named for the address the controller listens on, where its interfaces are.
    sans = x509_text(leaf, "-ext", "subjectAltName")
    assert "IP Address:127.0.0.1" in sans and "DNS:127.0.0.1" in sans and "127.0.0.2" not in sans
    assert x509_text(leaf, "-issuer").split("=", 1)[1] == x509_text(ca, "-subject").split("=", 1)[1]
    assert "CN = QUORVANT-CA" in x509_text(ca, "-subject")
    with tempfile.TemporaryDirectory() as tmp:
        (Path(tmp) / "ca.pem").write_text(ca)
        (Path(tmp) / "leaf.pem").write_text(leaf)
        verified = subprocess.run(["openssl", "verify", "-CAfile", f"{tmp}/ca.pem", f"{tmp}/leaf.pem"],
                                  capture_output=True, text=True)
        # A client that checks the name against the drive's CA, without -k.
        checked = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "--cacert",
                                  f"{tmp}/ca.pem", f"https://127.0.0.1:{drive.https_port}/big.bin"], capture_output=True, text=True)
    assert verified.returncode == 0, verified.stdout + verified.stderr
    assert (checked.returncode, checked.stdout) == (0, "200"), checked
    assert "SSL: Successfully parsed /internal_tests/cipherSuiteGrades.json" in drive.log()
    log = cert_log(drive)
    assert "subject: CN=QUORVANT-CA" in log and "subject: CN=drive-sim.local" in log


@pytest.mark.parametrize("version", [["--tlsv1.2", "--tls-max", "1.2"], ["--tlsv1.3"]])
def test_curl_fetches_a_1mb_file_byte_exact(drive, version):
    status, headers, body = https(drive, "/big.bin", "--http1.1", *version)
    assert status == 200
    assert body == BIG


@pytest.mark.parametrize("args, expected", [
    (["-tls1_2", "-alpn", "http/1.1,h2"], "ALPN protocol: h2"),
    (["-tls1_3", "-alpn", "http/1.1"], "ALPN protocol: http/1.1"),
    (["-alpn", "h3"], "alert number 120"),
    (["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"], "alert number 70"),
    (["-tls1", "-cipher", "DEFAULT@SECLEVEL=0"], "alert number 70"),
])
def test_openssl_client_versions_and_alpn(drive, args, expected):
    assert expected in s_client(drive.https_port, *args)


def test_h2_chosen_by_alpn_is_spoken(drive):
    out = subprocess.run(["curl", "-sk", "--http2", "-o", "/dev/null", "-w", "%{http_version} %{http_code}",
                          f"https://127.0.0.1:{drive.https_port}/big.bin"], capture_output=True, text=True)
    assert out.stdout == "2 200"


@pytest.mark.parametrize("version", ["-tls1_2", "-tls1_3"])
def test_a_session_is_resumed(drive, version, tmp_path):
    session = tmp_path / "session"
    # TLS 1.3 hands its ticket after the handshake: the client stays a moment.
    subprocess.run(f"sleep 3 | openssl s_client -connect 127.0.0.1:{drive.https_port} {version} -sess_out {session}",
                   shell=True, capture_output=True, timeout=20)
    resumed = s_client(drive.https_port, version, "-sess_in", str(session))
    assert f"Reused, TLSv1.{version[-1]}" in resumed


def test_a_renegotiation_drops_the_connection(drive):
    out = subprocess.run(f"(echo R; sleep 3; printf 'GET / HTTP/1.1\\r\\nHost: d\\r\\n\\r\\n'; sleep 2) | "
                         f"openssl s_client -connect 127.0.0.1:{drive.https_port} -tls1_2",
                         shell=True, capture_output=True, text=True, timeout=30)
    text = out.stdout + out.stderr
    assert "RENEGOTIATING" in text and "no renegotiation" in text
    # The request after the attempt gets no answer.
    assert "HTTP/1.1" not in text


def key_updates_then_request(port, updates):
    """openssl s_client over TLS 1.3 sends key updates that ask for the server's (its "K" command, one a
    line), then a request; its output, and whether the server ended the connection before the request."""
    client = subprocess.Popen(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-tls1_3"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    time.sleep(1)  # the handshake
    ended = False
    try:
        for _ in range(updates):
            client.stdin.write(b"K\n")
            client.stdin.flush()
            time.sleep(0.005 if updates > 100 else 0.05)  # one command a read
            if client.poll() is not None:
                ended = True
                break
        if not ended:
            client.stdin.write(b"GET /big.bin HTTP/1.0\r\n\r\n")
            client.stdin.flush()
            time.sleep(2)
    except BrokenPipeError:
        ended = True
    # The end of its input ends it, its output written out.
    return client.communicate(timeout=20)[0].decode(errors="replace"), ended


def test_key_updates_beyond_their_budget_end_the_connection(drive):
    """Each key update a client asks for costs a key derivation and an answer: a burst of 50, then 5 a
    second. Ten are answered and the request after them served; two thousand end the connection."""
    out, ended = key_updates_then_request(drive.https_port, 10)
    # openssl takes two lines that reach it in one read as one command: on a
    # loaded machine a few of the ten may not have been sent.
    assert not ended and out.count("KEYUPDATE") >= 7 and re.search(r"HTTP/1\.\d 200", out), out[-2000:]
    out, ended = key_updates_then_request(drive.https_port, 2000)
    assert ended and not re.search(r"HTTP/1\.\d 200", out), out[-2000:]
    assert "Too many TLS key updates" in drive.log()
    # The connection it ended leaves nothing behind that would end the next
    # one once the ended one's idle time ran out.
    with tls_connect(drive.https_port) as conn:
        for _ in range(7):
            assert fetch_big(conn).startswith(b"HTTP/1.1 200")
            time.sleep(2)


@pytest.mark.parametrize("version", [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3])
def test_a_client_that_ends_with_close_notify_gets_the_servers_close_notify(drive, version):
    # Clients that end a kept-alive connection cleanly wait for the answer.
    with tls_connect(drive.https_port, minimum_version=version, maximum_version=version) as conn:
        assert fetch_big(conn).startswith(b"HTTP/1.1 200")
        conn.settimeout(10)
        raw = conn.unwrap()  # sends close_notify, returns on the server's
        assert raw.recv(1) == b""  # and the server closed the connection
        raw.close()


@pytest.mark.parametrize("version", [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3])
@pytest.mark.parametrize("request_line", [b"GET /big.bin HTTP/1.1\r\nHost: drive\r\nConnection: close\r\n\r\n",
                                          b"GET /nothing-here HTTP/1.0\r\n\r\n",
                                          b"GET /big.bin HTTP/1.1\r\nHost: drive\r\n\r\n"])  # then idle until dropped
def test_a_connection_the_server_ends_ends_with_its_close_notify(drive, version, request_line):
    # A client reading to the end tells the end from a cut only by it.
    context = client_context(minimum_version=version, maximum_version=version)
    context.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
    raw = socket.create_connection(("127.0.0.1", drive.https_port), timeout=60)
    with context.wrap_socket(raw, suppress_ragged_eofs=False) as conn:
        conn.sendall(request_line)
        received = b""
        while chunk := conn.recv(1 << 16):  # an end without close_notify raises SSLEOFError
            received += chunk
    assert received.endswith(BIG if b"big.bin" in request_line else b"</html>"), received[:100]


@pytest.mark.parametrize("path", ["/mid.bin", "/big.bin"])
def test_a_request_sent_with_the_handshakes_end_to_a_slow_reader_gets_its_whole_answer_then_the_close_notify(drive, path):
    # The client's Finished and its request leave in one send, so the server
    # answers and closes while it still holds the handshake's records: the
    # answer held whole (mid) or still being written (big) at the close.
    with socket.socket() as raw:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.settimeout(20)
        raw.connect(("127.0.0.1", drive.https_port))
        received = fetch_through_memory_bio(raw, path, client_context(minimum_version=ssl.TLSVersion.TLSv1_3),
                                            read_size=4096)
    assert received.startswith(b"HTTP/1.1 200") and received.endswith(MID if path == "/mid.bin" else BIG), received[:100]


def send_in_pieces(raw, data):
    """data in pieces a receive cannot take whole: a byte, the rest of a record's head, then halves."""
    cuts = sorted({0, 1, 5, 5 + (len(data) - 5) // 2, len(data)})
    for start, end in zip(cuts, cuts[1:]):
        raw.sendall(data[start:end])
        time.sleep(0.03)


@pytest.mark.parametrize("version", [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3])
def test_a_client_whose_records_arrive_in_pieces_is_served(drive, version):
    # Each piece ends a receive that takes all the socket has; the rest of the
    # record comes with a later readable event.
    with socket.create_connection(("127.0.0.1", drive.https_port), timeout=20) as raw:
        received = fetch_through_memory_bio(raw, "/mid.bin", client_context(minimum_version=version, maximum_version=version),
                                            send=send_in_pieces)
    assert received.startswith(b"HTTP/1.1 200") and received.endswith(MID), received[:100]
    assert https(drive, "/mid.bin")[2] == MID  # and the next client is served as ever


@pytest.mark.parametrize("version", [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3])
def test_requests_in_records_that_arrive_together_are_all_answered(drive, version):
    # One receive takes all the records: those after the first wait with the
    # TLS library, and the socket will not tell of them again.
    with socket.create_connection(("127.0.0.1", drive.https_port), timeout=20) as raw:
        received = fetch_through_memory_bio(raw, "/mid.bin", client_context(minimum_version=version, maximum_version=version),
                                            before=["/mid.bin", "/mid.bin"])
    assert received.startswith(b"HTTP/1.1 200") and received.endswith(MID), received[:100]
    assert received.count(b"HTTP/1.1 200 OK\r\n") == 3, received.count(b"HTTP/1.1 ")


def set_name(host, name):
    """p7694 through the simulated controller's console, ended by a zero."""
    for index, char in enumerate(name.encode() + b"\0"):
        assert "accepted" in host.command(f"param set 1 7694 {index} {char}")


def test_a_renamed_and_readdressed_drive_gets_a_new_certificate_after_its_restart(controller):
    # On every address, the interfaces report what the drive's saved values say.
    host = serving(controller(extra_args=conftest.EVERY_INTERFACE))
    before = fingerprint(host.https_port)
    set_name(host, "drive-renamed")
    assert host.stop() == 0
    saved = host.drive("C") / "SIMDRIVE/PARAMS.SAV"
    saved.parent.mkdir(parents=True, exist_ok=True)
    # The drive saved its parameters before the restart; its commissioning
    # interface has moved meanwhile too.
    saved.write_text("".join(f"1 7694 {i} {c}\n" for i, c in enumerate(b"drive-renamed\0")) + "1 8911 3 7\n")
    serving(host.start())
    host.wait_for("saved parameter values loaded")
    assert fingerprint(host.https_port) != before
    leaf = pem_chain(host.https_port)[0]
    assert "CN = drive-renamed" in x509_text(leaf, "-subject")
    sans = x509_text(leaf, "-ext", "subjectAltName")
    assert "IP Address:127.0.0.7" in sans and "127.0.0.2" not in sans
    assert "subject: CN=drive-renamed" in cert_log(host)


def test_a_controller_on_another_address_names_that_one(controller):
    host = serving(controller(extra_args=("--listen", "127.0.0.2")))
    out = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.2:{host.https_port}"], input="", capture_output=True,
                         text=True, timeout=20).stdout
    leaf = re.search(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", out, re.S).group(0)
    sans = x509_text(leaf, "-ext", "subjectAltName")
    assert "IP Address:127.0.0.2" in sans and "127.0.0.1" not in sans and "127.0.0.3" not in sans
    assert host.stop() == 0


def test_a_host_reload_closes_the_open_connection_and_the_next_one_sees_the_new_certificate(controller):
    host = controller(start=False)
    web = host.drive("C") / "KORVANE/QUORVANT/WEBAPP"
    web.mkdir(parents=True)
    (web / "hello.txt").write_text("hello\n")
    serving(host.start())
    # The library's information records tell the order of the reload's steps.
    assert "harlune tracelevel set successfully" in host.command("websrv hr_tracelevel 7")
    before = fingerprint(host.https_port)
    held = tls_connect(host.https_port)
    held.sendall(b"GET /hello.txt HTTP/1.1\r\nHost: drive\r\n\r\n")
    answer = held.recv(4096)
    assert answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"hello\n")
    # The commissioning interface gets a new address and the stored
    # certificate is gone: the regeneration request makes a new one.
    (host.drive("C") / "USER/QUORVANT/CERTSTORES/SERVERCERTS/QUORVANT.P12").unlink()
    assert "accepted" in host.command("param set 1 8911 3 9")
    assert "accepted" in host.command("param set 1 8394 0 1")
    host.wait_for("SSL ShutdownAll")
    # The open connection is closed.
    try:
        assert held.recv(100) == b""
    except (ssl.SSLError, ConnectionError):
        pass
    held.close()
    host.wait_for("SSL ReinitAndReloadSSLCertificates DONE")
    # The new certificates were in place before the old connection was closed.
    log = host.log()
    assert log.index("SSL ReinitAndReloadSSLCertificates DONE") < log.index("SSL ShutdownAll")
    host.wait_for("SSL: every connection runs on the reloaded certificates")
    assert fingerprint(host.https_port) != before
    assert "IP Address:127.0.0.9" in x509_text(pem_chain(host.https_port)[0], "-ext", "subjectAltName")


def make_ca(folder, name):
    key, crt = folder / f"{name}.key", folder / f"{name}.crt"
    subprocess.run(["openssl", "req", "-x509", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-keyout", str(key), "-out", str(crt), "-days", "30", "-subj", f"/CN={name}",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                   check=True, capture_output=True)
    return crt, key


def make_client(folder, name, ca):
    key, csr, crt = folder / f"{name}.key", folder / f"{name}.csr", folder / f"{name}.crt"
    subprocess.run(["openssl", "req", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={name}"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", str(csr), "-CA", str(ca[0]), "-CAkey", str(ca[1]),
                    "-CAcreateserial", "-out", str(crt), "-days", "30"], check=True, capture_output=True)
    return crt, key


def test_a_port_asking_for_client_certificates_accepts_a_stored_ca_only(controller, tmp_path):
    host = controller(start=False)
    client_port = conftest.free_port()
    host.write_config()
    text = host.config_path().read_text()
    text = text.replace('<LISTEN Address="0.0.0.0" Port="8443" Family="HTTPS" Id="primary-https" IsSslServer="true"/>',
                        '<LISTEN Address="0.0.0.0" Port="8443" Family="HTTPS" Id="primary-https" IsSslServer="true"/>\n'
                        f'      <LISTEN Address="127.0.0.1" Port="{client_port}" Family="HTTPS" Id="client-https" '
                        'IsSslServer="true"/>')
    text = text.replace('<PortsRequestingClientCerts FailIfNoTrustedClientCerts="false"/>',
                        '<PortsRequestingClientCerts FailIfNoTrustedClientCerts="true">'
                        '<PORT Id="client-https" FailIfNoCert="true"/></PortsRequestingClientCerts>')
    assert f'Port="{client_port}"' in text and 'Id="client-https" FailIfNoCert' in text
    host.config_path().write_text(text)
    trusted_ca = make_ca(tmp_path, "trusted-ca")
    other_ca = make_ca(tmp_path, "other-ca")
    store = host.drive("C") / WEBCONF / "CERTSTORES/TrustedClients"
    store.mkdir(parents=True)
    shutil.copy(trusted_ca[0], store / "TESTCA.CRT")
    serving(host.start())
    host.wait_for(rf"Server UP: HTTPS [0-9.]+:{client_port} ")
    trusted = make_client(tmp_path, "trusted-client", trusted_ca)
    other = make_client(tmp_path, "other-client", other_ca)

    def fetch(port, cert=None):
        args = ["curl", "-sk", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}"]
        if cert:
            args += ["--cert", str(cert[0]), "--key", str(cert[1])]
        return subprocess.run(args + [f"https://127.0.0.1:{port}/none"], capture_output=True, text=True)

    assert fetch(client_port, trusted).stdout == "404", host.log()[-4000:]
    for cert in (other, None):
        answer = fetch(client_port, cert)
        assert answer.returncode != 0 and answer.stdout in ("", "000"), answer
    # The ordinary port asks for none.
    assert fetch(host.https_port).stdout == "404"


DAY_MS = 86400 * 1000


def switch_off_and_on(host, while_off=None):
    """The web server switched off through its parameter, while_off(host) run,
    switched on again; returns once the library core has started again."""
    assert "accepted" in host.command("param set 1 8986 0 0")
    host.wait_for(r"\[WEB\] TurnOFF - End")
    if while_off is not None:
        while_off(host)
    assert "accepted" in host.command("param set 1 8986 0 1")
    deadline = time.monotonic() + 30
    while host.log().count("[WEB] Core initialization - End") < 2:
        assert time.monotonic() < deadline, host.log()
        time.sleep(0.05)


def run_calendar_past_a_year(host):
    """A year and a month later, in steps the console takes (32-bit milliseconds)."""
    for _ in range(10):
        assert not host.command(f"tick advance {40 * DAY_MS}").startswith("usage"), "tick advance refused"


def end_date(port):
    return x509_text(pem_chain(port)[0], "-enddate").strip()


def wait_for_new_certificate(host, old, timeout=30):
    deadline = time.monotonic() + timeout
    while (now := fingerprint(host.https_port)) == old:
        assert time.monotonic() < deadline, host.log()
        time.sleep(0.2)
    return now


def test_a_server_certificate_past_its_end_is_renewed_by_itself_and_at_a_restart(controller):
    host = serving(controller())
    assert "harlune tracelevel set successfully" in host.command("websrv hr_tracelevel 7")
    first, first_end = fingerprint(host.https_port), end_date(host.https_port)
    # The drive's calendar runs past the end: the running
    # server renews it without a restart or a reload.
    time.sleep(1.5)  # the hourly check has taken its first look at the calendar
    run_calendar_past_a_year(host)
    second = wait_for_new_certificate(host, first)
    assert end_date(host.https_port) != first_end
    assert "ReInitCerts: cert out of date" in host.log() and "SSL: server certificate renewed, reloading" in host.log()

    # Switched off and on again, with the calendar past the end before the first client.
    switch_off_and_on(host)
    run_calendar_past_a_year(host)
    third = wait_for_new_certificate(host, second)
    assert third not in (first, second)
    # Renewed, not merely served: the store keeps the new one.
    assert fingerprint(host.https_port) == third
    assert host.stop() == 0
