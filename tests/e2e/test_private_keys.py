"""Private keys in the web root, asked for by curl under every spelling of
their path and every name a copy of them gets, over HTTP/1.1 and HTTP/2, plain
and over TLS: never served (404, none of their bytes), nor through a page's
ReadFile and InsertFile; a file named as a folder is not there either. The
certificate beside them and other files are served as before."""

import shutil
import subprocess
import tempfile
import time

import pytest

import conftest

TRANSPORTS = {
    "http1": lambda srv, path: ("--http1.1", srv.url(path)),
    "h2c": lambda srv, path: ("--http2-prior-knowledge", srv.url(path)),
    "https": lambda srv, path: ("-k", "--http1.1", srv.https_url(path)),
    "h2-tls": lambda srv, path: ("-k", "--http2", srv.https_url(path)),
}
PAGE = b"<p>an ordinary page</p>\n"
READ_PAGE = '<HRSL>\nwrite(ReadFile(GetVar("f", "URL")))\n</HRSL>'
INSERT_PAGE = '<HRSL>\nInsertFile(GetVar("f", "URL"))\n</HRSL>'


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    return folder / args[-1]


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    """A key as PEM and DER, a PKCS#12 container and a certificate."""
    folder = tmp_path_factory.mktemp("keys")
    pem = openssl(folder, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "k.pem")
    der = openssl(folder, "pkcs8", "-topk8", "-nocrypt", "-in", "k.pem", "-outform", "DER", "-out", "k.der")
    cert = openssl(folder, "req", "-x509", "-key", "k.pem", "-subj", "/CN=drive", "-days", "30", "-out", "c.pem")
    p12 = openssl(folder, "pkcs12", "-export", "-in", "c.pem", "-inkey", "k.pem", "-passout", "pass:x", "-out", "k.p12")
    return {"pem": pem.read_bytes(), "der": der.read_bytes(), "p12": p12.read_bytes(), "cert": cert.read_bytes()}


# The names a key is kept under, and which of its forms each holds.
KEY_FILES = {
    "k1.key": "pem", "K2.KEY": "pem", "k1.p12": "p12", "k1.pfx": "p12",
    "k2.pem": "pem", "k2.der": "der", "k2.pk8": "der", "k2.p8": "pem", "k2.jks": "pem",
    "k1.key.bak": "pem", "k1.key.new": "pem", "k1.key~": "pem", "bundle.bin": "p12", "notes.txt": "pem",
}


@pytest.fixture(scope="module")
def server(keys):
    workdir = tempfile.mkdtemp(prefix="websrv2-inproc-")
    srv = conftest.InprocServer(workdir, https=True)
    for name, form in KEY_FILES.items():
        srv.web("pub/" + name).write_bytes(keys[form])
    srv.web("pub/cert.pem").write_bytes(keys["cert"])
    srv.web("pub/bench.html").write_bytes(PAGE)
    srv.web("e2e/read.html").write_text(READ_PAGE)
    srv.web("e2e/insert.html").write_text(INSERT_PAGE)
    srv.start()
    yield srv
    assert srv.stop() == 0, srv.log()
    shutil.rmtree(workdir, ignore_errors=True)


def fetch(srv, transport, path, *args):
    """(status, body) of path, sent as written, over the transport."""
    status, _, body = conftest.curl("--path-as-is", *args, *TRANSPORTS[transport](srv, path))
    return status, body


def assert_withheld(answer, keys, what):
    status, body = answer
    # A raw backslash is no path at all: the request is refused as malformed.
    assert status == (400 if "\\" in what else 404), (what, status)
    for form in ("pem", "der", "p12"):
        assert keys[form][40:80] not in body, what
    assert b"PRIVATE KEY" not in body, what


# Another spelling of a key's path, or of a file's as a folder, names nothing.
SPELLINGS = [
    "/pub/k1.key", "/pub/k1.key/", "/pub/k1.key//", "/pub/k1.key%2f", "/pub/k1.key%2F", "/pub/K1.KEY/",
    "/pub/./k1.key", "/pub/x/../k1.key", "//pub//k1.key", "/pub%2fk1.key", "/pub/k1%2ekey", "/pub/k1.key%5c",
    "/pub\\k1.key", "/pub/k1.key/.", "/pub/k1.key/..", "/pub/k1.key%20", "/pub/k1.key?x=1",
    "/pub/notes.txt/", "/pub/notes.txt%2f", "/pub/k2.der//",
]


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_no_spelling_of_a_key_path_serves_it(server, keys, transport):
    for path in SPELLINGS:
        assert_withheld(fetch(server, transport, path), keys, path)
    # Neither a head nor a part of it.
    assert fetch(server, transport, "/pub/k1.key/", "-I")[0] == 404
    assert_withheld(fetch(server, transport, "/pub/notes.txt", "-r", "0-99"), keys, "range")
    # A file named as a folder is not there; its own name serves it.
    for path in ("/pub/bench.html/", "/pub/bench.html//", "/pub/bench.html%2f"):
        assert fetch(server, transport, path)[0] == 404, path
    assert fetch(server, transport, "/pub/bench.html") == (200, PAGE)


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_key_is_withheld_by_its_name_and_by_what_it_is(server, keys, transport):
    for name in KEY_FILES:
        assert_withheld(fetch(server, transport, "/pub/" + name), keys, name)
    assert fetch(server, transport, "/pub/cert.pem") == (200, keys["cert"])


@pytest.mark.parametrize("transport", TRANSPORTS)
def test_a_page_reads_or_inserts_no_key(server, keys, transport):
    for page in ("read", "insert"):
        for target in ("/pub/k1.key", "/pub/k2.pem", "/pub/notes.txt", "/pub/k1.key/", "/pub/bundle.bin",
                       "CERTSTORES:CACERTS/QUORVANT-CA.KEY"):
            status, body = fetch(server, transport, f"/e2e/{page}.html?f={target}")
            assert status == 500 and b"PRIVATE KEY" not in body, (page, target, status)
            assert keys["pem"][40:80] not in body and keys["p12"][40:80] not in body, (page, target)
        # A storage file by its kind is no web path: the configuration stays in.
        status, body = fetch(server, transport, f"/e2e/{page}.html?f=:WebCfg.xml")
        assert status == 500 and b"SERVERPAGES" not in body, (page, status)
        assert fetch(server, transport, f"/e2e/{page}.html?f=/pub/bench.html") == (200, PAGE)


def test_a_file_that_becomes_a_key_is_withheld_at_once(server, keys):
    # The same length: only the file's times tell the change.
    plain = b"p" * len(keys["pem"])
    swap = server.web("pub/swap.txt")
    swap.write_bytes(plain)
    time.sleep(0.05)
    for _ in range(2):
        assert fetch(server, "http1", "/pub/swap.txt") == (200, plain)
    swap.write_bytes(keys["pem"])
    assert_withheld(fetch(server, "http1", "/pub/swap.txt"), keys, "became a key")
    assert_withheld(fetch(server, "h2c", "/pub/swap.txt"), keys, "became a key")
    swap.write_bytes(plain)
    assert fetch(server, "http1", "/pub/swap.txt") == (200, plain)
