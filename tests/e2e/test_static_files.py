"""Files of the web root through the default application, fetched with curl:
byte-exact with their configured content type and security headers, the
configured 404 document, a directory's default document, 405 with Allow for
other methods, ETags and 304."""

import hashlib
import shutil
import socket
import subprocess
import tempfile

import pytest

import conftest

SECURITY_HEADERS = {
    "x-content-type-options": "nosniff",
    "x-frame-options": "SAMEORIGIN",
    "referrer-policy": "same-origin",
    "cache-control": "no-cache",
}
SCRIPT = bytes(range(32, 127)) * 40 + b"\n"


@pytest.fixture(scope="module")
def server():
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = conftest.InprocServer(workdir)
    srv.web("app/main.js").write_bytes(SCRIPT)
    srv.web("docs/index.html").write_text("<html>docs</html>\n")
    srv.web("data/big.bin").write_bytes(bytes(i * 31 % 251 for i in range(200000)))
    srv.web("rel..notes.txt").write_text("notes\n")
    tagged = srv.web("tagged.txt")
    tagged.write_text("tagged content\n")
    digest = hashlib.sha256(tagged.read_bytes()).hexdigest()
    catalog = srv.factory / conftest.WEB_ROOT / "WEBCONF/FileSystem/ETAGCatalog"
    catalog.parent.mkdir(parents=True, exist_ok=True)
    catalog.write_text(f"#SHA256\n{digest} /tagged.txt\n")
    srv.digest = digest
    srv.start()
    yield srv
    assert srv.stop() == 0, srv.log()
    shutil.rmtree(workdir, ignore_errors=True)


curl = conftest.curl


def test_a_file_arrives_byte_exact_with_its_content_type_and_security_headers(server):
    status, headers, body = curl(server.url("/app/main.js"))
    assert status == 200
    assert body == SCRIPT
    assert headers["content-type"] == "text/javascript; charset=utf-8"
    assert headers["content-length"] == str(len(SCRIPT))
    for name, value in SECURITY_HEADERS.items():
        assert headers[name] == value, name
    assert headers["content-security-policy"].startswith("default-src 'self'")


def test_a_large_file_arrives_whole(server):
    status, headers, body = curl(server.url("/data/big.bin"))
    assert status == 200
    assert body == bytes(i * 31 % 251 for i in range(200000))


def test_a_missing_file_gets_the_configured_404_document(server):
    status, headers, body = curl(server.url("/no/such/file.html"))
    assert status == 404
    assert headers["content-type"] == "text/html"
    assert headers["connection"] == "close"
    assert b"<h1>Not Found</h1>" in body
    assert headers["x-frame-options"] == "SAMEORIGIN"


# What a client does once its request is out: waits for the end, ends its own
# side, pipelines another request, or keeps sending before and after it reads.
@pytest.mark.parametrize("after", ["waits", "half-closes", "pipelines", "keeps sending"])
def test_a_404_arrives_whole_and_the_close_follows_at_once_whatever_the_client_sends(server, after):
    _, _, expected = curl(server.url("/no/such/file.html"))
    request = b"GET /no/such/file.html HTTP/1.1\r\nHost: a\r\n\r\n"
    with server.connect() as s:
        s.sendall(request + (b"GET /tagged.txt HTTP/1.1\r\nHost: a\r\n\r\n" if after == "pipelines" else b""))
        if after == "half-closes":
            s.shutdown(socket.SHUT_WR)
        if after == "keeps sending":
            s.sendall(b"x" * 100000)
        reader = conftest.Reader(s)
        status, headers, body = reader.response()
        assert status == "HTTP/1.1 404 Not Found" and headers["connection"] == "close", (status, headers)
        assert body == expected
        if after == "keeps sending":
            s.sendall(b"y" * 100000)
        # The end comes once the answer is out, not when the close's wait for the client runs out.
        assert reader.buffer == b"" and reader.closed(timeout=1.5)
    conftest.assert_serves(server.port, timeout=0.5)


@pytest.mark.parametrize("path", ["/docs", "/docs/", "/DOCS/"])
def test_a_directory_gives_its_default_document(server, path):
    status, headers, body = curl(server.url(path))
    assert status == 200
    assert body == b"<html>docs</html>\n"
    assert headers["content-type"] == "text/html; charset=utf-8"


@pytest.mark.parametrize("method", ["PUT", "POST", "DELETE"])
def test_other_methods_on_a_file_get_405_with_allow(server, method):
    status, headers, body = curl("-X", method, server.url("/app/main.js"))
    assert status == 405
    assert headers["allow"] == "GET, HEAD, OPTIONS"
    assert b"Method Not Allowed" in body


def test_head_and_options(server):
    status, headers, body = curl("-I", server.url("/app/main.js"))
    assert status == 200 and body.strip() == b""
    assert headers["content-type"] == "text/javascript; charset=utf-8"
    status, headers, body = curl("-X", "OPTIONS", server.url("/app/main.js"))
    assert status == 200 and body == b""
    assert "allow" not in headers


def test_a_catalogued_file_has_an_etag_and_a_current_copy_gets_304(server):
    status, headers, body = curl(server.url("/tagged.txt"))
    assert status == 200
    assert headers["etag"] == f'"{server.digest}"'
    status, headers, body = curl("-H", f'If-None-Match: "{server.digest}"', server.url("/tagged.txt"))
    assert status == 304
    assert body == b""
    status, _, body = curl("-H", 'If-None-Match: "other"', server.url("/tagged.txt"))
    assert status == 200 and body == b"tagged content\n"


# ".." inside a name is part of the name; a ".." segment never leads out of
# the web root; a name no file can have is not there. None of them is a 500.
DOT_PATHS = [
    ("/rel..notes.txt", 200, b"notes\n"),
    ("/a..b", 404, None),
    ("/data/..big.bin", 404, None),
    ("/%2e%2e/index.html", 404, None),
    ("/docs/%2e%2e/%2e%2e/WEBCONF/WebCfg.xml", 404, None),
    ("/..%5c..%5cWEBCONF/WebCfg.xml", 404, None),
    ("/" + "n" * 90 + ".txt", 404, None),
]


@pytest.mark.parametrize("path,status,body", DOT_PATHS)
def test_dots_inside_names_are_names_and_refusals_are_no_server_error(server, path, status, body):
    with server.connect() as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    assert answer.startswith(f"HTTP/1.1 {status} ".encode()), answer[:200]
    if body is not None:
        assert answer.endswith(b"\r\n\r\n" + body), answer
    conftest.assert_serves(server.port)


def test_the_configuration_folder_is_no_web_content(server):
    # A visitor is sent to the login page of this server (a path, whatever
    # Host the client named), the target percent-encoded whole.
    login = "/FormLogin.hrsl?Redirection=%2FWEBCONF%2FWebCfg.xml%3Fa%3D1%26b%3D%2541"
    for host in ([], ["-H", "Host: evil.example"]):
        status, headers, body = curl(*host, server.url("/WEBCONF/WebCfg.xml?a=1&b=%41"))
        assert status == 302, host
        assert headers["location"] == login, host
        assert b"SERVERPAGES" not in body


def test_curl_reuses_one_connection_for_several_files(server):
    out = subprocess.run(["curl", "-sv", "--max-time", "20", server.url("/app/main.js"), server.url("/docs/index.html")],
                         capture_output=True, check=True)
    assert out.stdout == SCRIPT + b"<html>docs</html>\n"
    assert b"Re-using existing connection" in out.stderr


def raw_get(server, path):
    """One GET on its own connection; everything the server sent until it closed."""
    with server.connect() as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := sock.recv(65536):
            data += chunk
    return data


def test_configured_headers_a_head_cannot_carry_are_refused_on_every_request(inproc):
    """A name with a blank or a value with a line break would split the head: no answer."""
    server = inproc()
    text = server.config_path().read_text()
    extra = ('<EXTENSION Value="odd"><HEADER Name="X-Before" Value="1"/><HEADER Name="Bad Name" Value="x"/>'
             '<HEADER Name="X-After" Value="2"/></EXTENSION>'
             '<EXTENSION Value="split"><HEADER Name="X-Split" Value="a\r\nX-Injected: 1"/></EXTENSION>')
    server.config_path().write_text(text.replace("</HEADERS>", extra + "</HEADERS>", 1))
    for name in ("a.odd", "a.split"):
        server.web(name).write_text("body\n")
    server.start()
    # Tested once when the configuration is read, and still refused on every request.
    for _ in range(2):
        for name in ("a.odd", "a.split"):
            assert raw_get(server, "/" + name) == b"", name


def test_configured_headers_follow_each_path_in_the_order_configured(inproc):
    """Extension scopes of any letter case and with dots, negated and nested ones."""
    server = inproc()
    text = server.config_path().read_text()
    extra = ('<EXTENSION Value="gz"><HEADER Name="X-Gz" Value="1"/></EXTENSION>'
             '<EXTENSION Value="TAR.GZ"><HEADER Name="X-Tar" Value="1"/></EXTENSION>'
             '<EXTENSION Value="gz" Not="true"><HEADER Name="X-Not-Gz" Value="1"/></EXTENSION>'
             '<PATH Value="/deep/"><EXTENSION Value="gz"><HEADER Name="X-Deep-Gz" Value="1"/></EXTENSION></PATH>')
    server.config_path().write_text(text.replace("</HEADERS>", extra + "</HEADERS>", 1))
    cases = {
        "a.tar.gz": ["x-gz", "x-tar"],
        "b.GZ": ["x-gz"],
        "deep/c.gz": ["x-gz", "x-deep-gz"],
        "plain.txt": ["x-not-gz"],
        "gz": ["x-not-gz"],
    }
    added = {"x-gz", "x-tar", "x-not-gz", "x-deep-gz"}
    for name in cases:
        server.web(name).write_text("body\n")
    server.start()
    for name, expected in cases.items():
        head = raw_get(server, "/" + name).split(b"\r\n\r\n", 1)[0].decode().lower()
        assert head.startswith("http/1.1 200"), (name, head)
        found = [field for line in head.split("\r\n")[1:] if (field := line.split(":", 1)[0]) in added]
        assert found == expected, (name, head)
